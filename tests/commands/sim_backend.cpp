/*
 * Simulates a screen that shows a scrolling document, so capture code can run without a display or
 * OCR. The visible position is one pixel offset: wheel calls move it, capture draws the pattern at
 * that offset and stores the PNG with it, and recognition finds the same PNG again and computes
 * its lines from the stored offset, so a frame must be captured here before it can be recognized.
 * Most backend calls first pass through enter, which counts them and applies the hooks and
 * failures a test registered for a given call number. State that changes is guarded by mu_, also
 * in the const methods.
 */
#include <nlohmann/json.hpp>

#include "sim_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text/png.h"

namespace lq::sim {
namespace {

// The constructor's minimum sizes are built from these three lengths, so a change here also moves
// the smallest width and row height.
constexpr std::uint32_t kLeft = 8;    // left margin of every row, pixels
constexpr std::uint32_t kCell = 4;    // side of one pattern cell, pixels
constexpr std::uint32_t kInkTop = 4;  // first inked pixel row inside a document row
constexpr std::uint8_t kPaper = 240;
constexpr std::size_t kRecentFrames = 32;

// Deterministic: the same three numbers give the same value on each run, and unsigned arithmetic
// wraps by definition. Both lines_at and render_png rely on this to arrive at the same row length
// without sharing any data.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Filter hash of PNG bytes: length, a sample of bytes and the tail (which holds the
// CRC of the last data chunk). Lookups compare the whole bytes afterwards.
std::uint64_t sample_hash(const PngBytes& png) {
  std::uint64_t h = 1469598103934665603ull ^ png.size();
  auto add = [&](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  // For a 2000 byte PNG this takes bytes 0, 509, 1018 and 1527, then the tail loop takes 1936 to
  // 1999. A PNG under 64 bytes is hashed whole by the tail loop.
  for (std::size_t i = 0; i < png.size(); i += 509) add(png[i]);
  std::size_t tail = std::min<std::size_t>(png.size(), 64);
  for (std::size_t i = png.size() - tail; i < png.size(); ++i) add(png[i]);
  return h;
}

// The same number is used for counts_, hooks_ and failures_, which lets enter match a call to what
// was registered for it.
int op_index(Op op) { return static_cast<int>(op); }

}  // namespace

std::vector<std::string> numbered_rows(int n, const std::string& prefix) {
  std::vector<std::string> rows;
  // The max keeps a negative n from turning into a huge size when cast; zero or less gives an
  // empty list.
  rows.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 1; i <= n; ++i) {
    char buf[32];
    // Zero padding keeps the rows equally long up to 9999: row 7 gets 0007, while row 10000 takes
    // five digits.
    std::snprintf(buf, sizeof buf, "%04d", i);
    rows.push_back(prefix + buf + "行 示例消息");
  }
  return rows;
}

// Each message adds three rows: time, sender, reply. The lists cycle at different lengths so that
// texts recur in changing combinations, and whole messages recur too: message 12 equals message 0,
// since 12 % 6 and 12 % 4 are 0 and reply 12 % 5 = 2 is the same text as reply 0.
std::vector<std::string> conversation_rows(int messages) {
  const char* senders[] = {"林晓", "陈默", "周宁", "许安然"};
  const char* replies[] = {"好的", "收到", "好的", "明天见", "OK"};
  std::vector<std::string> rows;
  for (int i = 0; i < messages; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "10:%02d", (i % 6) * 10);
    rows.push_back(time);
    rows.push_back(senders[i % 4]);
    rows.push_back(replies[i % 5]);
  }
  return rows;
}

// Stands in for the text of a row the view cuts through. It depends only on the index, so a cut
// row reads the same in each frame; row 1 gives ms3n919gotn. As 7919 shares no factor with 1000,
// the numbers repeat only after 1000 rows.
std::string cut_row_reading(std::size_t index) { return "ms3n" + std::to_string(index * 7919 % 1000) + "gotn"; }

SimBackend::SimBackend(Config config) : config_(std::move(config)) {
  // These minimums (width 20, row height 12) leave room for one cell between the margins. Without
  // them the unsigned subtractions in lines_at and render_png could wrap to huge values.
  config_.width = std::max<std::uint32_t>(config_.width, kLeft * 2 + kCell);
  config_.viewport_height = std::max<std::uint32_t>(config_.viewport_height, 1);
  config_.row_height = std::max<std::uint32_t>(config_.row_height, kInkTop * 2 + kCell);
  // Must follow the clamping above, because max_offset depends on the viewport and row heights.
  offset_ = config_.start_at_bottom ? max_offset() : 0;
}

