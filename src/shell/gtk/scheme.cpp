// Serving the embedded front-end files under the program's own scheme
// ("lanternquill://localhost/..."), and handing a web view to WebKitWebDriver when the
// program runs with automation.
#include "shell/embedded.h"
#include "window.h"

namespace lq::shell {

std::string local_url(const std::string& path_and_query) {
  std::string p = path_and_query;
  while (!p.empty() && p.front() == '/') p.erase(p.begin());
  return std::string(kLocalScheme) + "://localhost/" + p;
}

namespace {

void serve_embedded(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // Gives null for a malformed escape, and the raw path is then used as it came: "a%20b.html"
  // becomes "a b.html", while "50%.html" stays unchanged.
  char* decoded = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
  std::string path = decoded ? decoded : (raw ? raw : "");
  g_free(decoded);
  const EmbeddedFile* file = resolve_embedded(impl->ctx.files, path);
  if (!file) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded page");
    // The request does not take over the error, so it is freed here. Every path through this
    // function must finish the request once, or the page would keep waiting for it.
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto bytes = decompress(*file);
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // WebKit may read the stream after this function has returned, so the data moves to the heap.
  // The GBytes refers to it without copying and deletes the string when its last reference goes.
  auto* owned = new std::string(std::move(bytes.value()));
  GBytes* gb = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  std::string type(content_type_for(file->path));
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Text types get a charset so that the page does not have to guess: "text/html" becomes
  // "text/html; charset=utf-8", while "image/png" stays as it is.
  std::string ct = type + (type.rfind("text/", 0) == 0 ? "; charset=utf-8" : "");
  soup_message_headers_append(headers, "Content-Type", ct.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  // The pages may load and reach only the program's own files.
  if (const auto& policy = impl->ctx.config.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  // The response takes ownership of the headers, which is why they are missing from the releases
  // below.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

// Prefers the first configured window, or "main" when none is configured, then the first open
// window by label. With nothing open it creates the configured window, and answers null if there
// is none or creation fails.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  std::string label = impl->ctx.config.windows.empty() ? "main" : impl->ctx.config.windows.front().label;
  auto it = impl->windows.find(label);
  if (it == impl->windows.end() && !impl->windows.empty()) it = impl->windows.begin();
  if (it == impl->windows.end()) {
    if (impl->ctx.config.windows.empty()) return nullptr;
    auto w = impl->create(label, impl->ctx.config.windows.front());
    if (!w) return nullptr;
    // The iterator still points at the end, and create answers a Window*; view() is reached
    // through the map's GtkShellWindow, so the label is looked up again.
    it = impl->windows.find(label);
  }
  return it->second->view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  // The driver compares this name with a session's browserName, when one is asked for.
  if (!impl->ctx.product.package_name.empty())
    webkit_application_info_set_name(info, impl->ctx.product.package_name.c_str());
  const Version& v = impl->ctx.product.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info, so this one is released.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&automation_view), impl);
}

}  // namespace

// Needs app.web to exist already. The callbacks keep a plain pointer to app with no destroy
// notice, so app must outlive their use.
void register_local_scheme(Application::Impl& app) {
  webkit_web_context_register_uri_scheme(app.web, kLocalScheme, &serve_embedded, &app, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(app.web);
  // Marks the pages' origin as secure, so WebKit does not treat them like plain http content; the
  // next call lets cross-origin requests reach the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kLocalScheme);
  if (app.opts.automation) {
    webkit_web_context_set_automation_allowed(app.web, TRUE);
    g_signal_connect(app.web, "automation-started", G_CALLBACK(&automation_started), &app);
  }
}

}  // namespace lq::shell
