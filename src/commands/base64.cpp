#include "commands/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace lq {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length: whole groups of 3 bytes at a time, so that
  // only the last piece may end in padding. Each call also writes a NUL after its
  // output; the next piece overwrites it, and after the last one it is the string's
  // own terminator.
  constexpr std::size_t kPiece = std::size_t{3} << 20;
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    dest += EVP_EncodeBlock(dest, bytes.data() + at, static_cast<int>(n));
  }
  return out;
}

}  // namespace lq
