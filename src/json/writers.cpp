/*
 * Turns records and ad hoc value trees into compact JSON by appending to a string the caller
 * supplies. Each record writer opens an ObjectWriter on that buffer and names its members in
 * output order; nested objects and lists are written straight into the same buffer after their
 * key. Because everything shares one buffer, a nested value must be finished before the outer
 * object takes its next member. Value trees take a separate path, a loop over a stack of open
 * containers, but use the same string, integer and double formatting.
 */
#include "json/writers.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_format.h"

namespace lq {

namespace {

// Writes the members of one object; each call to a member function adds the comma
// that separates it from the previous one.
class ObjectWriter {
 public:
  // The braces follow the lifetime of the writer: the closing one is added by the destructor, so
  // nothing that belongs after the object may be appended while the writer is in scope.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // The buffer, after the comma that a next member needs.
  std::string& separator() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return out_;
  }
  // The caller must append exactly one value to the returned buffer before the next member is
  // started.
  std::string& key(std::string_view k) {
    append_json_string(separator(), k);
    out_.push_back(':');
    return out_;
  }
  void text(std::string_view k, const std::string& v) { append_json_string(key(k), v); }
  void text(std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      // The dereferenced value is a plain string, so this picks the overload above and does not
      // recurse.
      text(k, *v);
    } else {
      key(k) += "null";
    }
  }
  void integer(std::string_view k, std::int64_t v) { append_integer(key(k), v); }
  void integer(std::string_view k, const std::optional<std::int64_t>& v) {
    if (v) {
      integer(k, *v);
    } else {
      key(k) += "null";
    }
  }
  void unsigned_integer(std::string_view k, std::uint64_t v) { append_integer(key(k), v); }
  void number(std::string_view k, double v) { append_json_double(key(k), v); }
  void boolean(std::string_view k, bool v) { key(k) += v ? "true" : "false"; }

  template <class T>
  static void append_integer(std::string& out, T v) {
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room and its error code is not checked. It writes
    // no terminator; res.ptr marks the end.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T, class Writer>
void list_to_json(const std::vector<T>& items, std::string& out, Writer write) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    write(items[i], out);
  }
  out.push_back(']');
}

// One value that is not an array or object; false (nothing written) for those.
bool scalar_to_text(const nlohmann::json& v, std::string& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    // A discarded value has no JSON form; null keeps the surrounding text well-formed.
    case T::discarded:
      out += "null";
      return true;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case T::number_integer:
      ObjectWriter::append_integer(out, v.get<std::int64_t>());
      return true;
    case T::number_unsigned:
      ObjectWriter::append_integer(out, v.get<std::uint64_t>());
      return true;
    case T::number_float:
      append_json_double(out, v.get<double>());
      return true;
    case T::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return true;
    case T::binary: {
      // Never built by the application; written the way nlohmann itself dumps it.
      const auto& bin = v.get_binary();
      // The bytes 1 and 2 without a subtype give {"bytes":[1,2],"subtype":null}; the closing brace
      // is added when w goes out of scope at the return.
      ObjectWriter w(out);
      std::string& o = w.key("bytes");
      o.push_back('[');
      for (std::size_t i = 0; i < bin.size(); ++i) {
        if (i > 0) o.push_back(',');
        ObjectWriter::append_integer(o, static_cast<unsigned>(bin[i]));
      }
      o.push_back(']');
      if (bin.has_subtype()) {
        w.unsigned_integer("subtype", bin.subtype());
      } else {
        w.key("subtype") += "null";
      }
      return true;
    }
    case T::array:
    case T::object:
      return false;
  }
  return false;
}

// Iterative, so that any nesting depth needs only heap: one frame per open array or
// object. nlohmann::json keeps object members in a std::map, i.e. in byte order of keys.
void value_to_text(const nlohmann::json& root, std::string& out) {
  struct Open {
    // Iterators into the caller's tree, not copies, so the tree must stay unchanged until the text
    // is complete.
    nlohmann::json::const_iterator next, end;
    bool object;
    bool first = true;
  };
  std::vector<Open> open;
  // Writes a scalar whole, but of a container only the opening bracket; the loop below writes its
  // contents and closes it. For {"a":[1,2]} the root gives `{`, the first round `"a":[`, the next
  // two `1` and `,2`, and the last two `]` and `}`.
  auto write = [&](const nlohmann::json& v) {
    if (scalar_to_text(v, out)) return;
    const bool object = v.is_object();
    out.push_back(object ? '{' : '[');
    open.push_back(Open{v.cbegin(), v.cend(), object});
  };
  write(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.end) {
      out.push_back(top.object ? '}' : ']');
      open.pop_back();
      continue;
    }
    if (!top.first) out.push_back(',');
    top.first = false;
    if (top.object) {
      // key() is valid only on an object's iterator and throws on an array's, hence the test.
      append_json_string(out, top.next.key());
      out.push_back(':');
    }
    const nlohmann::json& element = *top.next;
    // The step must come before write, which may push a frame and move the vector's storage,
    // leaving `top` dangling.
    ++top.next;
    write(element);  // may grow `open`: `top` is not used after this
  }
}

}  // namespace

