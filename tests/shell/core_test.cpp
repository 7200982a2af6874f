// The parts of the shell that need no display: accelerator texts, glob patterns, the
// opener's scope on tricky paths, embedded-file resolution and Brotli, the choice of
// painting pages on the CPU.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "shell/accelerator.h"
#include "shell/access.h"
#include "shell/embedded.h"
#include "shell/painting.h"

namespace fs = std::filesystem;
using namespace lq::shell;

// "CmdOrCtrl" and "CommandOrControl" give Control, while plain "Command" gives Super. Letters come
// back as the lower-case keysym but are written in upper case, so "CmdOrCtrl+Shift+a" yields XK_a
// and "Control+Shift+A".
TEST(Accelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    unsigned mods;
    unsigned long keysym;
    const char* canonical;
  } cases[] = {
      {"CommandOrControl+Shift+A", kControl | kShift, XK_a, "Control+Shift+A"},
      {"CmdOrCtrl+Shift+a", kControl | kShift, XK_a, "Control+Shift+A"},
      {"commandorcontrol+shift+a", kControl | kShift, XK_a, "Control+Shift+A"},
      {"Escape", 0, XK_Escape, "Escape"},
      {"Esc", 0, XK_Escape, "Escape"},
      {"Alt+F4", kAlt, XK_F4, "Alt+F4"},
      {"Ctrl+Alt+Delete", kControl | kAlt, XK_Delete, "Control+Alt+Delete"},
      {"Super+Space", kSuper, XK_space, "Super+Space"},
      {"Command+K", kSuper, XK_k, "Super+K"},
      {"Option+1", kAlt, XK_1, "Alt+1"},
      {"Shift+F24", kShift, XK_F24, "Shift+F24"},
      {"Control+KeyQ", kControl, XK_q, "Control+Q"},
      {"Control+Digit5", kControl, XK_5, "Control+5"},
      {"Shift+ArrowUp", kShift, XK_Up, "Shift+Up"},
      {"Ctrl+Plus", kControl, XK_plus, "Control+Plus"},
      {"Ctrl+/", kControl, XK_slash, "Control+/"},
      {" Ctrl + Shift + B ", kControl | kShift, XK_b, "Control+Shift+B"},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->keysym, c.keysym) << c.text;
    EXPECT_EQ(a->text(), c.canonical) << c.text;
  }
  // Equality goes by the parsed result: the two texts differ in order, spelling and letter case,
  // yet both come to kControl | kShift with XK_a.
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+A").value(), parse_accelerator("Shift+Control+a").value());
}

// The whole text is quoted as typed, but a faulty part loses its outer spaces: "Ctrl + Hyper +A"
// is shown in full and its part as “Hyper”. Parts before the last must be modifiers, which is why
// "A+B" complains about “A” and not “B”.
TEST(Accelerator, RefusesMalformedTextsInChineseSayingHowToWriteOne) {
  const std::string modifiers = "不是修饰键，修饰键可用 Ctrl、Alt、Shift 或 Super";
  const std::string keys = "无法识别，请使用字母、数字、F1 到 F24 或 Esc、Space 等按键";
  const std::string no_key = "缺少按键，请在修饰键后加一个字母、数字或功能键，如 Ctrl+Shift+A";
  const std::string empty_part = "中有空的部分，请用一个“+”连接修饰键和按键，如 Ctrl+Shift+A";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"", "快捷键为空，请输入一个组合键，如 Ctrl+Shift+A"},
      {"   ", "快捷键为空，请输入一个组合键，如 Ctrl+Shift+A"},
      {"Shift", "快捷键“Shift”" + no_key},
      {"Ctrl+Shift", "快捷键“Ctrl+Shift”" + no_key},
      {"Ctrl+", "快捷键“Ctrl+”" + empty_part},
      {"+A", "快捷键“+A”" + empty_part},
      {"Ctrl++A", "快捷键“Ctrl++A”" + empty_part},
      {"Hyper+A", "快捷键“Hyper+A”中的“Hyper”" + modifiers},
      {"Ctrl + Hyper +A", "快捷键“Ctrl + Hyper +A”中的“Hyper”" + modifiers},
      {"A+B", "快捷键“A+B”中的“A”" + modifiers},
      {"Ctrl+Ctrl+A", "快捷键“Ctrl+Ctrl+A”中的修饰键重复了，每个修饰键只写一次"},
      {"F0", "快捷键“F0”中的按键“F0”" + keys},
      {"F25", "快捷键“F25”中的按键“F25”" + keys},
      {"Ctrl+Foo", "快捷键“Ctrl+Foo”中的按键“Foo”" + keys},
      {"Ctrl+Shift+AB", "快捷键“Ctrl+Shift+AB”中的按键“AB”" + keys},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << "\"" << c.text << "\" parsed";
    EXPECT_EQ(a.error(), c.error);
  }
}

