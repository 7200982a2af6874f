/*
 * Decides whether a window may run a shell operation, and on which path or URL. `check_access`
 * looks through the denied entries first and then needs one allowed entry that fits the caller; if
 * that entry is scoped, `matches_any` compares the target with the scope's patterns after
 * `expand_vars` has filled them in. Patterns are compared as plain text by `glob_match`, so paths
 * should come from `canonical_target` first.
 */
#include "shell/access.h"

#include <system_error>

namespace lq::shell {

bool glob_match(std::string_view pattern, std::string_view text, bool star_crosses_slash) {
  // Iterative matcher with one backtrack point: the last '*' seen.
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star_p != std::string_view::npos && (star_crosses_slash || text[star_t] != '/')) {
      // The last '*' takes in one more character and matching restarts behind it. For "*ab" on
      // "aab", 'b' fails against the second 'a', so the star takes the first 'a' and "ab" then
      // matches.
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string refusal_text(std::string_view operation, std::string_view label) {
  std::string s(operation);
  s += " not allowed on window \"";
  s += label;
  s += "\"";
  return s;
}

namespace {

std::string expand_vars(const std::string& pattern, const ScopeVars& vars) {
  static constexpr std::string_view kAppData = "$APPDATA";
  if (pattern.compare(0, kAppData.size(), kAppData) != 0) return pattern;
  if (vars.app_data_dir.empty()) return {};  // unknown folder: the entry matches nothing
  std::error_code ec;
  // The target is a resolved path, so the folder is resolved as well; a symbolic link in it would
  // otherwise keep the two texts from matching.
  auto base = std::filesystem::weakly_canonical(vars.app_data_dir, ec);
  if (ec) base = vars.app_data_dir.lexically_normal();
  std::string s = base.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s + pattern.substr(kAppData.size());
}

bool matches_any(const std::vector<ScopeEntry>& entries, const ScopeTarget& target, const ScopeVars& vars) {
  for (const auto& e : entries) {
    if (e.key != target.key) continue;
    std::string pattern = expand_vars(e.pattern, vars);
    if (pattern.empty()) continue;
    if (glob_match(pattern, target.value, target.key != "path")) return true;
  }
  return false;
}

}  // namespace

Status check_access(const AccessRules& rules, std::string_view operation, const Caller& caller,
                    const ScopeTarget* target, const ScopeVars& vars) {
  const std::string op(operation);
  auto refuse = [&] { return Status(err(refusal_text(operation, caller.label))); };
  // A matching denied entry refuses at once, whatever the allowed entries or scopes say.
  if (auto d = rules.denied.find(op); d != rules.denied.end()) {
    for (const auto& entry : d->second) {
      if (entry.local_origin_only && !caller.local_origin) continue;
      for (const auto& w : entry.windows)
        if (glob_match(w, caller.label)) return refuse();
    }
  }
  auto it = rules.allowed.find(op);
  if (it == rules.allowed.end()) return refuse();
  bool scope_refused = false;
  for (const auto& entry : it->second) {
    if (entry.local_origin_only && !caller.local_origin) continue;
    bool label_ok = false;
    for (const auto& w : entry.windows) label_ok = label_ok || glob_match(w, caller.label);
    if (!label_ok) continue;
    if (!entry.scope) return {};
    auto sc = rules.scopes.find(*entry.scope);
    // A scoped entry without a target, or with an unknown scope id, does not allow the call. The
    // deny list counts only within its own scope, so a later entry may still allow the same
    // target.
    if (target && sc != rules.scopes.end() && matches_any(sc->second.allow, *target, vars) &&
        !matches_any(sc->second.deny, *target, vars))
      return {};
    scope_refused = true;
  }
  // The scope is blamed only when an entry fitted the caller and failed on its scope; otherwise
  // the refusal names the window.
  if (scope_refused && target) {
    return err(std::string(operation) + " refused: \"" + target->value + "\" is outside the allowed scope");
  }
  return refuse();
}

Result<std::filesystem::path> canonical_target(std::string_view path) {
  const std::string text(path);
  if (path.empty()) return err("文件路径为空，无法打开");
  std::filesystem::path p{text};
  // A relative path would depend on the working directory of the process.
  if (!p.is_absolute()) return err("文件路径不完整（不是绝对路径），无法打开：" + text);
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  if (!ec) return c;
  if (ec == std::errc::filename_too_long) return err("文件路径过长，无法打开：" + text);
  if (ec == std::errc::permission_denied) return err("没有权限访问 " + text + "，请检查它所在文件夹的访问权限");
  return err("无法打开 " + text + "：" + ec.message());
}

}  // namespace lq::shell
