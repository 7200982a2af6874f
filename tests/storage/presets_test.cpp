/*
 * Saves, loads and lists presets through the store and checks the values that come back, with a
 * raw connection to plant rows the store would not write itself. Each test gets a fresh store that
 * already holds four built-in presets, so ids 1 to 4 are taken before the first save. Saving goes
 * by name, loading by id or by list order.
 */
#include <cmath>
#include <limits>

#include "store_fixture.h"

namespace lq {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, SavedPresetValuesAreBroughtIntoTheirBounds) {
  // NaN fails every comparison, so a plain clamp can let it through, and SQLite turns a bound NaN
  // into NULL. The expected result is 0.0, the lower bound.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows step just outside and exactly onto both ends of each range. The third number, for
  // instance, turns 0 into 1 and 201 into 200, while 1 and 200 stay. Row "e" uses the extremes of
  // the types, where careless arithmetic would overflow.
  struct Case {
    PresetInput input;
    Preset stored;  // id and name filled in below
  } cases[] = {
      {{"a", 5000, -1, 0, 1.5, 0, 500}, {0, "", 1000, 0, 1, 1.0, 1, 100, false}},
      {{"b", -7, 20000, 201, -0.5, 101, 0}, {0, "", 0, 10000, 200, 0.0, 100, 1, false}},
      {{"c", 0, 10000, 1, nan, 1, 100}, {0, "", 0, 10000, 1, 0.0, 1, 100, false}},
      {{"d", 1000, 0, 200, 0.75, 100, 1}, {0, "", 1000, 0, 200, 0.75, 100, 1, false}},
      {{"e", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), -1,
        std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min()},
       {0, "", 0, 10000, 1, 1.0, 100, 1, false}},
  };
  for (Case& c : cases) {
    auto saved = save_preset_row(*store_, c.input);
    ASSERT_TRUE(saved.ok()) << saved.error();
    c.stored.id = saved->id;
    c.stored.name = c.input.name;
    EXPECT_EQ(*saved, c.stored) << c.input.name;
    // The row is read back as well, so bounds applied only to the returned copy and not to the
    // stored one would show.
    auto loaded = load_preset(*store_, saved->id);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, c.stored) << c.input.name;
  }
}

TEST_F(StoreTest, PresetNameIsTrimmedAndIsTheKeyOfSaving) {
  auto first = save_preset_row(*store_, {"  Demo  ", 10, 100, 10, 0.5, 2, 2});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->name, "Demo");
  EXPECT_FALSE(first->isBuiltin);

  // Unicode white space (ideographic space, no-break space, tab) counts as well.
  auto second = save_preset_row(*store_, {"\u3000\u00A0Demo\t\n", 20, 200, 20, 0.25, 3, 3});
  ASSERT_TRUE(second.ok()) << second.error();
  // Same id with new values: a save under a known name, once trimmed, overwrites the row instead
  // of adding one.
  EXPECT_EQ(*second, (Preset{first->id, "Demo", 20, 200, 20, 0.25, 3, 3, false}));
  // Inner white space and case are kept: another name, another preset.
  auto other = save_preset_row(*store_, {"De mo", 1, 1, 1, 0.5, 1, 1});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(other->id, first->id);

  // The refusal looks at the trimmed name, so blanks of any listed kind count as no name.
  for (const char* empty : {"", "   ", "\u3000\t\u2003"}) {
    auto refused = save_preset_row(*store_, {empty, 1, 1, 1, 0.5, 1, 1});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "模板名称不能为空");
  }
  auto all = list_presets_rows(*store_);
  ASSERT_TRUE(all.ok());
  // Four built-ins plus "Demo" and "De mo"; the refused saves left no row.
  EXPECT_EQ(all->size(), 6u);
}

TEST_F(StoreTest, SavingUnderABuiltinNameMakesItAnOrdinaryPresetListedByItsId) {
  auto demo = save_preset_row(*store_, {"Demo", 10, 100, 10, 0.5, 2, 2});
  ASSERT_TRUE(demo.ok());
  auto web = save_preset_row(*store_, {"网页长文", 1, 2, 3, 0.5, 4, 5});
  ASSERT_TRUE(web.ok()) << web.error();
  // The row keeps id 4 but loses its built-in mark.
  EXPECT_EQ(*web, (Preset{4, "网页长文", 1, 2, 3, 0.5, 4, 5, false}));

  auto all = list_presets_rows(*store_);
  ASSERT_TRUE(all.ok()) << all.error();
  std::vector<std::int64_t> ids;
  std::vector<bool> builtin;
  for (const Preset& p : *all) {
    ids.push_back(p.id);
    builtin.push_back(p.isBuiltin);
  }
  // Built-in rows lead, and the changed row 4 falls in with the ordinary ones, ahead of the later
  // id.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, demo->id}));
  EXPECT_EQ(builtin, (std::vector<bool>{true, true, true, false, false}));
}

TEST_F(StoreTest, LoadPresetByIdOrFirstInListOrder) {
  auto first = load_preset(*store_, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->id, 1);
  EXPECT_EQ(first->name, "微信聊天记录面板");

  auto missing = load_preset(*store_, 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "未找到采集模板");

  // With the built-in flag gone from all of them, the lowest id comes first.
  raw().exec("UPDATE presets SET is_builtin = 0 WHERE id <= 2");
  // Rows 3 and 4 still carry the mark, so 3 is chosen although 1 and 2 are lower: the mark is
  // compared before the id.
  first = load_preset(*store_, std::nullopt);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->id, 3);
  raw().exec("DELETE FROM presets");
  missing = load_preset(*store_, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "未找到采集模板");
}

TEST_F(StoreTest, PresetRowsWrittenByOtherProgramsAreMappedStrictly) {
  // is_builtin 1 only is built-in; an INTEGER confidence reads as its double.
  raw().exec("UPDATE presets SET is_builtin = 2, confidence_threshold = 1 WHERE id = 1");
  auto p = load_preset(*store_, 1);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_FALSE(p->isBuiltin);
  EXPECT_EQ(p->confidenceThreshold, 1.0);

  // An integer column keeps 2.5 as a REAL, since converting it would lose the fraction; the reader
  // must refuse it rather than cut it to 2.
  raw().exec("UPDATE presets SET scroll_chunk = 2.5 WHERE id = 2");
  auto bad = load_preset(*store_, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("Invalid column type Real"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("scroll_chunk"), std::string::npos) << bad.error();
  // One unreadable row fails the whole list instead of being left out.
  EXPECT_FALSE(list_presets_rows(*store_).ok());
}

}  // namespace
}  // namespace lq
