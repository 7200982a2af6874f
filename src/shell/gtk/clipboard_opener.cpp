// The clipboard (write only) and the opener: a file or an address given to the
// system's default application.
#include "internal.h"

namespace lq::shell {

Status Application::write_clipboard(const std::string& text) {
  if (!impl_->has(Plugin::Clipboard)) return err("the clipboard plugin is not registered");
  if (!impl_->built) return err("the application is not built");
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  return {};
}

Status Application::open_path(const std::filesystem::path& path) {
  if (!impl_->has(Plugin::Opener)) return err("the opener plugin is not registered");
  GError* e = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &e);
  if (!uri) return err("cannot open " + path.string() + ": " + gerror_text(e, "invalid path"));
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &e);
  g_free(uri);
  if (!ok) return err("cannot open " + path.string() + ": " + gerror_text(e, "no application"));
  return {};
}

Status Application::open_url(const std::string& url) {
  if (!impl_->has(Plugin::Opener)) return err("the opener plugin is not registered");
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return err("not a valid address: " + url);
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e))
    return err("cannot open " + url + ": " + gerror_text(e, "no application"));
  return {};
}

}  // namespace lq::shell
