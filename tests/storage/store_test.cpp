/*
 * Opens stores on fresh, reopened, empty, damaged and oddly named data directories and checks what
 * is on disk afterwards, then tests the lock that threads share. The opening tests manage their
 * own directories because they need to prepare files before the store exists; the lock tests use
 * the fixture's open store. A raw connection confirms results without going through the store or
 * its lock.
 */
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace lq {
namespace {

using testing::RawDb;
using testing::StoreTest;
using testing::TempDir;

// Listed in the order the store returns them, since the tests compare whole vectors; ids and order
// are part of the expectation.
const std::vector<Preset> kBuiltins = {
    {1, "微信聊天记录面板", 80, 800, 15, 0.5, 5, 5, true},
    {2, "飞书对话", 90, 900, 15, 0.5, 5, 5, true},
    {3, "Telegram 桌面版", 80, 700, 14, 0.5, 5, 5, true},
    {4, "网页长文", 120, 600, 18, 0.5, 5, 5, true},
};

TEST(OpenStore, FreshDirectoryIsSetUpWithBuiltinPresetsAndWal) {
  TempDir tmp;
  // None of the three levels exists, so opening has to create the parents too.
  const auto data_dir = tmp.path() / "not" / "yet" / "there";
  auto store = open_store(data_dir);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ((*store)->data_dir(), data_dir);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir / "exports"));
  ASSERT_TRUE(std::filesystem::is_regular_file(data_dir / "lanternquill.db"));

  auto presets = list_presets_rows(**store);
  ASSERT_TRUE(presets.ok()) << presets.error();
  EXPECT_EQ(*presets, kBuiltins);

  RawDb raw(data_dir / "lanternquill.db");
  // WAL mode is recorded in the database file, which is why a second connection can see it.
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM tasks"), "0");
  // Default settings are not written on set-up; the row appears with the first save.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM settings"), "0");
  EXPECT_EQ(raw.scalar("SELECT group_concat(name) FROM sqlite_master WHERE type = 'index' "
                       "AND name LIKE 'idx_%' ORDER BY name"),
            "idx_tasks_created_at,idx_tasks_status");
}

TEST(OpenStore, ReopeningAddsNothingAndKeepsUserChangesToBuiltinNames) {
  TempDir tmp;
  {
    // The inner scope lets go of this store before the loop opens the directory again.
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store.ok()) << store.error();
    auto saved = save_preset_row(**store, {"网页长文", 10, 20, 30, 0.25, 2, 3});
    ASSERT_TRUE(saved.ok()) << saved.error();
  }
  // Two rounds, so that a change made by the first reopening would show up in the second.
  for (int i = 0; i < 2; ++i) {
    auto store = open_store(tmp.path());
    ASSERT_TRUE(store.ok()) << store.error();
    auto presets = list_presets_rows(**store);
    ASSERT_TRUE(presets.ok()) << presets.error();
    // The first three are untouched, and row 4 keeps the user's numbers and its cleared built-in
    // mark: set-up must not put the original values back.
    std::vector<Preset> expected(kBuiltins.begin(), kBuiltins.begin() + 3);
    expected.push_back({4, "网页长文", 10, 20, 30, 0.25, 2, 3, false});
    EXPECT_EQ(*presets, expected);
  }
  RawDb raw(tmp.path() / "lanternquill.db");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM presets"), "4");
}

TEST(OpenStore, ExportsThatIsAFileFailsBeforeTheDatabaseIsMade) {
  TempDir tmp;
  testing::write_file(tmp.path() / "exports", "x");
  auto store = open_store(tmp.path());
  ASSERT_FALSE(store.ok());
  EXPECT_FALSE(store.error().empty());
  EXPECT_EQ(store.error().find("poisoned"), std::string::npos);
  // The exports directory comes first in the order of opening, so its failure leaves no half-made
  // database behind.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "lanternquill.db"));
}

