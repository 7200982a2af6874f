/*
 * Walks JSON text byte by byte with a cursor that counts lines and characters, and either decodes
 * a value or checks and drops it. Reading looks one byte ahead with peek and consumes with
 * advance, so an error raised at the cursor points at the byte that did not fit. Scalars are
 * decoded by read_scalar, which sends strings and numbers to their own readers. The number grammar
 * lives in scan_number, shared by decoding and skipping. After an error the cursor stays where
 * reading stopped, so a failed read cannot simply be retried.
 */
#include "json/text_reader.h"

#include <charconv>
#include <vector>

#include "base/utf8.h"

namespace lq {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// For a number that from_chars could not represent: true when its magnitude is too
// large, false when it is too small (it then reads as zero). `s` is grammatical JSON.
bool number_overflows(std::string_view s) {
  std::size_t i = s[0] == '-' ? 1 : 0;
  long long place = 0;  // decimal exponent of the first non-zero digit
  bool found = false;
  long long int_len = 0;
  for (; i < s.size() && is_digit(s[i]); ++i, ++int_len) {
    if (!found && s[i] != '0') {
      found = true;
      place = -int_len;  // corrected by the integer length below
    }
  }
  // With int_len digits before the point, the first digit has exponent int_len - 1: in 123.4 the 1
  // is at index 0, so place becomes 0 + 3 - 1 = 2.
  if (found) place += int_len - 1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (long long k = 1; i < s.size() && is_digit(s[i]); ++i, ++k) {
      if (!found && s[i] != '0') {
        found = true;
        place = -k;
      }
    }
  }
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Accumulation stops once the exponent reaches a billion, so an exponent of any length
      // cannot overflow exp.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
    }
    if (negative) exp = -exp;
  }
  // The sign of the sum is enough, because a number reaches this function only when it lies far
  // beyond one end of the double range.
  return place + exp > 0;
}

}  // namespace

void JsonTextReader::skip_whitespace() {
  while (!at_end()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    advance();
  }
}

// All consumption goes through here, which keeps line and column in step with pos_. A two-byte
// character such as C3 A9 adds one column: the lead byte counts, the continuation byte does not.
void JsonTextReader::advance() {
  if (at_end()) return;
  const auto c = static_cast<unsigned char>(text_[pos_++]);
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else if ((c & 0xC0) != 0x80) {
    ++column_;  // continuation bytes belong to the character already counted
  }
}

Error JsonTextReader::error_at(Position at, std::string_view message) {
  std::string m(message);
  m += " at line ";
  m += std::to_string(at.line);
  m += " column ";
  m += std::to_string(at.column);
  return err(std::move(m));
}

Result<JsonScalar> JsonTextReader::read_scalar() {
  JsonScalar s;
  switch (peek()) {
    case -1:
      return error("EOF while parsing a value");
    case '[':
      s.type = JsonScalar::Type::array;
      return s;
    case '{':
      s.type = JsonScalar::Type::object;
      return s;
    case '"': {
      LQ_ASSIGN_OR_RETURN(auto text, read_string());
      s.type = JsonScalar::Type::string;
      s.text = std::move(text);
      return s;
    }
    case 't':
    case 'f': {
      const bool value = peek() == 't';
      LQ_RETURN_IF_ERROR(read_literal(value ? "true" : "false"));
      s.type = JsonScalar::Type::boolean;
      s.boolean = value;
      return s;
    }
    case 'n':
      LQ_RETURN_IF_ERROR(read_literal("null"));
      return s;
    default:
      if (peek() == '-' || is_digit(peek())) return read_number();
      return error("expected value");
  }
}

Status JsonTextReader::read_literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return error("EOF while parsing a value");
    // The cast matches peek, which answers bytes as 0 to 255. The cursor is still on the mismatch,
    // so `nul!` is reported at the `!`.
    if (peek() != static_cast<unsigned char>(c)) return error("expected value");
    advance();
  }
  return {};
}

Result<std::string_view> JsonTextReader::scan_number() {
  const std::size_t begin = pos_;
  if (peek() == '-') advance();
  // A leading zero ends the integer part. In `[012]` the number is 0, and the caller then fails on
  // the 1, where it expects a comma or bracket.
  if (peek() == '0') {
    advance();
  } else if (is_digit(peek())) {
    while (is_digit(peek())) advance();
  } else {
    return at_end() ? error("EOF while parsing a value") : error("invalid number");
  }
  if (peek() == '.') {
    advance();
    if (!is_digit(peek())) return at_end() ? error("EOF while parsing a value") : error("invalid number");
    while (is_digit(peek())) advance();
  }
  if (peek() == 'e' || peek() == 'E') {
    advance();
    if (peek() == '+' || peek() == '-') advance();
    if (!is_digit(peek())) return at_end() ? error("EOF while parsing a value") : error("invalid number");
    while (is_digit(peek())) advance();
  }
  // The answer is a view into the reader's text, not a copy, so it is valid only while that text
  // is.
  return text_.substr(begin, pos_ - begin);
}

