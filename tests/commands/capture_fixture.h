// Test doubles for whole capture runs: a virtual clock, an event sink that records,
// and a store in a fresh temporary directory. Shared by the engine tests and the
// command tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "commands/capture_clock.h"
#include "commands/capture_control.h"
#include "storage/storage.h"

namespace lq::testing {

// Virtual time: sleeps return at once and move the clock forward, unless a cancel is
// requested (then they answer false without moving it). Every sleep is recorded;
// a hook can run on the sleeping thread before the k-th sleep (1-based).
class FakeRunClock final : public RunClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override;
  std::int64_t utc_now_ms() override;
  bool sleep(CaptureControl& control, std::chrono::milliseconds duration) override;

  void on_sleep(int k, std::function<void()> hook);
  // Moves the virtual time on without a sleep (and without the control lock).
  void advance(std::chrono::milliseconds by);
  std::vector<std::int64_t> sleeps() const;  // requested durations, ms
  std::int64_t now_ms() const;               // virtual time since the start, ms
  // Blocks the calling thread until the run has slept its way to the virtual time `ms`;
  // false if it has not after 30 s of real time (it stopped, or waits on something else).
  bool wait_until_ms(std::int64_t ms) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable moved_;
  std::int64_t now_ms_ = 0;
  std::vector<std::int64_t> sleeps_;
  std::map<int, std::function<void()>> hooks_;
};

// Records every event. `wait_for` blocks the test thread until a condition on the
// recorded progress holds (or 10 s pass).
class RecordingSink final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override;

  // The k-th emit (1-based) fails with `message` and records nothing.
  void fail_emit(int k, std::string message);
  // Runs on the emitting thread after the k-th event was recorded. Pause, resume and
  // the automatic pause emit with the control lock held: a hook must not take it then.
  void on_emit(int k, std::function<void(const CaptureProgress&)> hook);

  std::vector<CaptureProgress> progress() const;
  std::vector<std::string> names() const;
  bool wait_for(const std::function<bool(const std::vector<CaptureProgress>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `occurrences` events have had this status.
  bool wait_for_status(const std::string& status, int occurrences = 1);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  std::vector<std::string> names_;
  std::vector<CaptureProgress> progress_;
  std::map<int, std::string> failures_;
  std::map<int, std::function<void(const CaptureProgress&)>> hooks_;
};

// Reads a "capture:progress" payload back.
CaptureProgress parse_progress(const std::string& payload_json);

// A store in a new temporary directory, removed at the end.
class TempStore {
 public:
  TempStore();
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  Storage& store() { return *storage_; }
  StoragePtr shared() { return storage_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path exports() const { return dir_ / "exports"; }
  Task task(std::int64_t id);

 private:
  std::filesystem::path dir_;
  StoragePtr storage_;
};

std::string read_file(const std::filesystem::path& p);
std::vector<std::string> read_lines(const std::filesystem::path& p);

}  // namespace lq::testing
