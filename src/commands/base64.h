// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/"), the last
// group padded with "=", no line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lq {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace lq