// The display form writes Ctrl where text() writes Control. Modifiers come out as Ctrl, Alt,
// Shift, Super whatever order they were typed in, and "Esc" becomes "Escape".
TEST(Accelerator, DisplayTextIsHowAPersonWritesIt) {
  EXPECT_EQ(parse_accelerator("CommandOrControl+Shift+A")->display_text(), "Ctrl+Shift+A");
  EXPECT_EQ(parse_accelerator("Shift+Alt+Super+Control+F5")->display_text(), "Ctrl+Alt+Shift+Super+F5");
  EXPECT_EQ(parse_accelerator("Esc")->display_text(), "Escape");
}

// The pattern has to cover the whole text, letter case included: "overlay" rejects "overlay-1" and
// "main" rejects "Main". A star may stand for nothing, so "overlay-*" accepts "overlay-" but not
// "overlay", which lacks the hyphen.
TEST(Glob, StarAndSlash) {
  struct Case {
    const char* pattern;
    const char* text;
    bool crosses;
    bool match;
  } cases[] = {
      {"overlay-*", "overlay-", true, true},
      {"overlay-*", "overlay-abc-0", true, true},
      {"overlay-*", "overlay", true, false},
      {"overlay", "overlay", true, true},
      {"overlay", "overlay-1", true, false},
      {"main", "Main", true, false},
      {"*", "", true, true},
      {"a*b*c", "aXbYc", true, true},
      {"a*b*c", "aXbY", true, false},
      {"/d/exports/*", "/d/exports/a.txt", false, true},
      {"/d/exports/*", "/d/exports/sub/a.txt", false, false},
      {"/d/exports/*", "/d/exports/sub/a.txt", true, true},
      {"/d/exports/*", "/d/exports/", false, true},
      {"x-apple.systempreferences:*", "x-apple.systempreferences:com.apple/x?y", true, true},
      {"x-apple.systempreferences:*", "https://x-apple.systempreferences:", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, c.crosses), c.match) << c.pattern << " ~ " << c.text;
}

// Builds a real folder tree with links, because the scope is decided on resolved paths. allowed()
// resolves a path and then asks check_access with rules_. googletest makes a new fixture object
// for each test, so a rule added in one does not carry into the next.
class OpenerScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lq-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Folders come first because std::ofstream does not create missing parents; the files below
    // would silently not appear.
    fs::create_directories(root_ / "app" / "exports" / "sub");
    fs::create_directories(root_ / "app" / "screenshots");
    fs::create_directories(root_ / "elsewhere");
    for (auto p : {"app/exports/run.txt", "app/exports/sub/deep.txt", "app/screenshots/region-preview.png",
                   "elsewhere/secret.txt"})
      std::ofstream(root_ / p) << "x";
    // Two links lead out of exports and must be refused when followed, while applink is a second
    // name for the data folder and must be accepted.
    fs::create_symlink(root_ / "elsewhere" / "secret.txt", root_ / "app" / "exports" / "link.txt");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "app" / "exports" / "dirlink");
    fs::create_directory_symlink(root_ / "app", root_ / "applink");
    // The 2 at the end is the key of the scope set on the next line, so the two have to stay
    // equal. In that scope the first list allows and the second, empty here, denies.
    rules_.allowed["plugin:opener|open_path"].push_back({{"main"}, {}, true, 2});
    rules_.scopes[2] = OperationScope{{{"path", "$APPDATA/exports/*"}}, {}};
  }
  void TearDown() override { fs::remove_all(root_); }

  bool allowed(const std::string& path, const fs::path& app_data) {
    auto c = canonical_target(path);
    // A path that cannot be resolved counts as refused, which is how the empty and the relative
    // rows come out false.
    if (!c) return false;
    ScopeTarget t{"path", c->string()};
    return check_access(rules_, "plugin:opener|open_path", {"main", true}, &t, {app_data}).ok();
  }

  fs::path root_;
  AccessRules rules_;
};