TEST(OpenStore, FileThatIsNotADatabaseFailsWithSqliteTextAndStaysUnchanged) {
  // A text file, and a file with a database header but damaged pages after it.
  std::string damaged(8192, '\x5a');
  // The header is 16 bytes including its final zero. The explicit length keeps that zero, which a
  // string built from the bare literal would drop.
  damaged.replace(0, 16, std::string("SQLite format 3\0", 16));
  for (const std::string& content : {std::string("just some notes\n"), damaged}) {
    TempDir tmp;
    const auto file = tmp.path() / "lanternquill.db";
    testing::write_file(file, content);
    auto store = open_store(tmp.path());
    ASSERT_FALSE(store.ok());
    EXPECT_TRUE(store.error() == "file is not a database" || store.error() == "database disk image is malformed")
        << store.error();
    // A user's file under this name must survive byte for byte, with no WAL file left beside it.
    EXPECT_EQ(testing::read_file(file), content);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "lanternquill.db-wal"));
  }
}

TEST(OpenStore, EmptyFileIsSetUpAsANewDatabase) {
  TempDir tmp;
  // SQLite takes a file of zero bytes as a database without tables, so this is not the damaged
  // case above.
  testing::write_file(tmp.path() / "lanternquill.db", "");
  auto store = open_store(tmp.path());
  ASSERT_TRUE(store.ok()) << store.error();
  auto presets = list_presets_rows(**store);
  ASSERT_TRUE(presets.ok()) << presets.error();
  EXPECT_EQ(*presets, kBuiltins);
}

TEST(OpenStore, DataDirectoryStartingLikeAUriIsAPlainPath) {
  TempDir tmp;
  const auto previous = std::filesystem::current_path();
  // The path has to be relative for "file:" to come first. The working directory belongs to the
  // whole process, so it is put back before any assertion can leave the test.
  std::filesystem::current_path(tmp.path());
  auto store = open_store("file:x.db?mode=ro");
  std::filesystem::current_path(previous);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "file:x.db?mode=ro" / "lanternquill.db"));
  // Read as a URI, mode=ro would have made the store read-only; a successful write shows it was
  // not.
  auto saved = save_preset_row(**store, {"writable", 1, 1, 1, 0.5, 1, 1});
  EXPECT_TRUE(saved.ok()) << saved.error();
}

TEST_F(StoreTest, ThreadThatFailsWhileHoldingTheLockPoisonsEveryOperation) {
  // This row is made while the lock is still good, so the updates below have a real target.
  auto id = insert_task(*store_, {}, "/tmp/a.txt", 1);
  ASSERT_TRUE(id.ok()) << id.error();
  std::thread([&] {
    try {
      // The exception unwinds through the live guard, and that is what poisons the lock. It is
      // caught inside the thread, because one that escaped would end the process.
      auto guard = store_->lock().lock();
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  }).join();

  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(insert_task(*store_, {}, "/tmp/b.txt", 1).error(), poisoned);
  EXPECT_EQ(update_task_counts(*store_, *id, 1, 1).error(), poisoned);
  EXPECT_EQ(set_task_status(*store_, *id, "paused").error(), poisoned);
  EXPECT_EQ(finish_task(*store_, *id, "failed", 1, std::nullopt).error(), poisoned);
  EXPECT_EQ(get_task_row(*store_, *id).error(), poisoned);
  EXPECT_EQ(list_tasks_rows(*store_, 100).error(), poisoned);
  EXPECT_EQ(fail_interrupted_tasks(*store_).error(), poisoned);
  EXPECT_EQ(load_preset(*store_, std::nullopt).error(), poisoned);
  EXPECT_EQ(list_presets_rows(*store_).error(), poisoned);
  EXPECT_EQ(save_preset_row(*store_, {"Demo", 1, 1, 1, 0.5, 1, 1}).error(), poisoned);
  EXPECT_EQ(load_settings(*store_).error(), poisoned);
  EXPECT_EQ(save_settings_row(*store_, default_app_settings()).error(), poisoned);

  // Nothing was written behind the mark.
  auto db = raw();
  // The raw connection does not take the store's lock, so it can still read. One running task and
  // four presets mean that no refused call got through.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM tasks"), "1");
  EXPECT_EQ(db.scalar("SELECT status FROM tasks"), "running");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM presets"), "4");
}

TEST_F(StoreTest, ThreadsShareTheOneConnection) {
  auto id = insert_task(*store_, {}, "/tmp/a.txt", 1);
  ASSERT_TRUE(id.ok()) << id.error();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!update_task_counts(*store_, *id, t, i).ok()) ++failures;
        auto tasks = list_tasks_rows(*store_, 100);
        // 4 threads with 50 rounds each list the tasks 200 times, and every listing must hold
        // exactly the one row.
        if (!tasks.ok() || tasks->size() != 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace lq
