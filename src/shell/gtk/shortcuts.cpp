// Global shortcuts through X11 key grabs on the root window. A grab covers the
// Caps Lock and Num Lock variants of its modifiers; a press calls the handler once (not
// on release, not on key repeat). A key another program holds is refused. The refusals
// a person can meet are Chinese and name the key as it reads ("Ctrl+Shift+A"), e.g.
// "快捷键 Ctrl+Shift+A 已被其他程序占用，请在设置中换一个快捷键".
#include <gdk/gdkx.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

// Xlib defines Status as a macro; lq::Status is meant below.
#undef Status

#include "internal.h"

namespace lq::shell {

namespace {

// Mod1 stands for Alt and Mod4 for Super here. Ctrl+Shift gives ControlMask | ShiftMask, 4 | 1 =
// 5.
unsigned x_modifiers(unsigned m) {
  unsigned x = 0;
  if (m & kShift) x |= ShiftMask;
  if (m & kControl) x |= ControlMask;
  if (m & kAlt) x |= Mod1Mask;
  if (m & kSuper) x |= Mod4Mask;
  return x;
}

// The modifier map holds eight rows of max_keypermod keycodes, and row m belongs to modifier bit 1
// << m. Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2Mask, also the fallback when the
// search finds nothing.
unsigned find_numlock_mask(Display* dpy) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
  // Unused slots of the map hold keycode 0, so a missing Num Lock key must not be searched for: it
  // would match them.
  if (map && numlock) {
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
  }
  if (map) XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

}  // namespace

// Runs on raw X events before GDK translates them. A press that fires a shortcut is removed from
// GDK's processing; everything else goes on.
GdkFilterReturn Application::Impl::key_filter(GdkXEvent* gxev, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  auto* xev = static_cast<XEvent*>(gxev);
  if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // Lock bits are dropped so that a press matches whatever the locks are: Ctrl with Caps Lock
  // arrives as 4 | 2 = 6 and is compared as 4.
  unsigned state = xev->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  for (std::size_t i = 0; i < impl->shortcuts.size(); ++i) {
    Shortcut& s = impl->shortcuts[i];
    if (s.keycode != xev->xkey.keycode) continue;
    // A release is matched by keycode alone, since the modifiers may have been let go first. The
    // loop goes on because several shortcuts can share one key.
    if (xev->type == KeyRelease) {
      s.down = false;
      continue;
    }
    // While the key is held, down stays true and repeated presses stop here.
    if (s.xmods != state || s.down) continue;
    s.down = true;
    // Copies go into the posted task, because the entry may be unregistered before the queue runs
    // it. Posting also keeps the handler out of this loop over shortcuts, which it may change.
    auto handler = s.handler;
    auto text = s.text;
    MainQueue::post(impl->queue, [handler, text] { handler(text); });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

// Returns the accelerator's own text form, which may differ from the text passed in. The entry
// joins shortcuts only after all its grabs succeed, so a refusal leaves the list as it was.
Result<std::string> Application::Impl::register_grab(const std::string& text, ShortcutHandler handler,
                                                     const std::string& owner) {
  if (!has(Plugin::GlobalShortcut)) return err("the global shortcut plugin is not registered");
  LQ_ASSIGN_OR_RETURN(auto acc, parse_accelerator(text));
  for (const auto& s : shortcuts)
    if (s.acc == acc) return err("快捷键 " + acc.display_text() + " 已被本程序的其他功能使用，请换一个快捷键");
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return err("全局快捷键需要 X11 桌面，请在 X11 会话中运行本程序");
  Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
  ::Window root = DefaultRootWindow(dpy);
  // Done once, at the first registration that gets this far. Detectable auto-repeat makes a held
  // key send presses without releases between them, which the down flag relies on. The stored Num
  // Lock mask is used again for ungrabbing, so both sides name the same combinations.
  if (!filter_installed) {
    numlock_mask = find_numlock_mask(dpy);
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    gdk_window_add_filter(nullptr, &Impl::key_filter, this);
    filter_installed = true;
  }
  Shortcut s;
  s.acc = acc;
  s.text = text;
  s.keycode = XKeysymToKeycode(dpy, acc.keysym);
  if (!s.keycode) return err("快捷键 " + acc.display_text() + " 的按键不在当前键盘布局上，请换一个快捷键");
  s.xmods = x_modifiers(acc.modifiers);
  s.handler = std::move(handler);
  s.owner = owner;
  // X matches a grab's modifiers exactly, so each lock state needs its own grab. For Ctrl with Num
  // Lock on 16 the masks are 4, 6, 20 and 22.
  const unsigned variants[] = {0, LockMask, numlock_mask, LockMask | numlock_mask};
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : variants) XGrabKey(dpy, s.keycode, s.xmods | v, root, False, GrabModeAsync, GrabModeAsync);
  // Grab requests are only buffered and their errors arrive later; the sync brings them in while
  // the trap is still set.
  XSync(dpy, False);
  int code = gdk_x11_display_error_trap_pop(gd);
  // Some of the four grabs may have succeeded, so all are released before the refusal is returned.
  // Ungrabbing does not touch another client's grab.
  if (code) {
    gdk_x11_display_error_trap_push(gd);
    for (unsigned v : variants) XUngrabKey(dpy, s.keycode, s.xmods | v, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    if (code == BadAccess && other_instance)
      return err("快捷键 " + acc.display_text() +
                 " 已被另一个正在运行的 Lanternquill 占用：请在那个窗口中使用它，或在设置中为这里换一个快捷键");
    if (code == BadAccess) return err("快捷键 " + acc.display_text() + " 已被其他程序占用，请在设置中换一个快捷键");
    return err("快捷键 " + acc.display_text() + " 无法注册（X 错误 " + std::to_string(code) +
               "），请换一个快捷键后重试");
  }
  std::string id = acc.text();
  shortcuts.push_back(std::move(s));
  return id;
}

// A null owner matches an entry of any owner; otherwise the owners must be equal. An accelerator
// that is not registered counts as success.
Result<std::string> Application::Impl::unregister_grab(const std::string& text, const std::string* owner) {
  if (!has(Plugin::GlobalShortcut)) return err("the global shortcut plugin is not registered");
  LQ_ASSIGN_OR_RETURN(auto acc, parse_accelerator(text));
  for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
    if (!(it->acc == acc)) continue;
    if (owner && it->owner != *owner)
      return err("快捷键 " + acc.display_text() + " 由本程序的另一个窗口注册，只能在那个窗口中取消");
    GdkDisplay* gd = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    const unsigned variants[] = {0, LockMask, numlock_mask, LockMask | numlock_mask};
    gdk_x11_display_error_trap_push(gd);
    // The stored keycode is used, not a new lookup, so the ungrab still fits the grab after a
    // keyboard layout change.
    for (unsigned v : variants) XUngrabKey(dpy, it->keycode, it->xmods | v, DefaultRootWindow(dpy));
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    shortcuts.erase(it);
    return acc.text();
  }
  return acc.text();  // not registered: nothing to do
}

// The texts are collected first because unregister_grab erases from the vector being walked.
void Application::Impl::drop_shortcuts_of(const std::string& label) {
  std::vector<std::string> mine;
  for (const auto& s : shortcuts)
    if (s.owner == label) mine.push_back(s.text);
  for (const auto& t : mine) (void)unregister_grab(t, &label);
}

void Application::set_other_instance(bool other) { impl_->other_instance = other; }

// GDK finds the filter by the same function and data pair that installed it. Clearing the flag
// lets a later registration install it again.
void Application::Impl::remove_key_filter() {
  if (filter_installed) gdk_window_remove_filter(nullptr, &Impl::key_filter, this);
  filter_installed = false;
}

// The empty owner marks the shortcut as the application's own, not tied to a window label.
Status Application::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  auto r = impl_->register_grab(accelerator, std::move(handler), "");
  LQ_RETURN_IF_ERROR(r);
  return {};
}

// The null owner lets the application also cancel a shortcut that a window registered.
Status Application::unregister_shortcut(const std::string& accelerator) {
  auto r = impl_->unregister_grab(accelerator, nullptr);
  LQ_RETURN_IF_ERROR(r);
  return {};
}

// Looks only at the program's own list and does not ask the X server. Text that does not parse
// counts as not registered.
bool Application::is_shortcut_registered(const std::string& accelerator) const {
  auto acc = parse_accelerator(accelerator);
  if (!acc) return false;
  for (const auto& s : impl_->shortcuts)
    if (s.acc == acc.value()) return true;
  return false;
}

}  // namespace lq::shell
