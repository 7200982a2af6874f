// Serving the embedded front-end files: which file a request path selects, its bytes
// after decompression and the content type it goes out with.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/context.h"

namespace lq::shell {

// The file for a request path (a query after '?' is ignored): one trailing '/' is
// dropped, an empty path means "index.html", then the first that exists of the path,
// the path + ".html", the path + "/index.html" and "/index.html". Null only when the
// table has no "/index.html" either.
const EmbeddedFile* resolve_embedded(EmbeddedFiles files, std::string_view request_path);

// Exact lookup by path.
const EmbeddedFile* find_embedded(EmbeddedFiles files, std::string_view path);

// Decompresses a Brotli stream; the result must be `expected_size` bytes when given.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t expected_size = std::string::npos);
Result<std::string> decompress(const EmbeddedFile& file);

// The MIME type by file name extension ("text/html", "text/javascript", "font/woff2"...).
std::string_view content_type_for(std::string_view path);

}  // namespace lq::shell
