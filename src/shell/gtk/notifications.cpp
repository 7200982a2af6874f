// Events and window notifications: an event reaches every window's page; a window's
// creation, focus, blur and end reach the listeners of the application and, as the
// internal events "lanternquill://window/<kind>" with the label, every page.
#include "window.h"

namespace lq::shell {

void Application::Impl::notify(const std::string& label, WindowEventKind kind) {
  for (auto& l : listeners) l(*self, label, kind);
  const char* name = nullptr;
  switch (kind) {
    case WindowEventKind::Created:
      name = "created";
      break;
    case WindowEventKind::Destroyed:
      name = "destroyed";
      break;
    case WindowEventKind::Focused:
      name = "focus";
      break;
    case WindowEventKind::Blurred:
      name = "blur";
      break;
    case WindowEventKind::CloseRequested:
      break;
  }
  if (name) broadcast(std::string(kInternal) + "window/" + name, dump(json(label)));
}

void Application::Impl::broadcast(const std::string& event, const std::string& payload) {
  for (auto& [label, w] : windows) w->emit(event, payload);
}

void Application::emit(const std::string& event, const std::string& json_payload) {
  Impl* impl = impl_.get();
  post_to_main([impl, event, json_payload] { impl->broadcast(event, json_payload); });
}

}  // namespace lq::shell