Result<JsonScalar> JsonTextReader::read_number() {
  // Taken before scanning, so that a range error points at the number's first character and not
  // behind its last.
  const Position start = position();
  LQ_ASSIGN_OR_RETURN(auto scanned, scan_number());
  const std::string_view s = scanned;
  const bool negative = s[0] == '-';
  const bool integral = s.find_first_of(".eE") == std::string_view::npos;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  JsonScalar out;
  if (integral) {
    // An integer outside both 64-bit ranges, and -0, count as floating-point numbers.
    if (negative) {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc() && v != 0) {
        out.type = JsonScalar::Type::negative_integer;
        out.negative_value = v;
        return out;
      }
    } else {
      std::uint64_t v = 0;
      // 18446744073709551615 still fits here; 18446744073709551616 does not and goes on to the
      // floating-point path below.
      if (std::from_chars(first, last, v).ec == std::errc()) {
        out.type = JsonScalar::Type::unsigned_integer;
        out.unsigned_value = v;
        return out;
      }
    }
  }
  double d = 0.0;
  const auto res = std::from_chars(first, last, d);
  if (res.ec == std::errc::result_out_of_range) {
    if (number_overflows(s)) return error_at(start, "number out of range");
    // from_chars leaves d untouched when out of range, so the zero for a too small number is set
    // here, with the sign it was written with.
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != last) {
    return error_at(start, "invalid number");
  }
  out.type = JsonScalar::Type::floating;
  out.floating = d;
  return out;
}

// Reads exactly four hex digits, most significant first: 00e9 gives 0, 0, 14, then 14 * 16 + 9 =
// 233. On failure `unit` holds a partial value that must not be used.
Status JsonTextReader::read_hex4(std::uint32_t& unit) {
  unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int c = peek();
    if (c == -1) return error("EOF while parsing a string");
    std::uint32_t digit;
    if (is_digit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return error("invalid escape");
    }
    unit = unit * 16 + digit;
    advance();
  }
  return {};
}

Result<std::string> JsonTextReader::read_string() {
  // Position of the opening quotation mark, kept for the UTF-8 check, which runs only when the
  // whole string has been read.
  const Position start = position();
  advance();  // the opening quotation mark
  std::string out;
  for (;;) {
    const int c = peek();
    if (c == -1) return error("EOF while parsing a string");
    if (c == '"') {
      advance();
      break;
    }
    // The end marker -1 is also below 0x20, so it has to be tested before this.
    if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      advance();
      continue;
    }
    advance();
    const int e = peek();
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        advance();
        std::uint32_t unit;
        LQ_RETURN_IF_ERROR(read_hex4(unit));
        // A trailing half may only follow a leading one, which consumes it below; one met here
        // stands alone.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return error("lone trailing surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (peek() != '\\') return error("lone leading surrogate in hex escape");
          advance();
          if (peek() != 'u') return error("lone leading surrogate in hex escape");
          advance();
          std::uint32_t low;
          LQ_RETURN_IF_ERROR(read_hex4(low));
          if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
          // Joins the two halves, ten bits from each: D83D and DE00 give 0x10000 + 0xF400 + 0x200
          // = 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        continue;  // the hex digits are consumed already
      }
      case -1:
        return error("EOF while parsing a string");
      default:
        return error("invalid escape");
    }
    advance();
  }
  // Escapes always give valid UTF-8, so only raw bytes can fail here.
  if (!is_valid_utf8(out)) return error_at(start, "invalid UTF-8 in string");
  return out;
}

// The cursor must already be on the key, with white space before it skipped by the caller. On
// success it ends on the first byte of the member's value.
Result<std::string> JsonTextReader::read_member_name() {
  if (peek() != '"') return at_end() ? error("EOF while parsing an object") : error("key must be a string");
  auto key = read_string();
  if (!key) return key;
  skip_whitespace();
  if (peek() != ':') return at_end() ? error("EOF while parsing an object") : error("expected `:`");
  advance();
  skip_whitespace();
  return key;
}

// Uses an explicit stack instead of recursion. For `[1,{"a":[]}]` it pushes `]`, reads 1 and the
// comma, pushes `}` and reads the key, takes `[]` as a finished value, then pops both brackets and
// returns.
Status JsonTextReader::skip_value() {
  std::vector<char> open;  // the closing bracket of every container entered
  for (;;) {
    // One value: a scalar, an empty container, or the start of a non-empty one.
    skip_whitespace();
    const int c = peek();
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      advance();
      skip_whitespace();
      if (peek() == close) {
        advance();
      } else {
        open.push_back(close);
        if (close == '}') {
          LQ_RETURN_IF_ERROR(read_member_name());
        }
        // The cursor is now before the container's first value, for objects with the key already
        // read, so the outer loop can treat both kinds alike.
        continue;
      }
    } else if (c == '-' || is_digit(c)) {
      // Only the grammar counts in a dropped value: its size does not matter.
      LQ_RETURN_IF_ERROR(scan_number());
    } else {
      // Strings are decoded in full although the result is dropped, so a bad escape or invalid
      // UTF-8 fails here too.
      auto s = read_scalar();
      LQ_RETURN_IF_ERROR(s);
    }
    // After a value: close containers until one continues with a comma.
    for (;;) {
      // The outermost value is complete. White space after it is left for the caller.
      if (open.empty()) return {};
      skip_whitespace();
      const char close = open.back();
      const int d = peek();
      if (d == close) {
        advance();
        // The closed container is itself a finished value of the one around it, so the inner loop
        // goes round again.
        open.pop_back();
        continue;
      }
      if (d != ',') {
        if (at_end()) return error(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
        return error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      advance();
      skip_whitespace();
      // Checked before a key or value is read, so that `[1,]` gets this message and not a general
      // one.
      if (peek() == close) return error("trailing comma");
      if (close == '}') {
        LQ_RETURN_IF_ERROR(read_member_name());
      }
      break;
    }
  }
}

}  // namespace lq
