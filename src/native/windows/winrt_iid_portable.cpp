/*
 * Computes the interface identifiers of parameterised Windows Runtime types from their signature
 * texts. The signature functions build the text from the inside out, parameterized_iid hashes it
 * with sha1 behind a fixed namespace, and guid_text prints the result. The functions keep no
 * state, and since the text is hashed byte by byte, one different character or space gives another
 * identifier.
 */
#include "native/windows/winrt_iid_portable.h"

#include <cstddef>
#include <vector>

namespace lq::win {

namespace {

// n must lie between 1 and 31, because a shift by 32 is undefined; the callers here use 1, 5 and
// 30.
std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Namespace of the signature-based identifiers: 11f47ad5-7b73-42c0-abae-878b1e16adee.
constexpr GuidBytes kPinterfaceNamespace = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                            0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::vector<std::uint8_t> msg(data.begin(), data.end());
  // Taken before the padding is added, since the length stored at the end is that of the data
  // alone.
  const std::uint64_t bit_len = static_cast<std::uint64_t>(msg.size()) * 8u;
  // Padding fills the message up to whole 64-byte blocks, with 8 bytes kept for the length. 3
  // bytes become 4, then 56, then 64; 60 bytes no longer leave room and grow to 120, then 128.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(bit_len >> (8 * i)));

  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = &msg[off + static_cast<std::size_t>(i) * 4];
      // Words are read highest byte first whatever the machine's own order; the output loop at the
      // end writes them the same way.
      w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    // Each block's result is added to the running state, so the next block starts from all the
    // blocks before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      out[static_cast<std::size_t>(i * 4 + j)] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  return out;
}

// Hashes the 16 namespace bytes followed by the signature and keeps the first 16 of the 20 digest
// bytes. The result is in text order; a Windows GUID structure stores its first three fields in
// the machine's byte order, so a plain memory copy would not match.
GuidBytes parameterized_iid(std::string_view signature) {
  std::string data(kPinterfaceNamespace.begin(), kPinterfaceNamespace.end());
  data.append(signature);
  const auto digest = sha1(data);
  GuidBytes g{};
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = digest[i];
  // Only the upper half of the byte is replaced: 0x3c becomes 0x5c.
  g[6] = static_cast<std::uint8_t>((g[6] & 0x0f) | 0x50);  // version 5
  // Only the top two bits are replaced: 0xff becomes 0xbf.
  g[8] = static_cast<std::uint8_t>((g[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return g;
}

std::string guid_text(const GuidBytes& g) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < g.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[g[i] >> 4]);
    s.push_back(hex[g[i] & 0x0f]);
  }
  return s;
}

// default_interface is the bare identifier text; the braces are added here, so a caller must not
// include them.
std::string runtime_class_signature(std::string_view class_name, std::string_view default_interface) {
  std::string s = "rc(";
  s.append(class_name).append(";{").append(default_interface).append("})");
  return s;
}

namespace {
// The argument must be a complete signature itself, such as an "rc(...)" text or an identifier in
// braces, because it is inserted unchanged.
std::string pinterface(std::string_view generic_iid, std::string_view argument) {
  std::string s = "pinterface({";
  s.append(generic_iid).append("};").append(argument).append(")");
  return s;
}
}  // namespace

std::string async_operation_signature(std::string_view result_signature) {
  return pinterface("9fc2b0bb-e446-44e2-aa61-9cab8f636af2", result_signature);
}

// The handler is parameterised by the same result type as its operation, but its own generic
// identifier gives it a different interface identifier.
std::string async_completed_handler_signature(std::string_view result_signature) {
  return pinterface("fcdcf02c-e5d8-4478-915a-4d90b74b83a5", result_signature);
}

std::string vector_view_signature(std::string_view element_signature) {
  return pinterface("bbe1fa4c-b0e3-4583-baef-1f1b2e483e56", element_signature);
}

}  // namespace lq::win
