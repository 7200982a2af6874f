// A simulated platform for tests of the capture engine and the commands.
//
// It shows a tall document of text rows through a fixed viewport. Every row is drawn
// into real RGBA pixels (a pattern of dark cells unique to the row on a light
// background), so frames taken at different scroll positions differ and frames taken
// at the same position are identical, and calibration can measure the movement.
// The wheel moves the viewport by `pixels_per_notch` per notch, clamped at both ends
// of the document, so once the end is reached every further frame is the same.
// Recognition answers the rows lying wholly inside the frame, with boxes relative to
// the frame's top-left corner and a chosen confidence.
//
// Faults and races are scripted per operation and per call number (1-based, counted
// over the backend's life): a failing call, a hook run on the calling thread just
// before a call does its work, and a transform of the lines a recognition answers.
//
//   sim::SimBackend sim(sim::SimBackend::Config{.rows = sim::numbered_rows(200)});
//   sim.fail_call(sim::Op::RecognizePng, 5, "OCR broke");
//   sim.on_call(sim::Op::ScrollWheel, 3, [&] { cancel_capture_run(*control); });
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/native_backend.h"

namespace lq::sim {

enum class Op {
  Ping,
  PermissionStatus,
  RefreshPermissionStatus,
  RequestPermission,
  RefreshAndRequestPermission,
  Diagnostics,
  ListDisplays,
  CaptureRegion,
  RecognizePng,
  MoveCursor,
  ScrollWheel,
  Shutdown,
  PointerState,
};
inline constexpr int kOpCount = 13;

// "第0001行 示例消息" ... : `n` rows whose de-duplication keys all differ.
std::vector<std::string> numbered_rows(int n, const std::string& prefix = "第");

// `messages` messages of a chat, three rows each (a time, a sender, a reply), whose
// times, senders and replies repeat: most rows have the text of an earlier one.
std::vector<std::string> conversation_rows(int messages);

// What the simulated OCR reads for the part of row `index` that the frame's edge leaves.
std::string cut_row_reading(std::size_t index);

class SimBackend : public NativeBackend {
 public:
  struct Config {
    std::vector<std::string> rows;
    std::uint32_t width = 160;            // frame width in pixels
    std::uint32_t viewport_height = 600;  // frame height in pixels
    std::uint32_t row_height = 24;        // pixel rows per document row
    std::uint32_t top_padding = 12;       // blank document pixels above the first row
    std::uint32_t bottom_padding = 12;    // and below the last one
    std::int64_t pixels_per_notch = 40;   // content movement per wheel notch
    bool start_at_bottom = false;         // initial viewport at the end of the document
    // Rows drawn alike: row i looks like row i mod `drawing_period` (a conversation
    // that repeats itself); 0 draws every row its own way. Recognition still answers
    // each row's own text.
    std::uint32_t drawing_period = 0;
    double confidence = 0.95;  // confidence of every recognised line
    // Rows the frame's edge cuts through (four pixel rows or more in view) are answered
    // too, as OCR reads them: junk text in a box that ends at the edge.
    bool read_cut_rows = false;
    // Keeps the PNG of every viewport position, so repeated captures of a position
    // cost a lookup (benchmarks).
    bool cache_frames = false;
    // Where the view lies on the screen. When set, the wheel scrolls it only while the
    // pointer is inside and no grab holds the pointer; other turns go elsewhere
    // (stray_wheel_calls). Unset, every turn reaches the view.
    std::optional<Region> screen_area;
  };

  explicit SimBackend(Config config);
  ~SimBackend() override;

  // --- scripting (call before the run, or from hooks) ---
  // The k-th call of `op` fails with `message` (an operation without an error result
  // ignores it).
  void fail_call(Op op, int k, std::string message);
  // Runs `hook` on the calling thread just before the k-th call of `op` does its work.
  // The backend's own lock is not held, so the hook may call back into the backend.
  void on_call(Op op, int k, std::function<void()> hook);
  // Changes the lines that the k-th recognition answers.
  void transform_recognition(int k, std::function<void(std::vector<RecognizedLine>&)> change);
  // The k-th recognition also answers a line with a loading word below the rows.
  void loading_on_recognition(int k);
  // Every line of the k-th recognition gets this confidence.
  void confidence_on_recognition(int k, double confidence);
  void set_permissions(PermissionStatus status);
  // Moves the viewport to an absolute pixel offset (clamped).
  void set_offset(std::int64_t offset);
  // The person moves the pointer, or a grab (a menu) takes it or lets it go.
  void set_pointer(double x, double y);
  void set_pointer_held(bool held);