SimBackend::~SimBackend() = default;

// A second message for the same operation and call number replaces the first.
void SimBackend::fail_call(Op op, int k, std::string message) {
  std::lock_guard lock(mu_);
  failures_[{op_index(op), k}] = std::move(message);
}

// The hook runs before the operation does its work, so a hook on a capture that calls set_offset
// changes what that very capture shows.
void SimBackend::on_call(Op op, int k, std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hooks_[{op_index(op), k}] = std::move(hook);
}

// Unlike hooks and failures, changes for the same call add up and run in the order they were
// registered. The number k counts failed recognitions too.
void SimBackend::transform_recognition(int k, std::function<void(std::vector<RecognizedLine>&)> change) {
  std::lock_guard lock(mu_);
  transforms_[k].push_back(std::move(change));
}

void SimBackend::loading_on_recognition(int k) {
  // Puts the line's box from 14 to 4 pixels above the bottom edge: y 386 to 396 in a 400 pixel
  // viewport. No lock is taken here because transform_recognition takes mu_ itself.
  const double y = static_cast<double>(config_.viewport_height) - 14.0;
  transform_recognition(k, [y](std::vector<RecognizedLine>& lines) {
    lines.push_back(RecognizedLine{"正在加载…", LineBox{static_cast<double>(kLeft), y, 60.0, 10.0}, 0.99});
  });
}

// Affects only the lines present when the change runs: a loading line registered later for the
// same call keeps its 0.99.
void SimBackend::confidence_on_recognition(int k, double confidence) {
  transform_recognition(k, [confidence](std::vector<RecognizedLine>& lines) {
    for (auto& l : lines) l.confidence = confidence;
  });
}

void SimBackend::set_permissions(PermissionStatus status) {
  std::lock_guard lock(mu_);
  permissions_ = std::move(status);
}

void SimBackend::set_offset(std::int64_t offset) {
  std::lock_guard lock(mu_);
  offset_ = std::clamp<std::int64_t>(offset, 0, max_offset());
}

// Includes calls that were made to fail, as enter counts before it looks for a failure.
int SimBackend::calls(Op op) const {
  std::lock_guard lock(mu_);
  return counts_[op_index(op)];
}

std::vector<std::int64_t> SimBackend::wheel_calls() const {
  std::lock_guard lock(mu_);
  return wheel_;
}

std::vector<std::pair<double, double>> SimBackend::cursor_moves() const {
  std::lock_guard lock(mu_);
  return cursor_;
}

std::int64_t SimBackend::offset() const {
  std::lock_guard lock(mu_);
  return offset_;
}

std::int64_t SimBackend::document_height() const {
  // Widening to 64 bits before adding and multiplying keeps long documents from overflowing 32
  // bits.
  return static_cast<std::int64_t>(config_.top_padding) + config_.bottom_padding +
         static_cast<std::int64_t>(config_.rows.size()) * config_.row_height;
}

// Never negative, so the clamps on offset_ get a valid range; a document shorter than the viewport
// cannot scroll. It must not lock mu_, since set_offset and scroll_wheel call it while holding it.
std::int64_t SimBackend::max_offset() const {
  return std::max<std::int64_t>(0, document_height() - config_.viewport_height);
}

// With read_cut_rows set, this also returns the made-up readings of rows at the edges.
std::vector<std::string> SimBackend::rows_visible_at(std::int64_t offset) const {
  std::vector<std::string> out;
  for (const auto& l : lines_at(offset)) out.push_back(l.text);
  return out;
}

