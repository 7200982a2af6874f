// The access check that guards every shell operation a page calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/context.h"

namespace lq::shell {

// Glob match where '*' matches any run of characters (the empty run included). With
// `star_crosses_slash` false a '*' stops at '/', as for file paths.
bool glob_match(std::string_view pattern, std::string_view text, bool star_crosses_slash = true);

// What an opener operation wants to reach; checked against the operation's scope.
struct ScopeTarget {
  std::string key;    // "path" or "url"
  std::string value;  // a canonical absolute path or a URL
};

// Variables a scope pattern may name; "$APPDATA" is replaced by `app_data_dir`.
struct ScopeVars {
  std::filesystem::path app_data_dir;
};

// The caller of a shell operation: the label of the calling window and whether its
// page is one of the program's own (served from the embedded files).
struct Caller {
  std::string_view label;
  bool local_origin = false;
};

// The refusal text for `operation` from `caller`.
std::string refusal_text(std::string_view operation, std::string_view label);

// Allowed when an entry of `operation` admits the caller's origin and one of its window
// patterns matches the label; for a scoped entry `target` must also match an allow
// object of the scope and no deny object. Otherwise the refusal error.
Status check_access(const AccessRules& rules, std::string_view operation, const Caller& caller,
                    const ScopeTarget* target = nullptr, const ScopeVars& vars = {});

// The path an opener scope is checked on: absolute, symbolic links of the existing part
// resolved, "." and ".." folded away. A relative or empty path is an error, and so is
// one that cannot be resolved, with a Chinese text that names the path, e.g.
// "文件路径过长，无法打开：<path>". A path that does not exist is no error here.
Result<std::filesystem::path> canonical_target(std::string_view path);

}  // namespace lq::shell
