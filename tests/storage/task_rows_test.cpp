/*
 * Follows task rows from insertion through counts and status changes to their end, including ends
 * the store cannot write at once. In that case the end is kept by the open store and also in a
 * note file for the run, and it reaches the row through a later operation, the store's own retries
 * or the repair at the next start. The tests compare three views: what the store reports, what a
 * raw connection finds in the row, and what lies in the note. The remaining tests plant odd values
 * to see how rows are read.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <thread>

#include "storage/store_session.h"
#include "store_fixture.h"

namespace lq {
namespace {

using testing::StoreTest;

// Rows hold wall-clock milliseconds since the epoch, so this needs system_clock; a steady clock
// could not be compared with them.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

CaptureOptions options_with(Region region) {
  CaptureOptions o;
  o.region = std::move(region);
  o.direction = "down";
  return o;
}

TEST_F(StoreTest, InsertedTaskIsRunningWithZeroCountersAndNoEnd) {
  CaptureOptions o = options_with({1, 2, 300, 400, "monitor-1"});
  o.appLabel = "飞书对话";
  // The creation time is not known exactly, so it is fenced between two readings of the clock.
  const auto before = now_ms();
  auto id = insert_task(*store_, o, dir_.path() / "exports" / "export_1.txt", 2);
  const auto after = now_ms();
  ASSERT_TRUE(id.ok()) << id.error();

  auto row = get_task_row(*store_, *id);
  ASSERT_TRUE(row.ok()) << row.error();
  ASSERT_TRUE(row->has_value());
  const Task& t = **row;
  EXPECT_EQ(t.id, *id);
  EXPECT_GE(t.createdAt, before);
  EXPECT_LE(t.createdAt, after);
  // createdAt is copied from the row because its range was checked above. Everything else is
  // fixed: counters start at 0, and the end time, elapsed time and error are absent rather than
  // zero.
  Task expected{*id,         t.createdAt,  std::nullopt,
                "running",   "飞书对话",   1,
                2,           300,          400,
                "monitor-1", "down",       0,
                0,           std::nullopt, (dir_.path() / "exports" / "export_1.txt").string(),
                2,           std::nullopt};
  EXPECT_EQ(t, expected);

  auto second = insert_task(*store_, o, "/tmp/x.txt", 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *id + 1);
}

TEST_F(StoreTest, RegionIsRoundedHalfAwayFromZeroAndSaturated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // 2.5 becomes 3 and -2.5 becomes -3, while 2.49 stays at 2; NaN becomes 0. The literal
  // 9.2233720368547758e18 is 2^63, one more than the largest int64, so a bare cast would be
  // undefined and the maximum is stored. Its negative is exactly the minimum and fits.
  struct Case {
    Region region;
    std::array<std::int64_t, 4> stored;
  } cases[] = {
      {{10.5, -10.5, nan, 1e300}, {11, -11, 0, max}},
      {{2.5, -2.5, 2.49, -2.49}, {3, -3, 2, -2}},
      {{-1e300, inf, -inf, 0.0}, {min, max, min, 0}},
      {{9.2233720368547758e18, -9.2233720368547758e18, 0.5, -0.5}, {max, min, 1, -1}},
  };
  for (const Case& c : cases) {
    auto id = insert_task(*store_, options_with(c.region), "/tmp/out.txt", 1);
    ASSERT_TRUE(id.ok()) << id.error();
    auto row = get_task_row(*store_, *id);
    ASSERT_TRUE(row.ok() && row->has_value());
    const Task& t = **row;
    EXPECT_EQ((std::array<std::int64_t, 4>{t.regionX, t.regionY, t.regionW, t.regionH}), c.stored)
        << c.region.x << " " << c.region.y << " " << c.region.width << " " << c.region.height;
  }
}

TEST_F(StoreTest, UpdatesChangeTheirColumnsAndIgnoreUnknownIds) {
  auto id = insert_task(*store_, options_with({0, 0, 10, 10}), "/tmp/out.txt", 1);
  ASSERT_TRUE(id.ok());
  // Two different numbers, so that swapped columns would be noticed.
  ASSERT_TRUE(update_task_counts(*store_, *id, 7, 42).ok());
  ASSERT_TRUE(set_task_status(*store_, *id, "paused").ok());
  auto row = get_task_row(*store_, *id);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->frameCount, 7);
  EXPECT_EQ((*row)->lineCount, 42);
  EXPECT_EQ((*row)->status, "paused");

  const auto before = now_ms();
  ASSERT_TRUE(finish_task(*store_, *id, "completed", 1234, std::nullopt).ok());
  row = get_task_row(*store_, *id);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->status, "completed");
  EXPECT_EQ((*row)->elapsedMs, 1234);
  EXPECT_EQ((*row)->errorMessage, std::nullopt);
  ASSERT_TRUE((*row)->completedAt.has_value());
  EXPECT_GE(*(*row)->completedAt, before);
  EXPECT_LE(*(*row)->completedAt, now_ms());
  // A copy of the finished row, to show below that updates for an unknown id touch no other row.
  const Task finished = **row;

  // An update that matches no row still succeeds, so callers cannot tell from the result whether
  // the task existed.
  EXPECT_TRUE(update_task_counts(*store_, 999, 1, 1).ok());
  EXPECT_TRUE(set_task_status(*store_, 999, "running").ok());
  EXPECT_TRUE(finish_task(*store_, 999, "failed", 1, "x").ok());
  auto missing = get_task_row(*store_, 999);
  // An unknown id is an empty result here, not an error as it is for presets.
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  row = get_task_row(*store_, *id);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ(**row, finished);
  EXPECT_EQ(raw().scalar("SELECT count(*) FROM tasks"), "1");
}

TEST_F(StoreTest, PresetIdThatNamesNoPresetIsRefused) {
  // Only presets 1 to 4 exist. SQLite by default checks foreign keys only on connections that ask
  // for it, so this error also shows that the store's connection has the check on.
  auto id = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/out.txt", 999);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(raw().scalar("SELECT count(*) FROM tasks"), "0");
}

TEST_F(StoreTest, ListGivesTheNewestRowsFirstUpToTheLimit) {
  auto empty = list_tasks_rows(*store_, 100);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());

  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/out.txt", 1).ok());
  }
  // Spread the creation times, newest on the lowest ids, so the order is not the id order.
  raw().exec("UPDATE tasks SET created_at = 1000000 - id");
  auto tasks = list_tasks_rows(*store_, 100);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 100u);
  // Row 1 gets 999999 and row 150 gets 999850, so newest first means ids 1, 2, 3 and so on, and
  // the limit cuts after id 100.
  for (std::size_t i = 0; i < tasks->size(); ++i) {
    EXPECT_EQ((*tasks)[i].id, static_cast<std::int64_t>(i + 1));
  }
}

TEST_F(StoreTest, InterruptedTasksAreRepairedOnce) {
  // One run for each status: running with counts, paused, completed and cancelled. Only the first
  // two have not ended.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) {
    auto id = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/out.txt", 1);
    ASSERT_TRUE(id.ok());
    ids.push_back(*id);
  }
  ASSERT_TRUE(update_task_counts(*store_, ids[0], 12, 34).ok());
  ASSERT_TRUE(set_task_status(*store_, ids[1], "paused").ok());
  ASSERT_TRUE(finish_task(*store_, ids[2], "completed", 500, std::nullopt).ok());
  ASSERT_TRUE(finish_task(*store_, ids[3], "cancelled", 600, std::nullopt).ok());
  auto completed_before = get_task_row(*store_, ids[2]);
  ASSERT_TRUE(completed_before.ok());

  // The repair runs right after opening, as at start-up.
  store_.reset();
  auto reopened = open_store(dir_.path());
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  store_ = *reopened;
  const auto before = now_ms();
  auto repaired = fail_interrupted_tasks(*store_);
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ(*repaired, 2u);

  for (std::int64_t id : {ids[0], ids[1]}) {
    auto row = get_task_row(*store_, id);
    ASSERT_TRUE(row.ok() && row->has_value());
    EXPECT_EQ((*row)->status, "failed");
    // The true running time is unknown after an interruption, so 0 is stored, and the end time is
    // that of the repair.
    EXPECT_EQ((*row)->elapsedMs, 0);
    EXPECT_EQ((*row)->errorMessage, "任务在完成前被中断。如果已经识别到文本，部分 TXT 输出已保留。");
    ASSERT_TRUE((*row)->completedAt.has_value());
    EXPECT_GE(*(*row)->completedAt, before);
    EXPECT_EQ((*row)->outputPath, "/tmp/out.txt");
  }
  auto first = get_task_row(*store_, ids[0]);
  // The repair leaves the counts as they were last written, so progress made before the
  // interruption is still shown.
  EXPECT_EQ((*first)->frameCount, 12);
  EXPECT_EQ((*first)->lineCount, 34);
  // Whole rows are compared: a finished task must not change in any column.
  EXPECT_EQ(*get_task_row(*store_, ids[2]), *completed_before);
  EXPECT_EQ((*get_task_row(*store_, ids[3]))->status, "cancelled");

  auto again = fail_interrupted_tasks(*store_);
  ASSERT_TRUE(again.ok());
  // Repaired rows now have an ended status, so a second pass finds nothing.
  EXPECT_EQ(*again, 0u);
}

// ---- The end of a run that the store refuses ----------------------------------------

constexpr std::string_view kDiskFull =
    "磁盘空间已满，数据库无法写入。请清理磁盘空间后重试。（SQLite：database or disk is full）";
// Compared with the entire error, so any rewording in the store has to be repeated here.
constexpr std::string_view kLocked =
    "数据库正被另一个程序锁定，暂时无法写入。请关闭正在使用 lanternquill.db 的程序后重试。（SQLite：database is "
    "locked）";

// The store's own connection may not grow the file past its pages of now: SQLite answers
// a write that needs a new page as it does on a full disk.
void limit_pages(Storage& store, bool full) {
  // The page limit belongs to a connection and is not saved in the file. It must therefore be set
  // through the store's own session; on a raw connection it would not affect the store.
  auto session = detail::StoreSession::begin(store);
  ASSERT_TRUE(session.ok());
  auto count = session->prepare("PRAGMA page_count");
  ASSERT_TRUE(count.ok());
  // The star unwraps the result of the step; what is asserted is that there is a row to read.
  ASSERT_TRUE(*count->step());
  const std::int64_t pages = *count->int64_at(0);
  // Setting the limit to the present page count still lets through writes that fit into existing
  // pages, which is why the tests pair it with a long failure text. The other value is simply far
  // above what these tests need.
  ASSERT_TRUE(session->execute("PRAGMA max_page_count = " + std::to_string(full ? pages : 1073741823)).ok());
}

// A failure text long enough to need pages of its own.
std::string long_failure() { return "采集失败：" + std::string(9000, 'x'); }

// For id 5 this is run-ends/5.end in the data directory. The tests use it to look at the note
// directly.
std::filesystem::path note_of(const std::filesystem::path& data_dir, std::int64_t id) {
  return data_dir / "run-ends" / (std::to_string(id) + ".end");
}

TEST_F(StoreTest, AnEndTheFullDiskRefusesIsKeptShownAndWrittenBeforeTheNextOperation) {
  auto id = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/a.txt", 1);
  ASSERT_TRUE(id.ok());
  const auto note = note_of(dir_.path(), *id);
  // The space is claimed on insertion because a full disk could refuse it at the end of the run,
  // when the note matters most.
  EXPECT_EQ(std::filesystem::file_size(note), 4096u);  // room for the note, made now

  limit_pages(*store_, true);
  const std::string failure = long_failure();
  // The call reports the refusal and keeps the end all the same, so an error here does not mean
  // that the end is lost.
  auto s = finish_task_or_keep(*store_, *id, kTaskFailed, 1234, failure);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kDiskFull);
  // The row itself still says running. The store lays the kept end over what it reads, so its own
  // callers see the task as failed.
  EXPECT_EQ(raw().scalar("SELECT status FROM tasks WHERE id = " + std::to_string(*id)), "running");
  EXPECT_EQ(kept_finish_count(*store_), 1u);
  // Nothing shows the run as going on meanwhile.
  for (const Task& t : {**get_task_row(*store_, *id), (*list_tasks_rows(*store_, 10))[0]}) {
    EXPECT_EQ(t.status, "failed");
    EXPECT_EQ(t.elapsedMs, 1234);
    // The text shown may be cut, so it is compared with as much of the original as it has.
    EXPECT_EQ(t.errorMessage, failure.substr(0, t.errorMessage->size()));
    EXPECT_TRUE(t.completedAt.has_value());
  }
  // The note opens with a line naming its format, followed by the status on a line of its own.
  EXPECT_EQ(testing::read_file(note).rfind("lanternquill run end 1\nfailed\n", 0), 0u);
  // The size has not changed: the note was written into the space claimed earlier and did not
  // grow.
  EXPECT_EQ(std::filesystem::file_size(note), 4096u);

  // The next operation, once the store takes writes again, writes the end first.
  limit_pages(*store_, false);
  EXPECT_EQ(kept_finish_count(*store_), 0u);
  EXPECT_EQ(raw().scalar("SELECT status FROM tasks WHERE id = " + std::to_string(*id)), "failed");
  // The row gets the full text of over 9000 bytes, more than a note of 4096 bytes can hold, so it
  // comes from the end kept in memory.
  EXPECT_EQ(raw().scalar("SELECT error_message FROM tasks WHERE id = " + std::to_string(*id)), failure);
  // Once the row has the end, the note has done its work and is removed.
  EXPECT_FALSE(std::filesystem::exists(note));
}

TEST_F(StoreTest, AnEndAnotherProgramsLockRefusesIsWrittenByTheStoreOnceTheLockGoes) {
  auto id = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/a.txt", 1);
  ASSERT_TRUE(id.ok());
  testing::RawDb other(db_file());
  // This takes the write lock at once without writing anything. In WAL mode reading stays
  // possible, so only the store's write is refused.
  other.exec("BEGIN IMMEDIATE");
  auto s = finish_task_or_keep(*store_, *id, kTaskFailed, 5, std::string("采集失败"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kLocked);
  other.exec("COMMIT");
  // No operation of ours comes: the store's own retries write it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The poll uses a raw connection on purpose: an operation on the store could write the kept end
  // itself and hide retries that do not work.
  while (raw().scalar("SELECT status FROM tasks WHERE id = " + std::to_string(*id)) != "failed") {
    // The deadline keeps the test from hanging if the retries never come; it is generous so that a
    // slow machine does not fail it.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the kept end was not written after the lock went";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(raw().scalar("SELECT error_message FROM tasks WHERE id = " + std::to_string(*id)), "采集失败");
  EXPECT_FALSE(std::filesystem::exists(note_of(dir_.path(), *id)));
}

// The process ends before the store took the end: the next start finishes the row from
// the run's note, with its own status and text, not as interrupted.
TEST_F(StoreTest, ANextStartFinishesARefusedEndFromTheRunsNote) {
  // Three runs with three fates: one whose end is refused, one that never reports an end, and one
  // that finishes normally.
  auto refused = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/a.txt", 1);
  auto killed = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/b.txt", 1);
  auto done = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/c.txt", 1);
  ASSERT_TRUE(refused.ok() && killed.ok() && done.ok());
  ASSERT_TRUE(finish_task(*store_, *done, kTaskCompleted, 7, std::nullopt).ok());
  // An end that the store accepts removes the note straight away, so the next start has nothing to
  // apply to this run.
  EXPECT_FALSE(std::filesystem::exists(note_of(dir_.path(), *done)));
  limit_pages(*store_, true);
  const std::string failure = long_failure();
  ASSERT_FALSE(finish_task_or_keep(*store_, *refused, kTaskFailed, 1234, failure).ok());
  // Read while the kept end is still laid over the row. Comparing it after the restart shows that
  // the note carries the original end time and not that of the repair.
  const std::int64_t ended_at = *(*get_task_row(*store_, *refused))->completedAt;
  // The end kept in memory goes with the store, and the page limit with its connection. From here
  // on only the note knows how the run ended.
  store_.reset();

  auto reopened = open_store(dir_.path());
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  store_ = *reopened;
  auto repaired = fail_interrupted_tasks(*store_);
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  // Both the run finished from its note and the one marked as interrupted count as repaired.
  EXPECT_EQ(*repaired, 2u);
  const Task a = **get_task_row(*store_, *refused);
  EXPECT_EQ(a.status, "failed");
  EXPECT_EQ(a.elapsedMs, 1234);
  EXPECT_EQ(a.completedAt, ended_at);
  ASSERT_TRUE(a.errorMessage);
  // An empty text would pass the prefix check below, so it is ruled out first.
  EXPECT_FALSE(a.errorMessage->empty());
  EXPECT_EQ(*a.errorMessage, failure.substr(0, a.errorMessage->size()));  // as much as the note holds
  // This run's note was made on insertion but never given an end, so the row falls back to the
  // message for interrupted runs.
  EXPECT_EQ((*get_task_row(*store_, *killed))->errorMessage, std::string(kInterruptedTaskMessage));
  EXPECT_EQ((*get_task_row(*store_, *done))->status, "completed");
  // With no run left open, the directory of the notes goes too.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "run-ends"));
}

TEST_F(StoreTest, RowWithAValueOfTheWrongStorageClassFailsItsReads) {
  auto good = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/a.txt", 1);
  auto bad = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/b.txt", 1);
  ASSERT_TRUE(good.ok() && bad.ok());
  // 'wide' cannot be turned into a number, so SQLite keeps it as TEXT even in an integer column.
  raw().exec("UPDATE tasks SET region_w = 'wide' WHERE id = " + std::to_string(*bad));

  auto row = get_task_row(*store_, *bad);
  ASSERT_FALSE(row.ok());
  EXPECT_NE(row.error().find("Invalid column type Text"), std::string::npos) << row.error();
  EXPECT_NE(row.error().find("region_w"), std::string::npos) << row.error();
  // The list does not skip the bad row, so one such value hides the good tasks as well; reading
  // the good one by its id still works.
  EXPECT_FALSE(list_tasks_rows(*store_, 100).ok());
  EXPECT_TRUE(get_task_row(*store_, *good).ok());

  // The width is mended in the same statement, so the next error can only come from the NULL
  // count.
  raw().exec("UPDATE tasks SET region_w = 1, frame_count = NULL WHERE id = " + std::to_string(*bad));
  row = get_task_row(*store_, *bad);
  ASSERT_FALSE(row.ok());
  EXPECT_NE(row.error().find("Invalid column type Null"), std::string::npos) << row.error();
}

TEST_F(StoreTest, TextThatIsNotUtf8ComesBackWithReplacementCharacters) {
  // A path with a byte that is not UTF-8, as the store writes it ...
  auto id = insert_task(*store_, options_with({0, 0, 1, 1}), "/tmp/caf\xE9.txt", 1);
  ASSERT_TRUE(id.ok()) << id.error();
  // EFBFBD stands where E9 was: the replacement happens before writing, so the stored path no
  // longer names the original file byte for byte.
  EXPECT_EQ(raw().scalar("SELECT hex(output_path) FROM tasks"), "2F746D702F636166EFBFBD2E747874");

  // ... and bytes another program wrote straight into the text columns.
  raw().exec(
      "UPDATE tasks SET output_path = CAST(X'2F61FF62' AS TEXT), "
      "app_label = CAST(X'C3' AS TEXT), error_message = CAST(X'80' AS TEXT)");
  auto row = get_task_row(*store_, *id);
  // Bad bytes in a task's text are replaced on reading, whereas the settings value is refused for
  // them; one odd path should not make the task unreadable.
  ASSERT_TRUE(row.ok()) << row.error();
  // The literal is split because b is a hex digit: written together, \xBDb would be read as one
  // escape.
  EXPECT_EQ((*row)->outputPath,
            "/a\xEF\xBF\xBD"
            "b");
  // A lone lead byte such as C3 and a lone continuation byte such as 80 each give one replacement
  // character.
  EXPECT_EQ((*row)->appLabel, "\xEF\xBF\xBD");
  EXPECT_EQ((*row)->errorMessage, "\xEF\xBF\xBD");
  auto tasks = list_tasks_rows(*store_, 100);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  EXPECT_EQ(tasks->at(0).outputPath,
            "/a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace lq
