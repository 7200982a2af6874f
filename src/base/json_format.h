// The two value encodings every JSON text of the application shares: strings with
// the escapes the front end and the export file expect, and doubles in their
// shortest round-trip form (".0" on integral values, exponent form outside
// 1e-5 <= |v| < 1e16, null when not finite).
#pragma once

#include <string>
#include <string_view>

namespace lq {

// Appends `s` as a JSON string. Bytes that are not valid UTF-8 are written as U+FFFD.
void append_json_string(std::string& out, std::string_view s);
void append_json_double(std::string& out, double v);

std::string json_string(std::string_view s);
std::string json_double(double v);

}  // namespace lq
