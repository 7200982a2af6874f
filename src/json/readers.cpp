/*
 * Turns JSON into typed records, from either a parsed nlohmann tree or raw text, with error
 * messages of the same wording. One constant table per record lists its keys and member pointers,
 * and generic readers walk that table. Objects are matched by key and arrays by position; both
 * hand each value to read_field, which picks the conversion from the member's type. ParsedValue
 * and TextValue hide from read_field where the value comes from, and the text variant adds a
 * position to errors. A region inside another record is read by the same path, one level down.
 * Text reading moves a shared reader forward, so its steps must run in the order of the text.
 */
#include "json/readers.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "base/json_format.h"

namespace lq {

namespace {

using nlohmann::json;

// ---- The records' fields -------------------------------------------------------

// A field is required unless its member is a std::optional.
template <class R>
using Member =
    std::variant<double R::*, std::int64_t R::*, std::string R::*, bool R::*, Region R::*,
                 std::optional<std::int64_t> R::*, std::optional<std::string> R::*, std::optional<Region> R::*>;

// Ties a JSON key to the member it fills. The type held by the variant decides both the conversion
// and whether the field is required.
template <class R>
struct Field {
  std::string_view key;
  Member<R> member;
};

// Lets the code below tell at compile time whether a member is a std::optional; the general case
// says no and the specialization yes.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The order of fields carries meaning: it is the element order for the array form, the order in
// which missing fields are looked for, and the source of the numbers from field_number. Moving an
// entry changes all three. N must match the element count written in array_expectation, which is
// plain text and is not checked.
template <class R, std::size_t N>
struct RecordSpec {
  std::string_view name;
  std::string_view array_expectation;
  std::array<Field<R>, N> fields;

  // Compares keys exactly, case included, and answers nothing for an unknown one. A linear search
  // is enough for tables of at most seven entries.
  std::optional<std::size_t> index(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key == key) return i;
    }
    return std::nullopt;
  }
  static bool required(const Field<R>& f) {
    // The member access stands inside decltype and is never evaluated, so no record is needed to
    // learn the member's type.
    return std::visit([](auto m) { return !IsOptional<std::remove_cvref_t<decltype(std::declval<R&>().*m)>>::value; },
                      f.member);
  }
  // The first required field, in field order, that was not met.
  const Field<R>* first_missing(const std::array<bool, N>& seen) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && required(fields[i])) return &fields[i];
    }
    return nullptr;
  }
};

// In the array form element 0 fills x and element 4 fills displayId.
const RecordSpec<Region, 5> kRegion{"struct Region",
                                    "struct Region with 5 elements",
                                    {{{"x", &Region::x},
                                      {"y", &Region::y},
                                      {"width", &Region::width},
                                      {"height", &Region::height},
                                      {"displayId", &Region::displayId}}}};

const RecordSpec<CaptureOptions, 7> kCaptureOptions{"struct CaptureOptions",
                                                    "struct CaptureOptions with 7 elements",
                                                    {{{"region", &CaptureOptions::region},
                                                      {"direction", &CaptureOptions::direction},
                                                      {"presetId", &CaptureOptions::presetId},
                                                      {"appLabel", &CaptureOptions::appLabel},
                                                      {"outputBasename", &CaptureOptions::outputBasename},
                                                      {"maxFrames", &CaptureOptions::maxFrames},
                                                      {"scrollUnits", &CaptureOptions::scrollUnits}}}};

const RecordSpec<PresetInput, 7> kPresetInput{"struct PresetInput",
                                              "struct PresetInput with 7 elements",
                                              {{{"name", &PresetInput::name},
                                                {"overlapPx", &PresetInput::overlapPx},
                                                {"renderDelayMs", &PresetInput::renderDelayMs},
                                                {"rowMergeThreshold", &PresetInput::rowMergeThreshold},
                                                {"confidenceThreshold", &PresetInput::confidenceThreshold},
                                                {"scrollChunk", &PresetInput::scrollChunk},
                                                {"maxEmptyFrames", &PresetInput::maxEmptyFrames}}}};

