/*
 * Trims and lower-cases UTF-8 text through ICU and writes MD5 digests as hexadecimal. Trimming
 * returns a view into the caller's bytes, so it must not outlive them, while the other two build
 * new strings and throw on failure. The only state kept between calls is one ICU case map per
 * thread, used by to_lower_full.
 */
#include "text/unicode.h"

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

namespace lq {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale: no language-specific rules (no Turkish dotless i and the like).
UCaseMap* root_case_map() {
  // Opened on a thread's first call and closed when the thread ends. A failed open is stored as
  // null and not retried on that thread.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) m.reset();
    return m;
  }();
  return map.get();
}

}  // namespace

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_unicode_space(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto len = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, len, c);
    // `begin` moves only after a whole white-space character was read, so the view never starts
    // inside a character.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    // `begin` is the lower bound, so the backward scan cannot re-enter the trimmed front. For "  a
    // " the first loop stops at 2 and this one at 3, leaving "a"; all-space text skips this loop
    // and gives an empty view.
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower_full(std::string_view s) {
  if (s.empty()) return {};
  UCaseMap* map = root_case_map();
  if (map == nullptr) throw std::bad_alloc();
  // Lower-casing grows a text by at most a factor of three in UTF-8.
  std::string out(s.size() * 3 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                        static_cast<std::int32_t>(s.size()), &status);
  // On overflow ICU still returns the full length needed, so the second attempt gets a buffer of
  // exactly that size. The status has to be reset first, since ICU calls do nothing when handed a
  // failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                             static_cast<std::int32_t>(s.size()), &status);
  }
  // An exactly filled buffer yields only a "not terminated" warning, which U_FAILURE does not
  // count as an error.
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string md5_hex(const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(data, size, digest, &digest_len, EVP_md5(), nullptr) != 1 || digest_len != 16) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (unsigned i = 0; i < 16; ++i) {
    // High half of the byte first: 0xA7 becomes 'a' then '7'.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace lq