  // The desktop around the view, as the platform would report it: the window under the
  // region (0: none), whether it is still there, for how many more looks another
  // instance's window covers the region, and whether another process holds the run claim.
  struct Desktop {
    std::uint64_t under = 0;
    bool under_there = true;
    int other_instance_looks = 0;
    bool claimed_elsewhere = false;
  };
  void set_desktop(Desktop desktop);

  // --- inspection ---
  int calls(Op op) const;
  std::vector<std::int64_t> wheel_calls() const;  // notches of each call
  std::vector<std::pair<double, double>> cursor_moves() const;
  std::vector<std::int64_t> stray_wheel_calls() const;  // turns that missed the view
  std::int64_t offset() const;                          // viewport top, pixels
  int run_claims_held() const;                          // claims taken and not released
  Desktop desktop() const;
  std::int64_t max_offset() const;
  const Config& config() const { return config_; }
  // The rows wholly visible at a viewport offset, top first.
  std::vector<std::string> rows_visible_at(std::int64_t offset) const;
  // The frame at `offset`, as PNG bytes (no call is counted).
  PngBytes render_png(std::int64_t offset) const;

  // --- NativeBackend ---
  nlohmann::json ping() const override;
  Result<PermissionStatus> permission_status() const override;
  Result<PermissionStatus> refresh_permission_status() const override;
  nlohmann::json request_permission(const std::string& kind) const override;
  nlohmann::json refresh_and_request_permission(const std::string& kind) const override;
  NativeDiagnostics diagnostics(const std::filesystem::path& app_data_dir) const override;
  Result<std::vector<DisplayInfo>> list_displays() const override;
  Result<PngBytes> capture_region(const Region& region) const override;
  Result<std::vector<RecognizedLine>> recognize_png(const PngBytes& png) const override;
  Status move_cursor(double x, double y) const override;
  Status scroll_wheel(std::int64_t notches) const override;
  Result<PointerState> pointer_state() const override;
  Status shutdown() const override;
  Result<std::uint64_t> window_under(const Region& region) const override;
  Result<bool> window_still_there(std::uint64_t window) const override;
  Result<bool> other_instance_over(const Region& region, std::uint64_t under) const override;
  Result<bool> claim_run() const override;
  void release_run_claim() const override;

 private:
  struct Frame {
    std::uint64_t hash;
    PngBytes png;
    std::int64_t offset;
  };

  // Counts the call, runs its hook and answers the scripted failure, if any.
  std::optional<std::string> enter(Op op, int* call_no = nullptr) const;
  std::int64_t document_height() const;
  std::vector<RecognizedLine> lines_at(std::int64_t offset) const;

  Config config_;
  mutable std::mutex mu_;
  mutable int counts_[kOpCount] = {};
  std::map<std::pair<int, int>, std::string> failures_;
  std::map<std::pair<int, int>, std::function<void()>> hooks_;
  std::map<int, std::vector<std::function<void(std::vector<RecognizedLine>&)>>> transforms_;
  PermissionStatus permissions_{"granted", "granted"};
  mutable std::int64_t offset_ = 0;
  mutable std::vector<std::int64_t> wheel_;
  mutable std::vector<std::pair<double, double>> cursor_;
  mutable PointerState pointer_;
  mutable std::vector<std::int64_t> stray_wheel_;
  mutable Desktop desktop_;
  mutable bool claimed_ = false;
  // The last frames handed out by capture_region, for recognition to look up, and
  // with `cache_frames` every frame ever made.
  mutable std::deque<Frame> recent_;
  mutable std::map<std::int64_t, Frame> cache_;
};

}  // namespace lq::sim