const RecordSpec<AppSettings, 6> kAppSettings{"struct AppSettings",
                                              "struct AppSettings with 6 elements",
                                              {{{"defaultDirection", &AppSettings::defaultDirection},
                                                {"maxFrames", &AppSettings::maxFrames},
                                                {"scrollUnits", &AppSettings::scrollUnits},
                                                {"captureShortcut", &AppSettings::captureShortcut},
                                                {"onboardingCompleted", &AppSettings::onboardingCompleted},
                                                {"lastRegion", &AppSettings::lastRegion}}}};

// ---- Error texts -----------------------------------------------------------------

std::string describe(const JsonScalar& s) {
  using T = JsonScalar::Type;
  // Gives the found value as it appears in messages. Scalars show their content, while arrays and
  // objects are only named.
  switch (s.type) {
    case T::null:
      return "null";
    case T::boolean:
      return s.boolean ? "boolean `true`" : "boolean `false`";
    case T::unsigned_integer:
      return "integer `" + std::to_string(s.unsigned_value) + "`";
    case T::negative_integer:
      return "integer `" + std::to_string(s.negative_value) + "`";
    case T::floating:
      return "floating point `" + json_double(s.floating) + "`";
    case T::string:
      return "string " + json_string(s.text);
    case T::array:
      return "array";
    case T::object:
      return "object";
  }
  // Reached only by a type value outside the enumerators, since each case above returns.
  return {};
}

// A JSON true read into an integer member gives: invalid type: boolean `true`, expected i64.
std::string invalid_type(const JsonScalar& found, std::string_view expected) {
  std::string m = "invalid type: " + describe(found) + ", expected ";
  m += expected;
  return m;
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(count) + ", expected ";
  m += expected;
  return m;
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// ---- Kind rules ------------------------------------------------------------------
// Each returns the error message, or nothing when `out` was set.

std::optional<std::string> convert(const JsonScalar& s, double& out) {
  using T = JsonScalar::Type;
  switch (s.type) {
    // Whole numbers are accepted for a floating member, so 3 and 3.0 both give 3.0. Beyond 2^53
    // the cast may round to a neighbouring double.
    case T::unsigned_integer:
      out = static_cast<double>(s.unsigned_value);
      return std::nullopt;
    case T::negative_integer:
      out = static_cast<double>(s.negative_value);
      return std::nullopt;
    case T::floating:
      out = s.floating;
      return std::nullopt;
    default:
      return invalid_type(s, "f64");
  }
}

std::optional<std::string> convert(const JsonScalar& s, std::int64_t& out) {
  using T = JsonScalar::Type;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (s.type) {
    case T::unsigned_integer:
      // Compared while still unsigned, before the cast could wrap. 9223372036854775807 passes, and
      // 9223372036854775808 is refused as an invalid value, not as an invalid type.
      if (s.unsigned_value > kMax) {
        return "invalid value: integer `" + std::to_string(s.unsigned_value) + "`, expected i64";
      }
      out = static_cast<std::int64_t>(s.unsigned_value);
      return std::nullopt;
    case T::negative_integer:
      out = s.negative_value;
      return std::nullopt;
    default:
      // Floating numbers end here even when they are whole: 3.0 is refused for an integer member.
      return invalid_type(s, "i64");
  }
}

std::optional<std::string> convert(const JsonScalar& s, std::string& out) {
  // Nothing is coerced: a number or a boolean is an error here, not turned into text.
  if (s.type != JsonScalar::Type::string) return invalid_type(s, "a string");
  out = s.text;
  return std::nullopt;
}

std::optional<std::string> convert(const JsonScalar& s, bool& out) {
  if (s.type != JsonScalar::Type::boolean) return invalid_type(s, "a boolean");
  out = s.boolean;
  return std::nullopt;
}

// Brings a tree node into the form the text reader yields, so that convert and describe serve both
// sources. For arrays and objects only the kind is kept, which is all an error message needs.
JsonScalar to_scalar(const json& v) {
  using T = JsonScalar::Type;
  JsonScalar s;
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      break;
    case json::value_t::boolean:
      s.type = T::boolean;
      s.boolean = v.get<bool>();
      break;
    case json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // nlohmann stores a 5 built from a signed int as number_integer, but a parsed 5 as
      // number_unsigned. Splitting by sign makes both an unsigned 5, so they convert and print
      // alike.
      if (i < 0) {
        s.type = T::negative_integer;
        s.negative_value = i;
      } else {
        s.type = T::unsigned_integer;
        s.unsigned_value = static_cast<std::uint64_t>(i);
      }
      break;
    }
    case json::value_t::number_unsigned:
      s.type = T::unsigned_integer;
      s.unsigned_value = v.get<std::uint64_t>();
      break;
    case json::value_t::number_float:
      s.type = T::floating;
      s.floating = v.get<double>();
      break;
    case json::value_t::string:
      s.type = T::string;
      s.text = v.get_ref<const std::string&>();
      break;
    case json::value_t::array:
    // Binary values have no JSON form of their own and are reported as arrays.
    case json::value_t::binary:
      s.type = T::array;
      break;
    case json::value_t::object:
      s.type = T::object;
      break;
  }
  return s;
}

