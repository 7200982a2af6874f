// The clipboard (write only) and the opener: a file or an address given to the
// system's default application. What the system answers when it cannot open one becomes
// a Chinese text that says what to do; the system's own words (English, often) only
// follow a failure of another kind.
#include "internal.h"

namespace lq::shell {

namespace {

// The text for a failed open of `what` (a path or an address).
std::string open_failure(GError* e, const std::string& what, bool file) {
  std::string text;
  if (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_NOT_FOUND)
    text = "找不到文件 " + what + "，它可能已被移动或删除";
  else if (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_NOT_SUPPORTED)
    text = file ? "没有可以打开 " + what + " 的应用，请安装一个文本编辑器，或在系统设置中为这类文件选择默认应用"
                : "没有可以打开 " + what + " 的应用，请在系统设置中选择默认浏览器";
  else if (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_PERMISSION_DENIED)
    text = "没有权限打开 " + what + "，请检查它的访问权限";
  else if (e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_FILENAME_TOO_LONG)
    text = "文件路径过长，无法打开：" + what;
  else
    text = "无法打开 " + what + "：" + std::string(e && e->message ? e->message : "系统没有说明原因");
  if (e) g_error_free(e);
  return text;
}

}  // namespace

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
  if (!uri) {
    if (e) g_error_free(e);
    return err("文件路径无效，无法打开：" + path.string());
  }
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &e);
  g_free(uri);
  if (!ok) return err(open_failure(e, path.string(), true));
  return {};
}

Status Application::open_url(const std::string& url) {
  if (!impl_->has(Plugin::Opener)) return err("the opener plugin is not registered");
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return err("地址无效，无法打开：" + url);
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) return err(open_failure(e, url, false));
  return {};
}

}  // namespace lq::shell
