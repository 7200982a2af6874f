/*
 * Writes strings and doubles as JSON text by appending to a caller's buffer; the two returning
 * forms wrap the appending ones around an empty string. Strings go byte by byte, with non-ASCII
 * sequences left to the UTF-8 helper. Doubles are first reduced to digits and an exponent, then
 * laid out again in plain or exponent form.
 */
#include "base/json_format.h"

#include "base/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace lq {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i += append_sequence_or_replacement(out, s, i);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // `signbit` also catches negative zero, which a `v < 0` test would miss; it comes out as -0.0.
  if (std::signbit(v)) out.push_back('-');
  const double mag = std::fabs(v);
  if (mag == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]X
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, epos)) {
    if (ch != '.') digits.push_back(ch);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The copy gives `atoi` the terminating null that the view lacks.
  const int e = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  if (e >= -5 && e <= 15) {
    // 0.00012 has digits 12 and e = -4: "0.", three zeros, then 12.
    if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += digits;
    } else if (n <= e + 1) {
      // The digits end at or before the decimal point: 1500 has digits 15 and e = 3, so two zeros
      // are added, giving 1500.0.
      out += digits;
      out.append(static_cast<std::size_t>(e + 1 - n), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 12345 with e = 2 gives 123.45.
      out.append(digits, 0, static_cast<std::size_t>(e + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(e + 1));
    }
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    out += std::to_string(std::abs(e));
  }
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string json_double(double v) {
  std::string out;
  append_json_double(out, v);
  return out;
}

}  // namespace lq