void capture_progress_to_json(const CaptureProgress& p, std::string& out) {
  ObjectWriter w(out);
  w.integer("taskId", p.taskId);
  w.integer("frameCount", p.frameCount);
  w.integer("lineCount", p.lineCount);
  w.integer("dedupCount", p.dedupCount);
  w.text("status", p.status);
  w.text("message", p.message);
}

// The region is spread over four integer members here, while settings and displays nest it as an
// object. Fields held as optionals select the overloads that write null when empty.
void task_to_json(const Task& t, std::string& out) {
  ObjectWriter w(out);
  w.integer("id", t.id);
  w.integer("createdAt", t.createdAt);
  w.integer("completedAt", t.completedAt);
  w.text("status", t.status);
  w.text("appLabel", t.appLabel);
  w.integer("regionX", t.regionX);
  w.integer("regionY", t.regionY);
  w.integer("regionW", t.regionW);
  w.integer("regionH", t.regionH);
  w.text("displayId", t.displayId);
  w.text("direction", t.direction);
  w.integer("frameCount", t.frameCount);
  w.integer("lineCount", t.lineCount);
  w.integer("elapsedMs", t.elapsedMs);
  w.text("outputPath", t.outputPath);
  w.integer("presetId", t.presetId);
  w.text("errorMessage", t.errorMessage);
}

void preset_to_json(const Preset& p, std::string& out) {
  ObjectWriter w(out);
  w.integer("id", p.id);
  w.text("name", p.name);
  w.integer("overlapPx", p.overlapPx);
  w.integer("renderDelayMs", p.renderDelayMs);
  w.integer("rowMergeThreshold", p.rowMergeThreshold);
  w.number("confidenceThreshold", p.confidenceThreshold);
  w.integer("scrollChunk", p.scrollChunk);
  w.integer("maxEmptyFrames", p.maxEmptyFrames);
  w.boolean("isBuiltin", p.isBuiltin);
}

void app_settings_to_json(const AppSettings& s, std::string& out) {
  ObjectWriter w(out);
  w.text("defaultDirection", s.defaultDirection);
  w.integer("maxFrames", s.maxFrames);
  w.integer("scrollUnits", s.scrollUnits);
  w.text("captureShortcut", s.captureShortcut);
  w.boolean("onboardingCompleted", s.onboardingCompleted);
  // separator() supplies the comma and the function writes its own key, so key() must not be used
  // here.
  write_last_region_field(s.lastRegion, w.separator());
}

// Writes neither a comma nor braces, so the text is only a fragment of an object; without a region
// it is `"lastRegion":null`.
void write_last_region_field(const std::optional<Region>& last_region, std::string& out) {
  out += "\"lastRegion\":";
  if (last_region) {
    region_to_json(*last_region, out);
  } else {
    out += "null";
  }
}

void region_to_json(const Region& r, std::string& out) {
  ObjectWriter w(out);
  w.number("x", r.x);
  w.number("y", r.y);
  w.number("width", r.width);
  w.number("height", r.height);
  w.text("displayId", r.displayId);
}

void display_info_to_json(const DisplayInfo& d, std::string& out) {
  ObjectWriter w(out);
  w.text("id", d.id);
  w.number("scale", d.scale);
  // key() runs first and hands over the shared buffer, so the region's object lands right after
  // `"bounds":` and is closed before the next member starts.
  region_to_json(d.bounds, w.key("bounds"));
  w.boolean("primary", d.primary);
}

void permission_status_to_json(const PermissionStatus& s, std::string& out) {
  ObjectWriter w(out);
  w.text("screenRecording", s.screenRecording);
  w.text("accessibility", s.accessibility);
}

void native_diagnostics_to_json(const NativeDiagnostics& d, std::string& out) {
  ObjectWriter w(out);
  w.text("platform", d.platform);
  w.text("appDataDir", d.appDataDir);
  w.unsigned_integer("displayCount", d.displayCount);
  // An empty list of checks still gives the member, as `"checks":[]`.
  list_to_json(d.checks, w.key("checks"), diagnostic_check_to_json);
}

void diagnostic_check_to_json(const DiagnosticCheck& c, std::string& out) {
  ObjectWriter w(out);
  w.text("name", c.name);
  w.text("status", c.status);
  w.text("detail", c.detail);
}

void tasks_to_json(const std::vector<Task>& tasks, std::string& out) { list_to_json(tasks, out, task_to_json); }

void presets_to_json(const std::vector<Preset>& presets, std::string& out) {
  list_to_json(presets, out, preset_to_json);
}

void displays_to_json(const std::vector<DisplayInfo>& displays, std::string& out) {
  list_to_json(displays, out, display_info_to_json);
}

// Starts from an empty buffer, unlike the record writers, which append to what the caller already
// has.
std::string json_value_to_text(const nlohmann::json& value) {
  std::string out;
  value_to_text(value, out);
  return out;
}

}  // namespace lq
