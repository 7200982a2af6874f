/*
 * Writes recognised lines straight into a caller's string, with no JSON tree in between. Small
 * helpers place the line breaks, keys and commas, and the line writer calls the box writer for its
 * nested object.
 */
#include "text/line_json.h"

#include "base/json_format.h"

namespace lq {
namespace {

// `indent` must not be negative, since the cast would turn it into a huge count.
void new_line(std::string& out, int indent) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void key(std::string& out, int indent, const char* name) {
  new_line(out, indent);
  append_json_string(out, name);
  out += ": ";
}

void double_member(std::string& out, int indent, const char* name, double v, bool last = false) {
  key(out, indent, name);
  append_json_double(out, v);
  if (!last) out.push_back(',');
}

}  // namespace

void line_box_to_json(const LineBox& box, std::string& out, int indent) {
  out.push_back('{');
  double_member(out, indent + 1, "x", box.x);
  double_member(out, indent + 1, "y", box.y);
  double_member(out, indent + 1, "w", box.w);
  double_member(out, indent + 1, "h", box.h, true);
  new_line(out, indent);
  out.push_back('}');
}

void recognized_line_to_json(const RecognizedLine& line, std::string& out, int indent) {
  out.push_back('{');
  key(out, indent + 1, "text");
  append_json_string(out, line.text);
  out.push_back(',');
  key(out, indent + 1, "bbox");
  // The box opens on the "bbox" line, which is already one level deeper, so its members land at
  // `indent + 2`.
  line_box_to_json(line.bbox, out, indent + 1);
  out.push_back(',');
  double_member(out, indent + 1, "confidence", line.confidence, true);
  new_line(out, indent);
  out.push_back('}');
}

}  // namespace lq
