// The built-in configuration: the main window, product, icon, the access rules of the
// front end's windows and the embedded front-end files.
#include <gtest/gtest.h>

#include "config/config.h"
#include "shell/access.h"
#include "shell/embedded.h"

using namespace lq::shell;

// Pins the built-in values, so a new size, version or colour has to be entered here as well. Where
// a value may be absent or a list empty, an ASSERT stands before the first access, because reading
// through an empty optional or past the end of a vector is undefined behaviour and not a failed
// check.
TEST(Config, MainWindowAndProduct) {
  auto ctx = lq::config::generate_context(lq::config::embedded_files());
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Lanternquill");
  EXPECT_EQ(w.width, 1160);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 920);
  EXPECT_EQ(w.min_height, 620);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.center);
  EXPECT_TRUE(w.resizable && w.visible && w.focus && w.decorations && w.shadow);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar || w.zoom_hotkeys || w.maximized || w.fullscreen);
  ASSERT_TRUE(w.background);
  EXPECT_EQ(w.background->r, 245);
  EXPECT_EQ(w.background->g, 245);
  EXPECT_EQ(w.background->b, 245);
  EXPECT_EQ(w.background->a, 255);
  EXPECT_EQ(ctx.config.product_name, "Lanternquill");
  EXPECT_EQ(ctx.config.version, "1.1.0");
  EXPECT_FALSE(ctx.config.identifier.empty());
  ASSERT_TRUE(ctx.config.content_security_policy);
  EXPECT_NE(ctx.config.content_security_policy->find("default-src 'self'"), std::string::npos);
  EXPECT_NE(ctx.config.content_security_policy->find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
  EXPECT_EQ(ctx.product.name, "Lanternquill");
  EXPECT_EQ(ctx.product.version.major, 1u);
  EXPECT_EQ(ctx.product.version.minor, 1u);
  EXPECT_EQ(ctx.product.version.patch, 0u);
  EXPECT_EQ(ctx.product.description, "Local desktop app for scroll-based OCR export.");
  EXPECT_EQ(ctx.product.package_name, "lanternquill");
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32);
  EXPECT_EQ(ctx.default_window_icon->height, 32);
  // 32 by 32 pixels of 4 bytes each make 4096. This is checked first because the two lookups below
  // index into the buffer.
  ASSERT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
  // Curved transparent corners around an opaque body.
  EXPECT_EQ(ctx.default_window_icon->rgba[3], 0);
  // Pixel row 16, column 2: (16 * 32 + 2) * 4 is the pixel's first byte, and 3 more reach its
  // alpha at index 2059.
  EXPECT_EQ(ctx.default_window_icon->rgba[(16 * 32 + 2) * 4 + 3], 255);
  // Compares addresses, not contents: the context has to refer to the table it was given and not
  // to a copy of it.
  EXPECT_EQ(ctx.files.data(), lq::config::embedded_files().data());
}

// A newly allowed operation fails this test until the numbers are raised: the twelve areas below
// add up to the 107 of the first check. No operation is denied by name, and each allowed one has a
// single entry that holds for local pages only.
TEST(AccessRules, OperationCountsAndScopes) {
  auto rules = lq::config::access_rules();
  EXPECT_EQ(rules.allowed.size(), 107u);
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_TRUE(rules.global_scopes.empty());
  EXPECT_EQ(rules.catalogue.size(), 14u);
  ASSERT_EQ(rules.scopes.size(), 2u);
  EXPECT_EQ(rules.scopes.at(1).allow[0].pattern, "x-apple.systempreferences:*");
  EXPECT_EQ(rules.scopes.at(2).allow[0].pattern, "$APPDATA/exports/*");
  std::map<std::string, int> per_area;
  for (const auto& [name, entries] : rules.allowed) {
    auto bar = name.find('|');
    // Operation names look like plugin:window|set_size. The first 7 characters are "plugin:", and
    // the area runs from there to the bar: with the bar at 13, substr(7, 6) gives "window".
    per_area[name.substr(7, bar - 7)]++;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].local_origin_only);
  }
  std::map<std::string, int> expected = {{"window", 35},
                                         {"menu", 22},
                                         {"tray", 12},
                                         {"app", 8},
                                         {"path", 8},
                                         {"webview", 7},
                                         {"image", 5},
                                         {"event", 4},
                                         {"global-shortcut", 2},
                                         {"opener", 2},
                                         {"clipboard-manager", 1},
                                         {"resources", 1}};
  EXPECT_EQ(per_area, expected);
}

