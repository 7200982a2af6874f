// The built-in configuration that start-up hands to the shell: the product, the windows
// opened at start-up, the default window icon, the embedded front-end files and the
// access rules of the front end's windows. Plain data; nothing here needs a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lq::shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// One window created by the shell when the application is built.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // path and query inside the embedded files
  std::string title;
  double width = 800, height = 600;             // logical pixels
  std::optional<double> min_width, min_height;  // logical pixels
  std::optional<double> max_width, max_height;  // logical pixels
  std::optional<double> x, y;                   // logical pixels; none: the system places it
  bool center = false;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;  // takes the focus when shown
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys = false;
  std::optional<Rgba> background;  // painted before the page does
};

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain name; names the application data folder
  std::vector<WindowConfig> windows;
  std::string frontend_dist;  // build setting, relative to the configuration folder
  std::vector<std::string> bundle_icons;
  // Sent with every embedded file; none: the shell adds none.
  std::optional<std::string> content_security_policy;
};

struct ProductInfo {
  std::string name;
  Version version;
  std::string description;
  std::string package_name;
};

// An RGBA8 image, rows from the top.
struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// One front-end file stored Brotli-compressed in the executable.
struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/..."
  const std::uint8_t* data;
  std::size_t size;           // stored (compressed) bytes
  std::size_t original_size;  // bytes after decompression
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// Who may call one shell operation: a calling window whose label matches one of the
// glob patterns ("*" matches any run of characters), from a page of the allowed origin.
struct AllowedOperation {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_origin_only = true;  // only the program's own pages (the embedded files)
  std::optional<int> scope;       // id into AccessRules::scopes
};

// One object of a scope list, e.g. {"path": "$APPDATA/exports/*"} or {"url": "..."}.
struct ScopeEntry {
  std::string key;  // "path" or "url"
  std::string pattern;
};

struct OperationScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
};

// The shell's named permission sets, one per area the build knows.
struct PermissionSet {
  std::string name;
  std::vector<std::string> operations;
};

struct AccessRules {
  std::map<std::string, std::vector<AllowedOperation>> allowed;  // "plugin:window|show" -> entries
  std::map<std::string, std::vector<AllowedOperation>> denied;
  std::map<int, OperationScope> scopes;
  std::vector<int> global_scopes;
  std::vector<PermissionSet> catalogue;
};

struct GeneratedContext {
  BuiltInConfig config;
  ProductInfo product;
  std::optional<Icon> default_window_icon;
  EmbeddedFiles files;
  AccessRules access;
};

}  // namespace lq::shell
