/*
 * Puts together the settings the shell starts from: main window, product data, content security
 * policy, icon and access rules. The version text is parsed and checked while compiling, so a
 * running program has no bad version to handle. access_rules turns a table of operations, grouped
 * by area, into rules keyed by full operation name and a catalogue of the same names.
 * generate_context joins that result with the constants and the embedded files it is given, and
 * context_thread_main is the same call as a thread's body.
 */
#include "config/config.h"

#include <optional>
#include <string_view>
#include <utility>

namespace lq::config {

using namespace lq::shell;

namespace {

// The product's version text, "major.minor.patch", as project() sets it in the top
// CMakeLists.txt; the front end's build reads the same line.
constexpr std::string_view kVersionText = LQ_PROJECT_VERSION;

// "major.minor.patch" of plain decimal numbers, nothing before, between or after them;
// anything else is no version.
constexpr std::optional<Version> parse_version(std::string_view text) {
  // With "0.12.3" the loop fills parts with 0, 12 and 3 and leaves at on 6, the text's length.
  unsigned parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      // The second and third numbers need a dot before them: "1.2" ends here, with at equal to the
      // size, 3.
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    // The size is tested before the character, so the end of the text is never read past. "12"
    // builds up as 1, then 1 * 10 + 2.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    // No digit was taken, as for the middle number of "1..2".
    if (at == start) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

// A version text that is no semantic version stops the build here rather than the program.
static_assert(parse_version(kVersionText).has_value(), "the project version is not major.minor.patch");
// The assertion above has already proved that there is a value to take.
constexpr Version kVersion = *parse_version(kVersionText);

// One row of the table below: name goes before the "|" of a full operation name, each entry of
// operations after it.
struct Area {
  const char* name;
  std::vector<const char*> operations;
};

// Built once, on the first call, and kept until the program ends. Operation names repeat between
// areas ("close" is in window and resources, "new" in menu, tray and image), so they are unique
// only together with the area.
const std::vector<Area>& allowed_areas() {
  static const std::vector<Area> kAreas = {
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_focus",
        "set_ignore_cursor_events",
        "set_position",
        "set_size",
        "show",
        "theme",
        "title"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_close", "webview_position",
        "webview_show", "webview_size"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"register", "unregister"}},
      {"opener", {"open_path", "open_url"}},
      {"clipboard-manager", {"write_text"}},
      {"resources", {"close"}},
  };
  return kAreas;
}

}  // namespace

// "window" with "close" gives the name "plugin:window|close", which goes both into allowed and
// into the catalogue's "window" set. An operation missing from the table gets no entry in either.
AccessRules access_rules() {
  AccessRules rules;
  // Copied for each operation, so the same window labels apply to all of them. "overlay" stands
  // beside "overlay-*" because the pattern asks for the hyphen.
  const AllowedOperation base{{"demo", "main", "overlay", "overlay-*", "region-toolbar-*"}, {}, true, std::nullopt};
  for (const auto& area : allowed_areas()) {
    PermissionSet set{std::string(area.name), {}};
    for (const char* op : area.operations) {
      std::string name = std::string("plugin:") + area.name + "|" + op;
      AllowedOperation entry = base;
      // The numbers 1 and 2 are the keys of rules.scopes below; both places must change together.
      if (name == "plugin:opener|open_url") entry.scope = 1;
      if (name == "plugin:opener|open_path") entry.scope = 2;
      rules.allowed[name].push_back(entry);
      set.operations.push_back(name);
    }
    rules.catalogue.push_back(std::move(set));
  }
  // These two sets are named in the catalogue but hold no operations, and add nothing to allowed.
  rules.catalogue.push_back({"core", {}});
  rules.catalogue.push_back({"log", {}});
  rules.scopes[1] = OperationScope{{{"url", "x-apple.systempreferences:*"}}, {}};
  rules.scopes[2] = OperationScope{{{"path", "$APPDATA/exports/*"}}, {}};
  return rules;
}

GeneratedContext generate_context(EmbeddedFiles files) {
  GeneratedContext ctx;
  WindowConfig main;
  // This label is one of those listed in access_rules; under a label that matches none of them,
  // the window would fall outside every rule there.
  main.label = "main";
  main.url = "index.html";
  main.title = "Lanternquill";
  main.width = 1160;
  main.height = 760;
  main.min_width = 920;
  main.min_height = 620;
  main.resizable = true;
  main.visible = true;
  main.focus = true;
  main.decorations = true;
  main.transparent = false;
  main.shadow = true;
  main.always_on_top = false;
  main.skip_taskbar = false;
  main.zoom_hotkeys = false;
  main.background = Rgba{245, 245, 245, 255};

  ctx.config.product_name = "Lanternquill";
  ctx.config.version = std::string(kVersionText);
  ctx.config.identifier = kIdentifier;
  // The list takes a copy, so changes to main after this line would have no effect.
  ctx.config.windows = {main};
  ctx.config.frontend_dist = "../dist/renderer";
  // Only what the embedded files hold: scripts, styles, fonts and images of their own
  // (a region's preview is a data: image; the interface's components set inline styles),
  // no connection, frame, form or plug-in anywhere else.
  ctx.config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'self'; media-src 'self'; object-src 'none'; frame-src 'none'; "
      "worker-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};
  // kVersion is parsed from the same text as config.version, so the two cannot differ.
  ctx.product = ProductInfo{"Lanternquill", kVersion, "Local desktop app for scroll-based OCR export.", "lanternquill"};
  ctx.default_window_icon = default_window_icon();
  ctx.files = files;
  ctx.access = access_rules();
  return ctx;
}

GeneratedContext context_thread_main(EmbeddedFiles files) { return generate_context(files); }

}  // namespace lq::config
