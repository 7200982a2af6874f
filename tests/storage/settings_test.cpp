/*
 * Checks how application settings are normalised, saved as one JSON text under the key 'app', and
 * read back. Normalising is tested first as a plain function, then through the store, on saving
 * and on loading. A raw connection plants texts the store would not write. Two outcomes must stay
 * apart: text that does not parse into settings reads as the defaults, while a value that is not
 * UTF-8 text is an error.
 */
#include <limits>

#include "store_fixture.h"

namespace lq {
namespace {

using testing::StoreTest;

AppSettings settings(std::string direction, std::int64_t max_frames, std::int64_t scroll_units, std::string shortcut,
                     bool onboarding = false, std::optional<Region> last_region = std::nullopt) {
  return {std::move(direction), max_frames, scroll_units, std::move(shortcut), onboarding, last_region};
}

// Writes the settings row as another program would.
void store_settings_text(testing::RawDb& db, const std::string& text) {
  // The text is bound as a parameter, so quotes in the JSON need no escaping. An empty string
  // still has a non-null data pointer and is therefore stored as empty text, not as NULL.
  sqlite3_stmt* stmt = nullptr;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(sqlite3_prepare_v2(db.handle(), "INSERT OR REPLACE INTO settings (key, value) VALUES ('app', ?1)", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
}

TEST(NormalizeSettings, AppliesTheNormalisedForms) {
  const Region region{1.5, -2, 300, 200, "monitor-2"};
  // The direction must match exactly: "Down" and " down" both become "up". The shortcut loses only
  // its outer white space, so "ctrl + a" keeps its inner blanks, and a blank one becomes the
  // default. Negative numbers become 0, while large ones and the region pass unchanged.
  struct Case {
    AppSettings given, normalised;
  } cases[] = {
      {default_app_settings(), settings("up", 0, 0, "CommandOrControl+Shift+A")},
      {settings("sideways", -3, 7, "   "), settings("up", 0, 7, "CommandOrControl+Shift+A")},
      {settings("down", 1, 1, "Alt+X", true, region), settings("down", 1, 1, "Alt+X", true, region)},
      {settings("Down", 0, -1, "\u3000 Ctrl+Shift+B \t\n"), settings("up", 0, 0, "Ctrl+Shift+B")},
      {settings(" down", 500000, 0, "ctrl + a"), settings("up", 500000, 0, "ctrl + a")},
      {settings("", std::numeric_limits<std::int64_t>::min(), 2, "\u2003"),
       settings("up", 0, 2, "CommandOrControl+Shift+A")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_settings(c.given), c.normalised) << c.given.defaultDirection << "|" << c.given.captureShortcut;
  }
}

TEST_F(StoreTest, SettingsAreDefaultsUntilSavedAndThenWhatWasStored) {
  auto before = load_settings(*store_);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(*before, default_app_settings());

  // The returned settings are the normalised ones, not the ones handed in, and equal what a later
  // load gives.
  auto saved = save_settings_row(*store_, settings("sideways", -3, 7, "   "));
  ASSERT_TRUE(saved.ok()) << saved.error();
  const AppSettings expected = settings("up", 0, 7, "CommandOrControl+Shift+A");
  EXPECT_EQ(*saved, expected);
  auto loaded = load_settings(*store_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, expected);

  const AppSettings full = settings("down", 120, 3, "Alt+Shift+Q", true, Region{10.25, 20, 640, 480, "monitor-1"});
  ASSERT_TRUE(save_settings_row(*store_, full).ok());
  loaded = load_settings(*store_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, full);
  // Two saves, one row: the second replaced the first.
  EXPECT_EQ(raw().scalar("SELECT count(*) FROM settings"), "1");
}

TEST_F(StoreTest, StoredSettingsTheReaderRefusesReadAsTheCompleteDefaults) {
  // Reading is all or nothing. A missing field, a number given as a string, trailing text, plain
  // words and an empty value each discard the whole text, including the fields that would have
  // parsed.
  const std::string stored_cases[] = {
      // No captureShortcut: the other stored values are not kept either.
      R"({"defaultDirection":"down","maxFrames":5,"scrollUnits":2,"onboardingCompleted":true})",
      R"({"defaultDirection":"down","maxFrames":"5","scrollUnits":2,)"
      R"("captureShortcut":"Alt+A","onboardingCompleted":true})",
      R"({"defaultDirection":"down","maxFrames":5,"scrollUnits":2,)"
      R"("captureShortcut":"Alt+A","onboardingCompleted":true} trailing)",
      "not json",
      "",
  };
  for (const std::string& stored : stored_cases) {
    // RawDb can be neither copied nor moved; this works because the returned temporary is
    // constructed directly in db.
    auto db = raw();
    store_settings_text(db, stored);
    auto loaded = load_settings(*store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, default_app_settings()) << stored;
    // The stored text stays until the next save.
    EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'app'"), stored);
  }
}

TEST_F(StoreTest, StoredSettingsAreNormalisedWhenRead) {
  // The first shortcut is a JSON escape inside a raw string, so the JSON reader decodes it to an
  // ideographic space, which is then trimmed away. The last text is an array whose values are
  // taken by position, and its region lacks a monitor, which reads as nullopt.
  const std::pair<std::string, AppSettings> cases[] = {
      {R"({"defaultDirection":"left","maxFrames":-1,"scrollUnits":0,)"
       R"("captureShortcut":" \u3000","onboardingCompleted":true,"lastRegion":null})",
       settings("up", 0, 0, "CommandOrControl+Shift+A", true)},
      {R"({"defaultDirection":"down","maxFrames":9,"scrollUnits":4,)"
       R"("captureShortcut":"Alt+B","onboardingCompleted":false})",
       settings("down", 9, 4, "Alt+B")},
      {R"(["down",9,4,"Alt+B",false,{"x":1,"y":2,"width":3,"height":4}])",
       settings("down", 9, 4, "Alt+B", false, Region{1, 2, 3, 4, std::nullopt})},
  };
  for (const auto& [stored, expected] : cases) {
    auto db = raw();
    store_settings_text(db, stored);
    auto loaded = load_settings(*store_);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, expected) << stored;
  }
}

TEST_F(StoreTest, StoredSettingsValueThatIsNotUtf8TextIsAnError) {
  // The cast keeps the storage class TEXT, so the value passes the type check and fails on the
  // byte FF, which cannot occur in UTF-8.
  raw().exec("INSERT INTO settings (key, value) VALUES ('app', CAST(X'7B22FF' AS TEXT))");
  auto loaded = load_settings(*store_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().find("UTF-8"), std::string::npos) << loaded.error();

  // Without the cast the value stays a BLOB, which a text column does not convert, so now the type
  // is refused before the content matters.
  raw().exec("UPDATE settings SET value = X'7B7D'");
  loaded = load_settings(*store_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().find("Invalid column type Blob"), std::string::npos) << loaded.error();

  // A save overwrites whatever was there.
  ASSERT_TRUE(save_settings_row(*store_, default_app_settings()).ok());
  loaded = load_settings(*store_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, default_app_settings());
}

TEST_F(StoreTest, SavedSettingsTextIsValidUtf8Json) {
  // FF is invalid anywhere, and C3 opens a two-byte sequence that never gets its second byte.
  AppSettings s = settings("down", 1, 1, "Ctrl+\xFF", false, Region{0, 0, 1, 1, "\xC3"});
  auto saved = save_settings_row(*store_, s);
  ASSERT_TRUE(saved.ok()) << saved.error();
  auto stored = raw().scalar("SELECT value FROM settings WHERE key = 'app'");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(is_valid_utf8(*stored)) << *stored;
  auto loaded = load_settings(*store_);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The bad byte was replaced by U+FFFD, whose UTF-8 form is EF BF BD; the rest of the shortcut is
  // kept.
  EXPECT_EQ(loaded->captureShortcut, "Ctrl+\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lq
