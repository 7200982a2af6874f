/*
 * Turns a shortcut text into modifier bits and an X11 keysym, and turns the result back into text.
 * `parse_accelerator` cuts the text at '+' and lets position decide the role of a part: the last
 * goes to `parse_key`, those before it to `parse_modifier`. Both lookups expect lower-case input
 * without outer spaces and just return false on a miss; the message for the user is built in
 * `parse_accelerator`. Different spellings end in the same bits, keysym and key name, so `text`
 * and `display_text` do not depend on how the shortcut was typed.
 */
#include "shell/accelerator.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace lq::shell {

namespace {

// The part as written, without the spaces around it.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // A blank part ends here, since `substr` throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

std::string lower(std::string_view s) {
  std::string r(s);
  // `tolower` is undefined for negative values, which the bytes of UTF-8 text become where char is
  // signed; hence the unsigned char parameter.
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
  return r;
}

struct NamedKey {
  std::string_view name;  // lower case
  unsigned long keysym;
  std::string_view canonical;
};

// Names that share a keysym must share the canonical name too: `operator==` compares keysyms while
// `text` prints the name. '+' itself cannot be listed because the text is split there, so that key
// is written "plus". Each canonical name, in lower case, is also an entry, which lets printed
// texts be parsed again.
constexpr NamedKey kNamedKeys[] = {
    {"escape", XK_Escape, "Escape"},
    {"esc", XK_Escape, "Escape"},
    {"space", XK_space, "Space"},
    {"enter", XK_Return, "Enter"},
    {"return", XK_Return, "Enter"},
    {"tab", XK_Tab, "Tab"},
    {"backspace", XK_BackSpace, "Backspace"},
    {"delete", XK_Delete, "Delete"},
    {"del", XK_Delete, "Delete"},
    {"insert", XK_Insert, "Insert"},
    {"home", XK_Home, "Home"},
    {"end", XK_End, "End"},
    {"pageup", XK_Page_Up, "PageUp"},
    {"pagedown", XK_Page_Down, "PageDown"},
    {"up", XK_Up, "Up"},
    {"arrowup", XK_Up, "Up"},
    {"down", XK_Down, "Down"},
    {"arrowdown", XK_Down, "Down"},
    {"left", XK_Left, "Left"},
    {"arrowleft", XK_Left, "Left"},
    {"right", XK_Right, "Right"},
    {"arrowright", XK_Right, "Right"},
    {"printscreen", XK_Print, "PrintScreen"},
    {"pause", XK_Pause, "Pause"},
    {"plus", XK_plus, "Plus"},
    {"minus", XK_minus, "-"},
    {"-", XK_minus, "-"},
    {"=", XK_equal, "="},
    {"equal", XK_equal, "="},
    {",", XK_comma, ","},
    {"comma", XK_comma, ","},
    {".", XK_period, "."},
    {"period", XK_period, "."},
    {"/", XK_slash, "/"},
    {"slash", XK_slash, "/"},
    {";", XK_semicolon, ";"},
    {"semicolon", XK_semicolon, ";"},
    {"'", XK_apostrophe, "'"},
    {"quote", XK_apostrophe, "'"},
    {"[", XK_bracketleft, "["},
    {"bracketleft", XK_bracketleft, "["},
    {"]", XK_bracketright, "]"},
    {"bracketright", XK_bracketright, "]"},
    {"\\", XK_backslash, "\\"},
    {"backslash", XK_backslash, "\\"},
    {"`", XK_grave, "`"},
    {"backquote", XK_grave, "`"},
};

// `bit` is written only on a match. The aliases of one modifier give the same bit, which is how
// the caller notices a repeat.
bool parse_modifier(const std::string& t, unsigned& bit) {
  static const std::pair<std::string_view, unsigned> kMods[] = {
      {"commandorcontrol", kControl},
      {"cmdorctrl", kControl},
      {"commandorctrl", kControl},
      {"cmdorcontrol", kControl},
      {"control", kControl},
      {"ctrl", kControl},
      {"command", kSuper},
      {"cmd", kSuper},
      {"super", kSuper},
      {"meta", kSuper},
      {"alt", kAlt},
      {"option", kAlt},
      {"shift", kShift},
  };
  for (const auto& [name, b] : kMods)
    if (t == name) {
      bit = b;
      return true;
    }
  return false;
}

// Fills `keysym` and `key` but leaves `modifiers` alone, as the caller has already gathered them
// in the same object. On false, `out` is unchanged.
bool parse_key(const std::string& t, Accelerator& out) {
  if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0]))) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    // A letter takes the keysym of its lower-case form but an upper-case name: "a" gives XK_a and
    // "A". "7" gives XK_0 + 7 and "7".
    out.keysym = std::isdigit(static_cast<unsigned char>(c)) ? XK_0 + (c - '0') : XK_a + (c - 'A');
    out.key = std::string(1, c);
    return true;
  }
  // "KeyA" and "Digit1" as the web platform names them.
  if (t.size() == 4 && t.compare(0, 3, "key") == 0 && std::isalpha(static_cast<unsigned char>(t[3])))
    return parse_key(t.substr(3), out);
  if (t.size() == 6 && t.compare(0, 5, "digit") == 0 && std::isdigit(static_cast<unsigned char>(t[5])))
    return parse_key(t.substr(5), out);
  // At most two digits reach `stoi`, so it cannot overflow. "f12" gives n = 12 and XK_F1 + 11,
  // "f05" is named "F5", and "f0" and "f25" fail. A lone "f" was taken as a letter above.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' &&
      std::all_of(t.begin() + 1, t.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(t.substr(1));
    if (n < 1 || n > 24) return false;
    out.keysym = XK_F1 + static_cast<unsigned long>(n - 1);
    out.key = "F" + std::to_string(n);
    return true;
  }
  for (const auto& k : kNamedKeys)
    if (t == k.name) {
      out.keysym = k.keysym;
      out.key = std::string(k.canonical);
      return true;
    }
  return false;
}

