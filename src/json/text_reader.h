// A reader of JSON text that keeps its line and column, for the records read
// straight from text (the stored settings). It reads one token at a time, so a
// record reader can check each member the moment it meets it and report where.
//
// Our own code rather than nlohmann's SAX parser, for two reasons: the record rules
// report duplicate keys, wrong kinds and missing fields with their line and column,
// and the SAX callbacks carry no input position; and `-0` must count as a
// floating-point number, while nlohmann hands it over as the integer 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lq {

// One JSON value as the kind rules of the record readers see it. Arrays and objects
// are only named: their contents are read separately.
struct JsonScalar {
  enum class Type { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // unsigned_integer
  std::int64_t negative_value = 0;   // negative_integer (always < 0)
  double floating = 0.0;             // floating
  std::string text;                  // string
};

class JsonTextReader {
 public:
  struct Position {
    std::size_t line = 1;
    std::size_t column = 1;  // in characters, from 1
  };

  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // Skips space, tab, line feed and carriage return.
  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte, or -1 at the end of the text.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  // Consumes one byte; does nothing at the end of the text.
  void advance();
  Position position() const { return {line_, column_}; }

  // `message` followed by the position.
  static Error error_at(Position at, std::string_view message);
  Error error(std::string_view message) const { return error_at(position(), message); }

  // Reads the value that starts at the next byte when it is a string, a number or a
  // literal. At "[" or "{" nothing is consumed and the scalar only names the kind.
  Result<JsonScalar> read_scalar();
  // Reads a string; the next byte must be the opening quotation mark.
  Result<std::string> read_string();
  // Reads a member's key and the colon after it, and the white space around them.
  Result<std::string> read_member_name();
  // Reads any JSON value and drops it, checking only that it is well-formed: a number
  // too large for a double is fine here. Nesting depth is bounded only by memory.
  Status skip_value();

 private:
  // Consumes the text of a number, checking its grammar only, and answers that text.
  Result<std::string_view> scan_number();
  Result<JsonScalar> read_number();
  Status read_literal(std::string_view word);
  Status read_hex4(std::uint32_t& unit);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

}  // namespace lq