std::vector<RecognizedLine> SimBackend::lines_at(std::int64_t offset) const {
  std::vector<RecognizedLine> lines;
  const std::int64_t rh = config_.row_height;
  const std::int64_t vh = config_.viewport_height;
  // A row is between half and all of the available cells long. At width 400 that is (400 - 16) / 4
  // = 96 cells, so lengths run from 48 to 96.
  const std::uint32_t max_cells = (config_.width - 2 * kLeft) / kCell;
  for (std::size_t i = 0; i < config_.rows.size(); ++i) {
    const std::int64_t top = config_.top_padding + static_cast<std::int64_t>(i) * rh;
    const std::uint32_t len =
        max_cells / 2 + mix(static_cast<std::uint32_t>(i), 0, 0) % (max_cells - max_cells / 2 + 1);
    const double ink_top = static_cast<double>(top - offset + kInkTop);
    const double ink_bottom = ink_top + static_cast<double>(rh - 2 * kInkTop);
    // Only a row whose full height, blank margins included, lies in the view is read with its real
    // text.
    if (top < offset || top + rh > offset + vh) {
      if (!config_.read_cut_rows) continue;
      const double seen_top = std::max(ink_top, 0.0), seen_bottom = std::min(ink_bottom, static_cast<double>(vh));
      // A cut row is left out when under 4 pixels of its ink show, or when only its blank margin
      // is cut. With 20 pixel rows at offset 10, row 0 has ink from -6 to 6, so it is reported at
      // y 0 with height 6; at offset 3 its ink spans 1 to 13, all visible, and it is skipped.
      if (seen_bottom - seen_top < 4 || (ink_top >= 0 && ink_bottom <= static_cast<double>(vh))) continue;
      lines.push_back(RecognizedLine{
          cut_row_reading(i),
          LineBox{static_cast<double>(kLeft), seen_top, static_cast<double>(len * kCell), seen_bottom - seen_top},
          config_.confidence});
      continue;
    }
    lines.push_back(RecognizedLine{
        config_.rows[i],
        LineBox{static_cast<double>(kLeft), ink_top, static_cast<double>(len * kCell), ink_bottom - ink_top},
        config_.confidence});
  }
  return lines;
}

PngBytes SimBackend::render_png(std::int64_t offset) const {
  const std::uint32_t w = config_.width;
  const std::uint32_t h = config_.viewport_height;
  const std::int64_t rh = config_.row_height;
  const std::uint32_t max_cells = (w - 2 * kLeft) / kCell;
  const std::uint32_t ink_rows = static_cast<std::uint32_t>(rh) - 2 * kInkTop;
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(static_cast<std::size_t>(w) * h * 4, kPaper);
  std::vector<std::uint8_t> grey(w);
  for (std::uint32_t fy = 0; fy < h; ++fy) {
    std::fill(grey.begin(), grey.end(), kPaper);
    // Position within the rows: negative in the top padding and past the last row in the bottom
    // padding, both of which stay blank paper.
    const std::int64_t y = offset + fy - config_.top_padding;
    if (y >= 0 && y < static_cast<std::int64_t>(config_.rows.size()) * rh) {
      auto row = static_cast<std::uint32_t>(y / rh);
      // Rows a multiple of the period apart are drawn with identical pixels, while lines_at still
      // reports each row's own text.
      if (config_.drawing_period > 0) row %= config_.drawing_period;
      const auto py = static_cast<std::uint32_t>(y % rh);
      if (py >= kInkTop && py < kInkTop + ink_rows) {
        const std::uint32_t cy = (py - kInkTop) / kCell;
        // The same formula as in lines_at, so without a drawing period the ink is as wide as the
        // reported box.
        const std::uint32_t len = max_cells / 2 + mix(row, 0, 0) % (max_cells - max_cells / 2 + 1);
        for (std::uint32_t cx = 0; cx < len; ++cx) {
          const std::uint32_t bits = mix(row + 1, cx + 1, cy + 1);
          if ((bits & 3u) == 0) continue;  // three cells in four are inked
          // Ink lies between 30 and 119, well below the paper's 240.
          const auto ink = static_cast<std::uint8_t>(30 + (bits >> 8) % 90);
          std::memset(grey.data() + kLeft + cx * kCell, ink, kCell);
        }
      }
    }
    std::uint8_t* out = img.pixels.data() + static_cast<std::size_t>(fy) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      out[x * 4] = grey[x];
      out[x * 4 + 1] = grey[x];
      out[x * 4 + 2] = grey[x];
      out[x * 4 + 3] = 255;
    }
  }
  auto png = encode_png_rgba(img, 1);
  // An encoding failure becomes an empty PNG, which capture_region turns into an error.
  return png ? std::move(png).value() : PngBytes{};
}

