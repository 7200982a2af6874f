/*
 * Serves front-end files that are stored Brotli-compressed. `resolve_embedded` maps a request path
 * to a stored entry, `decompress` unpacks that entry and checks its size, and `content_type_for`
 * picks the MIME type from the extension. The lookups return pointers into the caller's span and
 * copy no file data.
 */
#include "shell/embedded.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace lq::shell {

const EmbeddedFile* find_embedded(EmbeddedFiles files, std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

const EmbeddedFile* resolve_embedded(EmbeddedFiles files, std::string_view request_path) {
  // Without a '?' `find` gives npos and `substr` keeps the whole text; the same holds for '#'
  // below.
  std::string_view path = request_path.substr(0, request_path.find('?'));
  path = path.substr(0, path.find('#'));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string p = path.empty() ? std::string("index.html") : std::string(path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  // "/docs/?a=1" is tried as "/docs", "/docs.html", "/docs/index.html" and last "/index.html". An
  // unknown path thus gets the start page, and null comes back only when that is absent too.
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (const auto* f = find_embedded(files, candidate)) return f;
  return nullptr;
}

Result<std::string> brotli_decompress(std::string_view compressed, std::size_t expected_size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return err("brotli: out of memory");
  std::string out;
  // npos means the size is not known: nothing is reserved and the check at the end is skipped.
  if (expected_size != std::string::npos) out.reserve(expected_size);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  std::array<std::uint8_t, 64 * 1024> buf{};
  BrotliDecoderResult r;
  // Each round empties the 64 KiB buffer into `out`, while the decoder moves `next_in` and
  // `avail_in` forward itself. All input is given at once, so a request for more input ends the
  // loop and means a truncated stream.
  do {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Errors are collected rather than returned so that the decoder is destroyed on each path; its
  // error code must be read before that.
  std::string error;
  if (r == BROTLI_DECODER_RESULT_ERROR)
    error = std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
  else if (r != BROTLI_DECODER_RESULT_SUCCESS)
    error = "brotli: the stream is truncated";
  else if (avail_in != 0)
    error = "brotli: bytes after the end of the stream";
  BrotliDecoderDestroyInstance(st);
  if (!error.empty()) return err(error);
  if (expected_size != std::string::npos && out.size() != expected_size)
    return err("brotli: " + std::to_string(out.size()) + " bytes instead of " + std::to_string(expected_size));
  return out;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  auto r = brotli_decompress({reinterpret_cast<const char*>(file.data), file.size}, file.original_size);
  if (!r) return err(std::string(file.path) + ": " + r.error());
  return r;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},     {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},      {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},  {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".woff", "font/woff"},    {".woff2", "font/woff2"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  std::string_view name = path.substr(0, path.find('?'));
  auto slash = name.rfind('/');
  // Only the last segment counts, so the dot in "/v1.2/readme" is not taken for an extension.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension starts at the last dot and is lowered to fit the table: "app.js.map" gives
    // ".map", "LOGO.PNG" gives ".png".
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace lq::shell