struct ModifierName {
  unsigned bit;
  const char* name;
};

// The modifiers of `mods` named in the order of `names`, each followed by '+', then `key`.
template <std::size_t N>
std::string joined(unsigned mods, const ModifierName (&names)[N], const std::string& key) {
  std::string s;
  for (const auto& m : names)
    if (mods & m.bit) s += std::string(m.name) + "+";
  return s + key;
}

}  // namespace

std::string Accelerator::text() const {
  // The fixed order makes the text canonical: "shift+ctrl+a" and "Control+Shift+A" both give
  // "Control+Shift+A".
  static constexpr ModifierName kOrder[] = {{kSuper, "Super"}, {kControl, "Control"}, {kAlt, "Alt"}, {kShift, "Shift"}};
  return joined(modifiers, kOrder, key);
}

std::string Accelerator::display_text() const {
  static constexpr ModifierName kOrder[] = {{kControl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}};
  return joined(modifiers, kOrder, key);
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string quoted = "快捷键“" + std::string(text) + "”";
  auto bad = [&](const std::string& why) { return err(quoted + why); };
  // Checked before the split, because a blank text would otherwise be reported as having an empty
  // part.
  if (text.find_first_not_of(" \t") == std::string_view::npos)
    return err("快捷键为空，请输入一个组合键，如 Ctrl+Shift+A");
  std::vector<std::string> tokens;
  std::size_t from = 0;
  while (true) {
    auto plus = text.find('+', from);
    // Without a further '+' the count is npos, which takes the rest. "Ctrl++" splits into "Ctrl",
    // "" and "", and so fails as having an empty part.
    tokens.emplace_back(text.substr(from, plus == std::string_view::npos ? plus : plus - from));
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  Accelerator a;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string t = lower(tokens[i]);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
    if (t.empty()) return bad("中有空的部分，请用一个“+”连接修饰键和按键，如 Ctrl+Shift+A");
    unsigned bit = 0;
    if (i + 1 < tokens.size()) {
      if (!parse_modifier(t, bit))
        return bad("中的“" + trimmed(tokens[i]) + "”不是修饰键，修饰键可用 Ctrl、Alt、Shift 或 Super");
      // "Ctrl+Control+A" fails here, as both names stand for `kControl`.
      if (a.modifiers & bit) return bad("中的修饰键重复了，每个修饰键只写一次");
      a.modifiers |= bit;
    } else {
      // Tried before `parse_key` so that "Ctrl+Shift" is told its key is missing, not that "Shift"
      // is an unknown key.
      if (parse_modifier(t, bit)) return bad("缺少按键，请在修饰键后加一个字母、数字或功能键，如 Ctrl+Shift+A");
      if (!parse_key(t, a))
        return bad("中的按键“" + trimmed(tokens[i]) + "”无法识别，请使用字母、数字、F1 到 F24 或 Esc、Space 等按键");
    }
  }
  return a;
}

}  // namespace lq::shell
