// Accelerator texts of the global shortcuts: modifiers and one key joined by '+', e.g.
// "CommandOrControl+Shift+A", "Alt+F4", "Escape". Case does not matter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lq::shell {

enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

struct Accelerator {
  unsigned modifiers = 0;    // Modifier bits
  unsigned long keysym = 0;  // X11 keysym of the key
  std::string key;           // canonical key name, e.g. "A", "Escape", "F5"

  bool operator==(const Accelerator& o) const { return modifiers == o.modifiers && keysym == o.keysym; }
  // Canonical text: "Control+Shift+A".
  std::string text() const;
  // As a person reads it, for messages: "Ctrl+Shift+A", "Alt+F4", "Super+Space".
  std::string display_text() const;
};

// "CommandOrControl" (also "CmdOrCtrl", "Control", "Ctrl") is Control; "Command"/"Cmd"
// are Super like "Super"/"Meta"; "Alt"/"Option", "Shift". Keys: letters, digits, F1..F24, named
// keys (Escape, Space, Enter, Tab, arrows, ...) and punctuation. A text that is none of
// these fails with a Chinese text that quotes it and says how to write one, e.g.
// "快捷键“Hyper+A”中的“Hyper”不是修饰键，修饰键可用 Ctrl、Alt、Shift 或 Super".
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace lq::shell