// Counts the call, then runs its hook, then returns its failure if there is one, so a call with
// both gets both. Counts only rise, so an entry applies to one call at most.
std::optional<std::string> SimBackend::enter(Op op, int* call_no) const {
  std::function<void()> hook;
  std::optional<std::string> failure;
  int k = 0;
  {
    std::lock_guard lock(mu_);
    k = ++counts_[op_index(op)];
    auto h = hooks_.find({op_index(op), k});
    if (h != hooks_.end()) hook = h->second;
    auto f = failures_.find({op_index(op), k});
    if (f != failures_.end()) failure = f->second;
  }
  if (call_no != nullptr) *call_no = k;
  // Runs after mu_ is released, on a copy, because hooks may call methods of this object that lock
  // mu_ themselves.
  if (hook) hook();
  return failure;
}

// The return type has no room for an error, so a failure registered for this operation is dropped;
// the call is still counted and its hook still runs.
nlohmann::json SimBackend::ping() const {
  (void)enter(Op::Ping);
  return nlohmann::json{{"ok", true}, {"platform", "sim"}};
}

Result<PermissionStatus> SimBackend::permission_status() const {
  if (auto f = enter(Op::PermissionStatus)) return err(*f);
  std::lock_guard lock(mu_);
  return permissions_;
}

Result<PermissionStatus> SimBackend::refresh_permission_status() const {
  if (auto f = enter(Op::RefreshPermissionStatus)) return err(*f);
  std::lock_guard lock(mu_);
  return permissions_;
}

nlohmann::json SimBackend::request_permission(const std::string& kind) const {
  (void)enter(Op::RequestPermission);
  return nlohmann::json{{"kind", kind}, {"granted", true}};
}

nlohmann::json SimBackend::refresh_and_request_permission(const std::string& kind) const {
  (void)enter(Op::RefreshAndRequestPermission);
  return nlohmann::json{{"kind", kind}, {"granted", true}};
}

NativeDiagnostics SimBackend::diagnostics(const std::filesystem::path& app_data_dir) const {
  (void)enter(Op::Diagnostics);
  return NativeDiagnostics{"sim", app_data_dir.string(), 1, {DiagnosticCheck{"sim", "ok", "simulated"}}};
}

Result<std::vector<DisplayInfo>> SimBackend::list_displays() const {
  if (auto f = enter(Op::ListDisplays)) return err(*f);
  return std::vector<DisplayInfo>{DisplayInfo{"monitor-1", 1.0, Region{0, 0, 1920, 1080, "monitor-1"}, true}};
}

// The region is ignored: a frame has the configured size. The offset is read once, after the hook,
// and drawing happens without the lock, so a scroll from another thread cannot separate the
// picture from the offset stored with it.
Result<PngBytes> SimBackend::capture_region(const Region&) const {
  if (auto f = enter(Op::CaptureRegion)) return err(*f);
  std::int64_t offset = 0;
  {
    std::lock_guard lock(mu_);
    offset = offset_;
    if (config_.cache_frames) {
      auto c = cache_.find(offset);
      if (c != cache_.end()) return c->second.png;
    }
  }
  PngBytes png = render_png(offset);
  if (png.empty()) return err("sim: could not encode the frame");
  std::lock_guard lock(mu_);
  Frame frame{sample_hash(png), png, offset};
  if (config_.cache_frames) {
    cache_.emplace(offset, frame);
  } else {
    recent_.push_back(std::move(frame));
    // Without the cache, only the newest 32 frames can still be recognized; the 33rd capture drops
    // the first.
    if (recent_.size() > kRecentFrames) recent_.pop_front();
  }
  return png;
}

Result<std::vector<RecognizedLine>> SimBackend::recognize_png(const PngBytes& png) const {
  int k = 0;
  if (auto f = enter(Op::RecognizePng, &k)) return err(*f);
  std::optional<std::int64_t> offset;
  std::vector<std::function<void(std::vector<RecognizedLine>&)>> changes;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t h = sample_hash(png);
    auto same = [&](const Frame& f) { return f.hash == h && f.png == png; };
    // Newest first: when repeated drawing makes frames at different offsets identical, the latest
    // capture decides which lines are read.
    for (auto it = recent_.rbegin(); it != recent_.rend() && !offset; ++it) {
      if (same(*it)) offset = it->offset;
    }
    for (auto it = cache_.begin(); it != cache_.end() && !offset; ++it) {
      if (same(it->second)) offset = it->second.offset;
    }
    auto t = transforms_.find(k);
    if (t != transforms_.end()) changes = t->second;
  }
  if (!offset) return err("sim: the PNG was not captured by this backend");
  auto lines = lines_at(*offset);
  // Applied outside the lock and to a fresh list, so a change affects this one result and not
  // later readings of the same frame.
  for (auto& change : changes) change(lines);
  return lines;
}