// A file not yet written is still accepted inside the folder. In
// "exports/missing/../../screenshots/x.png" the dots are worked out although missing does not
// exist: the first pair leads back to exports, the second to app, and the result lies in
// screenshots.
TEST_F(OpenerScope, CanonicalPathDecides) {
  const fs::path app = root_ / "app";
  const std::string r = root_.string();
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {r + "/app/exports/run.txt", true},
      {r + "/app/exports/not-yet-written.txt", true},
      {r + "/app/exports/./run.txt", true},
      {r + "/app/exports//run.txt", true},
      {r + "/app/screenshots/../exports/run.txt", true},
      {r + "/applink/exports/run.txt", true},    // a link to the data folder is the same folder
      {r + "/app/exports/sub/deep.txt", false},  // '*' does not cross a folder
      {r + "/app/exports/../screenshots/region-preview.png", false},
      {r + "/app/screenshots/region-preview.png", false},
      {r + "/app/exports/link.txt", false},  // links out of the folder are followed
      {r + "/app/exports/dirlink/secret.txt", false},
      {r + "/app/exports/missing/../../screenshots/x.png", false},
      {r + "/app/exports", false},
      {r + "/app/exports/", false},
      {r + "/app/exportsX/run.txt", false},
      {r + "/elsewhere/secret.txt", false},
      {"app/exports/run.txt", false},  // relative
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.path, app), c.ok) << c.path;
  // The data folder itself given through a link: patterns are resolved the same way.
  EXPECT_TRUE(allowed(r + "/app/exports/run.txt", root_ / "applink"));
}