// Each case asks whether a window with this label may run an operation. Labels are matched with
// their case and in full: "overlay" and "overlay-" pass but "overlayX" does not, and
// "region-toolbar" is refused where "region-toolbar-abc" is accepted. For the opener operations
// the target counts too. $APPDATA in the pattern becomes the directory in `vars`, so a file
// directly in exports may be opened, while one in exports/nested or in the neighbouring
// screenshots directory may not.
TEST(AccessRules, LabelOperationOriginTarget) {
  const auto rules = lq::config::access_rules();
  const ScopeVars vars{"/home/u/.local/share/app"};
  const std::string exports = "/home/u/.local/share/app/exports/";
  struct Case {
    const char* label;
    const char* operation;
    bool local;
    // Null means that the request brings no target at all. The window operations need none, but
    // open_path is then refused.
    const char* target_key;
    std::string target;
    bool allowed;
  } cases[] = {
      {"main", "plugin:window|set_size", true, nullptr, "", true},
      {"main", "plugin:window|set_size", false, nullptr, "", false},  // a foreign page
      {"demo", "plugin:window|show", true, nullptr, "", true},
      {"overlay", "plugin:window|hide", true, nullptr, "", true},
      {"overlay-", "plugin:window|set_ignore_cursor_events", true, nullptr, "", true},
      {"overlay-3f2a-1", "plugin:event|listen", true, nullptr, "", true},
      {"overlayX", "plugin:event|listen", true, nullptr, "", false},
      {"region-toolbar-abc", "plugin:webview|create_webview_window", true, nullptr, "", true},
      {"region-toolbar", "plugin:event|emit", true, nullptr, "", false},
      {"settings", "plugin:event|emit", true, nullptr, "", false},
      {"Main", "plugin:window|show", true, nullptr, "", false},
      {"main", "plugin:window|set_always_on_top", true, nullptr, "", false},
      {"main", "plugin:window|set_decorations", true, nullptr, "", false},
      {"main", "plugin:window|set_title", true, nullptr, "", false},
      {"main", "plugin:window|create", true, nullptr, "", false},
      {"main", "plugin:clipboard-manager|read_text", true, nullptr, "", false},
      {"main", "plugin:clipboard-manager|write_text", true, nullptr, "", true},
      {"main", "plugin:global-shortcut|is_registered", true, nullptr, "", false},
      {"main", "plugin:global-shortcut|register", true, nullptr, "", true},
      {"main", "plugin:global-shortcut|unregister", false, nullptr, "", false},
      {"main", "plugin:opener|open_path", true, "path", exports + "export_1.txt", true},
      {"demo", "plugin:opener|open_path", true, "path", exports + "export_1.md", true},
      {"main", "plugin:opener|open_path", false, "path", exports + "export_1.txt", false},
      {"settings", "plugin:opener|open_path", true, "path", exports + "export_1.txt", false},
      {"main", "plugin:opener|open_path", true, "path", "/home/u/.local/share/app/screenshots/region-preview.png",
       false},
      {"main", "plugin:opener|open_path", true, "path", exports + "nested/a.txt", false},
      {"main", "plugin:opener|open_path", true, "path", "/etc/passwd", false},
      {"main", "plugin:opener|open_path", true, nullptr, "", false},  // no target at all
      {"main", "plugin:opener|open_url", true, "url", "x-apple.systempreferences:com.apple.preference", true},
      {"main", "plugin:opener|open_url", true, "url", "https://example.com/", false},
      {"main", "plugin:opener|open_url", true, "url", "file:///etc/passwd", false},
      {"main", "plugin:opener|open_url", true, "path", "x-apple.systempreferences:x", false},  // wrong key
  };
  for (const auto& c : cases) {
    // Built for every case but handed over only when there is a key; the empty string keeps a null
    // pointer from being turned into a string.
    ScopeTarget t{c.target_key ? c.target_key : "", c.target};
    auto st = check_access(rules, c.operation, {c.label, c.local}, c.target_key ? &t : nullptr, vars);
    EXPECT_EQ(st.ok(), c.allowed) << c.label << " " << c.operation << " local=" << c.local << " " << c.target;
    if (!st.ok()) {
      EXPECT_FALSE(st.error().empty());
    }
  }
  auto refused = check_access(rules, "plugin:window|set_always_on_top", {"main", true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "plugin:window|set_always_on_top not allowed on window \"main\"");
}

// Both "/" and an unknown path resolve to the index page, while a listed path resolves to its own
// entry. The checks compare pointers into the table, so two entries with the same path would fail:
// a lookup can return only one of them.
TEST(EmbeddedFiles, TableServesEveryFile) {
  const auto files = lq::config::embedded_files();
  ASSERT_FALSE(files.empty());
  const EmbeddedFile* index = find_embedded(files, "/index.html");
  // An ASSERT, since `index` is dereferenced further down.
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(resolve_embedded(files, "/"), index);
  EXPECT_EQ(resolve_embedded(files, "/index.html"), index);
  EXPECT_EQ(resolve_embedded(files, "/no/such/file.js"), index);
  for (const auto& f : files) {
    auto bytes = decompress(f);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), f.original_size) << f.path;
    EXPECT_EQ(f.path.front(), '/');
    EXPECT_EQ(resolve_embedded(files, f.path), &f);
  }
  auto page = decompress(*index);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_NE(page->find("<title>Lanternquill 1.1.0</title>"), std::string::npos);
}

// Each reference has to appear in the page and also have a file behind it; either one alone would
// leave the page without its script or style.
TEST(EmbeddedFiles, PlaceholderReferencesItsAssets) {
  const auto files = lq::config::placeholder_files();
  auto page = decompress(*find_embedded(files, "/index.html"));
  ASSERT_TRUE(page);
  for (const char* ref : {"./assets/placeholder.js", "./assets/placeholder.css"}) {
    EXPECT_NE(page->find(ref), std::string::npos) << ref;
    // Drops the leading dot: ./assets/placeholder.js in the page is /assets/placeholder.js in the
    // table, whose paths begin with a slash.
    EXPECT_NE(find_embedded(files, std::string(ref).substr(1)), nullptr) << ref;
  }
}
