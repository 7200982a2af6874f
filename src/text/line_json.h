// JSON of recognised lines in the indented ("pretty") form of the frames export file:
// two spaces per level, one member per line, ": " after each key.
#pragma once

#include <string>

#include "base/records.h"

namespace lq {

// Append the object at the current position of `out` (normally right after a key or at
// the start of an element's line). `indent` is the nesting level of the line the object
// opens on: members go on lines indented by `indent + 1` levels and the closing brace
// on a line indented by `indent` levels. Nothing is appended after the closing brace.
// Keys: x, y, w, h; doubles in shortest round-trip form, null when not finite.
void line_box_to_json(const LineBox& box, std::string& out, int indent);
// Keys: text, bbox, confidence. Text that is not valid UTF-8 is written with U+FFFD.
void recognized_line_to_json(const RecognizedLine& line, std::string& out, int indent);

}  // namespace lq