TEST_F(OpenerScope, PathThatCannotBeResolvedFailsWithAChineseTextNamingIt) {
  const std::string r = root_.string();
  // The name is 304 bytes long, above the 255 that Linux file systems commonly allow, so this is a
  // failed lookup and not just a missing file, which would be accepted.
  const std::string too_long = r + "/app/exports/" + std::string(300, 'a') + ".txt";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "文件路径为空，无法打开"},
      {"exports/run.txt", "文件路径不完整（不是绝对路径），无法打开：exports/run.txt"},
      {too_long, "文件路径过长，无法打开：" + too_long},
  };
  for (const auto& c : cases) {
    auto t = canonical_target(c.path);
    ASSERT_FALSE(t) << c.path << " gave " << t->string();
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST_F(OpenerScope, DenyListWinsAndRefusalSaysWhy) {
  rules_.scopes[2].deny.push_back({"path", "$APPDATA/exports/*.db"});
  std::ofstream(root_ / "app" / "exports" / "x.db") << "x";
  EXPECT_FALSE(allowed((root_ / "app/exports/x.db").string(), root_ / "app"));
  EXPECT_TRUE(allowed((root_ / "app/exports/run.txt").string(), root_ / "app"));
  ScopeTarget t{"path", (root_ / "app/screenshots/region-preview.png").string()};
  auto st = check_access(rules_, "plugin:opener|open_path", {"main", true}, &t, {root_ / "app"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("outside the allowed scope"), std::string::npos) << st.error();
  // Without a known data folder nothing matches.
  EXPECT_FALSE(check_access(rules_, "plugin:opener|open_path", {"main", true}, &t, {}));
}

namespace {

std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t n = out.size();
  // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and do not
  // compile in a function that returns one. n goes in as the room available and comes back as the
  // bytes written.
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

}  // namespace

// "/docs/index.html" is listed before "/docs", so "/docs/" giving "/docs" shows that the order of
// tries decides, not the order of entries. A request that matches nothing gets "/index.html", even
// when it names a script.
TEST(Embedded, ResolvesRequestPaths) {
  // The lookup goes by path, so the five entries can share one byte as their content.
  static const std::uint8_t kByte[] = {0};
  const EmbeddedFile table[] = {
      {"/index.html", kByte, 1, 1},      {"/assets/app.js", kByte, 1, 1}, {"/about.html", kByte, 1, 1},
      {"/docs/index.html", kByte, 1, 1}, {"/docs", kByte, 1, 1},
  };
  struct Case {
    const char* request;
    const char* file;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?view=demo&session=1", "/index.html"},
      {"/?view=overlay", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash dropped
      {"/about", "/about.html"},
      {"/docs/", "/docs"},  // the path itself comes before "/index.html" under it
      {"/assets/missing.js", "/index.html"},
      {"/assets/../index.html", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
      {"/ASSETS/APP.JS", "/index.html"},  // exact bytes
  };
  for (const auto& c : cases) {
    const EmbeddedFile* f = resolve_embedded(table, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->path, c.file) << c.request;
  }
  // This view holds only "/assets/app.js", so there is no "/index.html" to fall back on and the
  // result is null.
  EXPECT_EQ(resolve_embedded(EmbeddedFiles(table + 1, 1), "/nothing"), nullptr);
}

TEST(Embedded, BrotliRoundTripAndDamage) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "行 " + std::to_string(i) + " Lanternquill\n";
  std::string z = brotli(text);
  ASSERT_LT(z.size(), text.size());
  // The entry only points into z, which therefore has to stay alive and unchanged while f and
  // wrong_size are used.
  const EmbeddedFile f{"/assets/big.txt", reinterpret_cast<const std::uint8_t*>(z.data()), z.size(), text.size()};
  auto out = decompress(f);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, text);

  auto empty = brotli_decompress(brotli(""), 0);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");

  // The stream is intact and only the recorded length is one byte too high, so this refusal comes
  // from comparing lengths.
  const EmbeddedFile wrong_size{"/x", f.data, f.size, text.size() + 1};
  EXPECT_FALSE(decompress(wrong_size));
  // No expected size is passed here, so the cut has to be noticed from the stream itself.
  EXPECT_FALSE(brotli_decompress(std::string_view(z).substr(0, z.size() / 2)));
  EXPECT_FALSE(brotli_decompress(z + "tail"));
  auto garbage = brotli_decompress("\xff\xff\xff\xff not brotli");
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().find("brotli"), std::string::npos);
}

// The type follows the ending of the file name in either letter case, so "LOGO.SVG" counts as svg.
// A dot in a folder name does not count: "/assets.d/noext" gets the general binary type.
TEST(Embedded, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-OcaGJQJq.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-ibc009NG.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/inter-400-BMa5IoM-.ttf"), "font/ttf");
  EXPECT_EQ(content_type_for("/assets/satoshi-500-ByP-Zb-9.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/assets/LOGO.SVG"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets.d/noext"), "application/octet-stream");
}

// Only a render node means a GPU that paints sooner than the CPU; a card node alone
// (a display controller without rendering) or no /dev/dri at all leaves Mesa's
// software rasteriser.
TEST(Painting, OnTheCpuUnlessTheMachineHasAGpuRenderNode) {
  const fs::path root = fs::temp_directory_path() / ("lq-dri-" + std::to_string(::getpid()));
  struct Case {
    const char* what;
    std::vector<const char*> entries;  // none: the folder is missing
    bool folder;
    bool cpu;
  } cases[] = {
      {"no folder", {}, false, true},
      {"empty folder", {}, true, true},
      {"card node only", {"card0", "by-path"}, true, true},
      {"a name that only starts like one", {"renderD"}, true, true},
      {"render node", {"card0", "renderD128"}, true, false},
  };
  for (const auto& c : cases) {
    // Each row starts without the folder, so entries of the row before cannot leak in; removing a
    // missing path is no error.
    fs::remove_all(root);
    if (c.folder) fs::create_directories(root);
    // Ordinary files are enough because the choice goes by names: "renderD128" counts, "renderD"
    // without a number does not.
    for (const char* e : c.entries) std::ofstream(root / e).put('x');
    EXPECT_EQ(paint_on_cpu(root), c.cpu) << c.what;
  }
  fs::remove_all(root);
}