// ---- Where a field's value comes from --------------------------------------------

// A member or element of a parsed value tree.
struct ParsedValue {
  // A reference, not a copy: the tree must outlive this object, which the readers below build just
  // for one read_field call.
  const json& value;

  bool starts_null() const { return value.is_null(); }
  Result<JsonScalar> scalar() const { return to_scalar(value); }
  Result<Region> region() const { return read_region(value); }
  Error fail(std::string message) const { return err(std::move(message)); }
};

// The value that starts at the reader's position.
struct TextValue {
  JsonTextReader& reader;
  // Kept apart from the reader because reading the scalar moves the reader on; fail can then still
  // point at the first character of the value.
  JsonTextReader::Position start;

  // Only peeks, so the value is still unread for whichever of scalar or region is called next.
  bool starts_null() const { return reader.peek() == 'n'; }
  Result<JsonScalar> scalar() const { return reader.read_scalar(); }
  Result<Region> region() const { return region_from_json_text(reader); }
  Error fail(std::string_view message) const { return JsonTextReader::error_at(start, message); }
};

template <class R, class Source>
Status read_field(R& record, const Member<R>& member, const Source& src) {
  // The lambda is compiled once for each member type in the variant, and the constexpr branches
  // keep only the conversion that fits.
  return std::visit(
      [&](auto m) -> Status {
        auto& slot = record.*m;
        using M = std::remove_cvref_t<decltype(slot)>;
        if constexpr (std::is_same_v<M, Region> || std::is_same_v<M, std::optional<Region>>) {
          if constexpr (IsOptional<M>::value) {
            if (src.starts_null()) {
              auto s = src.scalar();  // "null", or a broken literal in text
              LQ_RETURN_IF_ERROR(s);
              // The null has been consumed by now, and the slot keeps what a fresh record holds.
              if (s->type == JsonScalar::Type::null) return {};
            }
          }
          // Errors from inside a region come back as they are, without going through fail, because
          // the nested reader has already worded them and, for text, placed them.
          LQ_ASSIGN_OR_RETURN(auto r, src.region());
          slot = std::move(r);
          return {};
        } else {
          LQ_ASSIGN_OR_RETURN(auto s, src.scalar());
          if constexpr (IsOptional<M>::value) {
            if (s.type == JsonScalar::Type::null) return {};
            // Converted into a plain value first, since convert takes no optional. The slot is
            // assigned only on success.
            typename M::value_type v{};
            if (auto e = convert(s, v)) return src.fail(std::move(*e));
            slot = std::move(v);
          } else {
            if (auto e = convert(s, slot)) return src.fail(std::move(*e));
          }
          return {};
        }
      },
      member);
}

// ---- Parsed values ---------------------------------------------------------------

template <class R, std::size_t N>
Result<R> read_object(const RecordSpec<R, N>& spec, const json::object_t& object) {
  R record{};
  std::array<bool, N> seen{};
  // A parsed object holds every key once, so no member can be a duplicate here.
  for (const auto& [key, value] : object) {
    const auto i = spec.index(key);
    // Unknown keys are ignored, whatever their value.
    if (!i) continue;
    // Marks presence, not content: a null for a required field counts as seen and then fails in
    // read_field with a type error, not as missing.
    seen[*i] = true;
    LQ_RETURN_IF_ERROR(read_field(record, spec.fields[*i].member, ParsedValue{value}));
  }
  // Checked after all members, so a value of the wrong type is reported ahead of a missing field.
  if (const auto* f = spec.first_missing(seen)) return err(missing_field(f->key));
  return record;
}

