// The two store calls a run and the history list make most often, on a file that
// already holds 10,000 task rows, each beside the same statement done with the bare
// SQLite interface (prepared once, no lock, no mapping) as the reference.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "storage/storage.h"

namespace {

constexpr int kSeedRows = 10000;

// One temporary database file reached through two connections: store is the library's own, raw is
// a bare SQLite handle that seeds the file and runs the reference statements.
struct BenchStore {
  std::filesystem::path dir;
  lq::StoragePtr store;
  sqlite3* raw = nullptr;

  BenchStore() {
    std::string templ = (std::filesystem::temp_directory_path() / "lq-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = templ;
    auto opened = lq::open_store(dir);
    if (!opened) throw std::runtime_error(opened.error());
    store = *opened;
    // The store must be opened first: without SQLITE_OPEN_CREATE this call opens only a file that
    // already exists, and the inserts below need its tasks table.
    sqlite3_open_v2((dir / "lanternquill.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(raw, 5000);
    // One transaction around all 10,000 inserts spares a commit per row.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    // created_at grows by 1000 per row, from 1700000000000 to 1700009999000, so the newest 100
    // seeded rows are those with i from 9999 down to 9900.
    for (int i = 0; i < kSeedRows; ++i) {
      std::string sql =
          "INSERT INTO tasks (created_at, completed_at, status, app_label, region_x, region_y, "
          "region_w, region_h, display_id, direction, frame_count, line_count, elapsed_ms, "
          "output_path, preset_id, error_message) VALUES (" +
          std::to_string(1700000000000LL + i * 1000LL) +
          ", NULL, 'completed', '飞书对话', 10, 20, 800, 600, 'monitor-1', 'down', 40, 900, "
          "60000, '/home/user/.local/share/app/exports/export_" +
          std::to_string(i) + ".txt', 2, NULL)";
      sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Both handles are given up before the directory goes; the error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~BenchStore() {
    sqlite3_close_v2(raw);
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The benchmark library may call a function several times to settle its iteration count. The
// static lets all calls share one seeded file, built on first use and outside the timed loops.
BenchStore& bench_store() {
  static BenchStore s;
  return s;
}

void BM_list_tasks_rows(benchmark::State& state) {
  auto& s = bench_store();
  for (auto _ : state) {
    auto tasks = lq::list_tasks_rows(*s.store, 100);
    if (!tasks || tasks->size() != 100) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(tasks);
  }
}
// Benchmarks run in the order of registration by default, so both list benchmarks come before the
// insert benchmarks add rows to the same table.
BENCHMARK(BM_list_tasks_rows);

void BM_reference_select_100(benchmark::State& state) {
  auto& s = bench_store();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(s.raw, "SELECT * FROM tasks ORDER BY created_at DESC LIMIT ?1", -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, 100);
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Reading as text makes SQLite convert the integers too; a NULL column adds 0 bytes.
      for (int c = 0; c < 17; ++c) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      }
    }
    // A statement that has been stepped takes no new binding until it is reset, so the next
    // round's bind depends on this.
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_reference_select_100);

void BM_insert_task(benchmark::State& state) {
  auto& s = bench_store();
  lq::CaptureOptions options;
  options.region = {10.4, 20.6, 800, 600, "monitor-1"};
  options.direction = "down";
  options.appLabel = "飞书对话";
  const std::filesystem::path out = s.dir / "exports" / "export_20250101_000000.txt";
  for (auto _ : state) {
    auto id = lq::insert_task(*s.store, options, out, 2);
    if (!id) state.SkipWithError(id.error().c_str());
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_insert_task);

void BM_reference_insert(benchmark::State& state) {
  auto& s = bench_store();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(s.raw,
                     "INSERT INTO tasks (created_at, status, app_label, region_x, region_y, "
                     "region_w, region_h, display_id, direction, output_path, preset_id) "
                     "VALUES (?1, 'running', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                     -1, &stmt, nullptr);
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so this string must outlive the
  // last step.
  const std::string out = (s.dir / "exports" / "export_20250101_000000.txt").string();
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, 1700000000000LL);
    sqlite3_bind_text(stmt, 2, "飞书对话", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, 10);
    // 21 is the whole number nearest to the 20.6 in BM_insert_task's region, as 10 above is for
    // 10.4.
    sqlite3_bind_int64(stmt, 4, 21);
    sqlite3_bind_int64(stmt, 5, 800);
    sqlite3_bind_int64(stmt, 6, 600);
    sqlite3_bind_text(stmt, 7, "monitor-1", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 8, "down", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 9, out.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 10, 2);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(s.raw));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_reference_insert);

// Prints each store call's time as a multiple of its reference after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Aggregate rows such as a mean are passed over; with repetitions, the last one replaces
      // those before it.
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void print_ratios() const {
    print("BM_list_tasks_rows", "BM_reference_select_100");
    print("BM_insert_task", "BM_reference_insert");
  }

 private:
  // A benchmark left out by a filter has no entry, so its pair prints nothing; the test of
  // b->second avoids dividing by zero. Both times use the same default unit: 300 against 200
  // prints 1.50.
  void print(const std::string& store, const std::string& reference) const {
    auto a = times_.find(store);
    auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    std::printf("%s / %s: %.2f\n", store.c_str(), reference.c_str(), a->second / b->second);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