Status SimBackend::move_cursor(double x, double y) const {
  if (auto f = enter(Op::MoveCursor)) return err(*f);
  std::lock_guard lock(mu_);
  cursor_.emplace_back(x, y);
  pointer_.x = x;
  pointer_.y = y;
  return {};
}

Result<PointerState> SimBackend::pointer_state() const {
  if (auto f = enter(Op::PointerState)) return err(*f);
  std::lock_guard lock(mu_);
  return pointer_;
}

// Moves the pointer without an entry in cursor_moves, as if the user had moved it.
void SimBackend::set_pointer(double x, double y) {
  std::lock_guard lock(mu_);
  pointer_.x = x;
  pointer_.y = y;
}

void SimBackend::set_pointer_held(bool held) {
  std::lock_guard lock(mu_);
  pointer_.held = held;
}

std::vector<std::int64_t> SimBackend::stray_wheel_calls() const {
  std::lock_guard lock(mu_);
  return stray_wheel_;
}

Status SimBackend::scroll_wheel(std::int64_t notches) const {
  if (auto f = enter(Op::ScrollWheel)) return err(*f);
  std::lock_guard lock(mu_);
  // Logged before the pointer check, so wheel_calls includes stray notches too; a call made to
  // fail has already returned and is in neither list.
  wheel_.push_back(notches);
  // With a screen area set, the wheel reaches the document only while the pointer is inside it and
  // not held. The right and bottom edges are exclusive: x 100 with width 50 accepts 100 up to, but
  // not including, 150.
  if (const auto& a = config_.screen_area;
      a && (pointer_.held || !(pointer_.x >= a->x && pointer_.x < a->x + a->width && pointer_.y >= a->y &&
                               pointer_.y < a->y + a->height))) {
    stray_wheel_.push_back(notches);
    return {};
  }
  // A positive count turns the wheel away from the user: the content moves down and
  // earlier parts of the document come into view.
  offset_ = std::clamp<std::int64_t>(offset_ - notches * config_.pixels_per_notch, 0, max_offset());
  return {};
}

Status SimBackend::shutdown() const {
  if (auto f = enter(Op::Shutdown)) return err(*f);
  return {};
}

void SimBackend::set_desktop(Desktop desktop) {
  std::lock_guard lock(mu_);
  desktop_ = desktop;
}

int SimBackend::run_claims_held() const {
  std::lock_guard lock(mu_);
  return claimed_ ? 1 : 0;
}

// This and the other desktop queries below bypass enter, so they are not counted and cannot be
// given hooks or failures.
Result<std::uint64_t> SimBackend::window_under(const Region&) const {
  std::lock_guard lock(mu_);
  return desktop_.under;
}

Result<bool> SimBackend::window_still_there(std::uint64_t window) const {
  std::lock_guard lock(mu_);
  // Only the window set as under can be gone; any other number is reported as still there.
  return window != desktop_.under || desktop_.under_there;
}

Result<bool> SimBackend::other_instance_over(const Region&, std::uint64_t) const {
  std::lock_guard lock(mu_);
  // Each look uses one up: a setting of 2 answers true, true, then false.
  if (desktop_.other_instance_looks <= 0) return false;
  --desktop_.other_instance_looks;
  return true;
}

SimBackend::Desktop SimBackend::desktop() const {
  std::lock_guard lock(mu_);
  return desktop_;
}

// The claim is a flag, not a count: claiming again while it is held also succeeds, and a single
// release clears it.
Result<bool> SimBackend::claim_run() const {
  std::lock_guard lock(mu_);
  if (desktop_.claimed_elsewhere) return false;
  claimed_ = true;
  return true;
}

void SimBackend::release_run_claim() const {
  std::lock_guard lock(mu_);
  claimed_ = false;
}

}  // namespace lq::sim