template <class R, std::size_t N>
Result<R> read_array(const RecordSpec<R, N>& spec, const json::array_t& elements) {
  R record{};
  for (std::size_t i = 0; i < N; ++i) {
    // Tested just before each element is read, so a bad earlier element is reported first. Two
    // readable elements for a region give: invalid length 2, expected struct Region with 5
    // elements. Optional fields get no exception here; their place must be held by a null.
    if (i >= elements.size()) return err(invalid_length(i, spec.array_expectation));
    LQ_RETURN_IF_ERROR(read_field(record, spec.fields[i].member, ParsedValue{elements[i]}));
  }
  // Surplus elements are noticed only once the first N have been read. Six for a region give:
  // invalid length 6, expected fewer elements in array.
  if (elements.size() > N) return err(invalid_length(elements.size(), "fewer elements in array"));
  return record;
}

template <class R, std::size_t N>
Result<R> read_value(const RecordSpec<R, N>& spec, const json& value) {
  if (value.is_object()) return read_object(spec, value.get_ref<const json::object_t&>());
  if (value.is_array()) return read_array(spec, value.get_ref<const json::array_t&>());
  // The expected part is the bare record name here, unlike the length errors, which use
  // array_expectation.
  return err(invalid_type(to_scalar(value), spec.name));
}

// ---- JSON text -------------------------------------------------------------------

