/*
 * Replaces time, event delivery and storage so that a whole capture run can execute in a test
 * without real waiting. The clock and the sink each guard their state with their own mutex, copy a
 * matching hook out under it and call that hook after releasing it, so a hook may call back into
 * the same object. Both wake waiting test threads through a condition variable once their state
 * has changed. The store opens in a directory of its own, and tests read the resulting files back
 * with the helpers at the end.
 */
#include "capture_fixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lq::testing {

// ---- FakeRunClock ---------------------------------------------------------------

std::chrono::steady_clock::time_point FakeRunClock::monotonic_now() {
  std::lock_guard lock(mu_);
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_));
}

std::int64_t FakeRunClock::utc_now_ms() {
  std::lock_guard lock(mu_);
  return 1'770'000'000'000 + now_ms_;
}

bool FakeRunClock::sleep(CaptureControl& control, std::chrono::milliseconds duration) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(duration.count());
    // The duration is already recorded, so size() is the 1-based number of this sleep: the first
    // one looks up hook 1. A sleep that ends up cancelled still counts.
    auto h = hooks_.find(static_cast<int>(sleeps_.size()));
    if (h != hooks_.end()) hook = h->second;
  }
  // Runs before the cancel check, so a hook that requests a cancel makes this same sleep answer
  // false.
  if (hook) hook();
  {
    auto g = control.mutex.lock();
    if (g.poisoned() || control.cancel_requested) return false;
  }
  {
    std::lock_guard lock(mu_);
    // Negative durations add zero, so virtual time cannot run backwards, while sleeps_ keeps the
    // value as requested.
    now_ms_ += std::max<std::int64_t>(duration.count(), 0);
  }
  moved_.notify_all();
  return true;
}

void FakeRunClock::on_sleep(int k, std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hooks_[k] = std::move(hook);
}

void FakeRunClock::advance(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mu_);
    now_ms_ += std::max<std::int64_t>(by.count(), 0);
  }
  moved_.notify_all();
}

bool FakeRunClock::wait_until_ms(std::int64_t ms) const {
  std::unique_lock lock(mu_);
  return moved_.wait_for(lock, std::chrono::seconds(30), [&] { return now_ms_ >= ms; });
}

std::vector<std::int64_t> FakeRunClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

std::int64_t FakeRunClock::now_ms() const {
  std::lock_guard lock(mu_);
  return now_ms_;
}

// ---- RecordingSink --------------------------------------------------------------

CaptureProgress parse_progress(const std::string& payload_json) {
  const auto j = nlohmann::json::parse(payload_json);
  CaptureProgress p;
  p.taskId = j.at("taskId").get<std::int64_t>();
  p.frameCount = j.at("frameCount").get<std::int64_t>();
  p.lineCount = j.at("lineCount").get<std::int64_t>();
  p.dedupCount = j.at("dedupCount").get<std::int64_t>();
  p.status = j.at("status").get<std::string>();
  if (!j.at("message").is_null()) p.message = j.at("message").get<std::string>();
  return p;
}

Status RecordingSink::emit(std::string_view event, std::string payload_json) {
  std::function<void(const CaptureProgress&)> hook;
  CaptureProgress p;
  {
    std::lock_guard lock(mu_);
    // Failed calls are counted too: if call 2 fails, the next event is call 3 but becomes the
    // second one recorded.
    const int k = ++calls_;
    auto f = failures_.find(k);
    // Leaves before the hook lookup, so a hook set for the same k does not run.
    if (f != failures_.end()) return err(f->second);
    p = parse_progress(payload_json);
    names_.emplace_back(event);
    progress_.push_back(p);
    auto h = hooks_.find(k);
    if (h != hooks_.end()) hook = h->second;
  }
  cv_.notify_all();
  if (hook) hook(p);
  return {};
}

void RecordingSink::fail_emit(int k, std::string message) {
  std::lock_guard lock(mu_);
  failures_[k] = std::move(message);
}

void RecordingSink::on_emit(int k, std::function<void(const CaptureProgress&)> hook) {
  std::lock_guard lock(mu_);
  hooks_[k] = std::move(hook);
}

std::vector<CaptureProgress> RecordingSink::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

std::vector<std::string> RecordingSink::names() const {
  std::lock_guard lock(mu_);
  return names_;
}

bool RecordingSink::wait_for(const std::function<bool(const std::vector<CaptureProgress>&)>& done,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // `done` runs with mu_ held and must not call progress() or names(), which lock it again.
  return cv_.wait_for(lock, timeout, [&] { return done(progress_); });
}

bool RecordingSink::wait_for_status(const std::string& status, int occurrences) {
  return wait_for([&](const std::vector<CaptureProgress>& events) {
    int n = 0;
    for (const auto& e : events) n += e.status == status ? 1 : 0;
    return n >= occurrences;
  });
}

// ---- TempStore ------------------------------------------------------------------

TempStore::TempStore() {
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("lq-capture-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // The process id and counter separate live stores; this clears what an earlier process with the
  // same id may have left.
  std::filesystem::remove_all(dir_);
  auto s = open_store(dir_);
  if (!s) throw std::runtime_error("open_store: " + s.error());
  storage_ = std::move(s).value();
}

TempStore::~TempStore() {
  storage_.reset();
  std::error_code ec;
  // The error_code overload reports failure without throwing, which would end the program from a
  // destructor.
  std::filesystem::remove_all(dir_, ec);
}

Task TempStore::task(std::int64_t id) {
  auto t = get_task_row(*storage_, id);
  if (!t || !*t) throw std::runtime_error("no task row " + std::to_string(id));
  return **t;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(p));
  // A final newline adds no empty entry: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lq::testing