template <class R, std::size_t N>
Result<R> read_text_object(const RecordSpec<R, N>& spec, JsonTextReader& rd) {
  R record{};
  std::array<bool, N> seen{};
  rd.skip_whitespace();
  // Remembers where the closing brace stands, for the missing field error. This value holds for an
  // empty object; the loop replaces it otherwise.
  JsonTextReader::Position close = rd.position();
  if (rd.peek() == '}') {
    rd.advance();
  } else {
    for (;;) {
      // Taken before the name is read, so that a duplicate is reported at its key and not at its
      // value.
      const auto key_at = rd.position();
      LQ_ASSIGN_OR_RETURN(auto key, rd.read_member_name());
      if (const auto i = spec.index(key); !i) {
        // The value must still be consumed, or the comma check below would look at its first
        // character. Unknown keys may repeat, because only known ones are tracked in seen.
        LQ_RETURN_IF_ERROR(rd.skip_value());
      } else {
        // Text can repeat a key, unlike a parsed tree. The second occurrence fails before its
        // value is read.
        if (seen[*i]) return JsonTextReader::error_at(key_at, duplicate_field(key));
        seen[*i] = true;
        // Relies on read_member_name leaving the reader at the value, because starts_null looks at
        // the current character.
        LQ_RETURN_IF_ERROR(read_field(record, spec.fields[*i].member, TextValue{rd, rd.position()}));
      }
      rd.skip_whitespace();
      if (rd.peek() == ',') {
        rd.advance();
        rd.skip_whitespace();
        // Without this check the brace would be taken for the start of a member name and give a
        // less fitting error.
        if (rd.peek() == '}') return rd.error("trailing comma");
        continue;
      }
      if (rd.peek() == '}') {
        close = rd.position();
        rd.advance();
        break;
      }
      return rd.error(rd.at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
  }
  // The reader is already past the brace, so the saved position is used.
  if (const auto* f = spec.first_missing(seen)) return JsonTextReader::error_at(close, missing_field(f->key));
  return record;
}

template <class R, std::size_t N>
Result<R> read_text_array(const RecordSpec<R, N>& spec, JsonTextReader& rd) {
  R record{};
  for (std::size_t i = 0; i < N; ++i) {
    rd.skip_whitespace();
    // For a region, [1,2] comes here with i = 2 if both values were read, and reports invalid
    // length 2 at the bracket.
    if (rd.peek() == ']') return rd.error(invalid_length(i, spec.array_expectation));
    if (i > 0) {
      if (rd.peek() != ',') return rd.error(rd.at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
      rd.advance();
      rd.skip_whitespace();
      // Tells [1,2,] from [1,2]: after a comma a closing bracket is a syntax error, not a short
      // array.
      if (rd.peek() == ']') return rd.error("trailing comma");
    }
    LQ_RETURN_IF_ERROR(read_field(record, spec.fields[i].member, TextValue{rd, rd.position()}));
  }
  rd.skip_whitespace();
  if (rd.peek() == ']') {
    rd.advance();
    return record;
  }
  // All N elements are read, so a comma can only be wrong. A further element is reported as
  // trailing characters, where read_array would report the length.
  if (rd.peek() == ',') {
    rd.advance();
    rd.skip_whitespace();
    return rd.error(rd.peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return rd.error(rd.at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
}

template <class R, std::size_t N>
Result<R> read_text(const RecordSpec<R, N>& spec, JsonTextReader& rd) {
  rd.skip_whitespace();
  // Taken after the whitespace, so a type error points at the value itself.
  const auto start = rd.position();
  if (rd.peek() == '{') {
    rd.advance();
    return read_text_object(spec, rd);
  }
  if (rd.peek() == '[') {
    rd.advance();
    return read_text_array(spec, rd);
  }
  // The scalar is read in full to describe it in the message. If it is malformed, the reader's own
  // error is returned instead.
  LQ_ASSIGN_OR_RETURN(auto s, rd.read_scalar());
  return JsonTextReader::error_at(start, invalid_type(s, spec.name));
}

// Counts from 1, so the first field of a table gives 1; an unknown key gives nothing.
template <class R, std::size_t N>
std::optional<std::size_t> field_number(const RecordSpec<R, N>& spec, std::string_view key) {
  const auto i = spec.index(key);
  if (!i) return std::nullopt;
  return *i + 1;
}

}  // namespace

Result<Region> read_region(const json& value) { return read_value(kRegion, value); }
Result<CaptureOptions> read_capture_options(const json& value) { return read_value(kCaptureOptions, value); }
Result<PresetInput> read_preset_input(const json& value) { return read_value(kPresetInput, value); }
Result<AppSettings> read_app_settings(const json& value) { return read_value(kAppSettings, value); }

// For callers that already hold the object or array itself; they skip the kind check that
// read_value makes.
Result<Region> region_from_json_object(const json::object_t& object) { return read_object(kRegion, object); }
Result<CaptureOptions> capture_options_from_json_object(const json::object_t& object) {
  return read_object(kCaptureOptions, object);
}
Result<PresetInput> preset_input_from_json_object(const json::object_t& object) {
  return read_object(kPresetInput, object);
}
Result<AppSettings> app_settings_from_json_object(const json::object_t& object) {
  return read_object(kAppSettings, object);
}

Result<Region> region_from_json_array(const json::array_t& elements) { return read_array(kRegion, elements); }
Result<CaptureOptions> capture_options_from_json_array(const json::array_t& elements) {
  return read_array(kCaptureOptions, elements);
}
Result<PresetInput> preset_input_from_json_array(const json::array_t& elements) {
  return read_array(kPresetInput, elements);
}
Result<AppSettings> app_settings_from_json_array(const json::array_t& elements) {
  return read_array(kAppSettings, elements);
}

// Stops right after the value and does not look at what follows, which lets a region be read in
// the middle of a larger text.
Result<Region> region_from_json_text(JsonTextReader& reader) { return read_text(kRegion, reader); }
Result<AppSettings> app_settings_from_json_text(JsonTextReader& reader) { return read_text(kAppSettings, reader); }

Result<AppSettings> parse_app_settings_json(std::string_view text) {
  JsonTextReader reader(text);
  auto settings = app_settings_from_json_text(reader);
  // A failed read returns at once, so the trailing check cannot hide the first error.
  if (!settings) return settings;
  reader.skip_whitespace();
  // Whitespace may follow the settings, but a second value or a stray character makes the whole
  // text fail.
  if (!reader.at_end()) return reader.error("trailing characters");
  return settings;
}

// For example region gives 1 and scrollUnits gives 7.
std::optional<std::size_t> capture_options_field_index(std::string_view key) {
  return field_number(kCaptureOptions, key);
}
std::optional<std::size_t> preset_input_field_index(std::string_view key) { return field_number(kPresetInput, key); }
std::optional<std::size_t> app_settings_field_index(std::string_view key) { return field_number(kAppSettings, key); }

// The same names that the readers put after "expected" when a value is neither an object nor an
// array, so other callers can word that error alike.
std::string_view region_expecting_text() { return kRegion.name; }
std::string_view capture_options_expecting_text() { return kCaptureOptions.name; }
std::string_view preset_input_expecting_text() { return kPresetInput.name; }
std::string_view app_settings_expecting_text() { return kAppSettings.name; }

}  // namespace lq
