// Whole capture runs of the engine with the X11 backend against a real scrolling GTK
// window on a private X server: the TXT output must hold the window's lines, each
// once and in order, also where the window repeats the same lines (a chat's senders
// and short replies). Each wheel call waits for the window's repaint, so a busy
// machine slows the run down but does not change what it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_fixture.h"
#include "char_error_rate.h"
#include "commands/capture_engine.h"
#include "native/linux/linux_backend.h"
#include "scroll_window_process.h"
#include "storage/storage.h"
#include "text/unicode.h"

namespace lq {
namespace {

using testing::char_error_rate;
using testing::RecordingSink;
using testing::ScrollWindow;
using testing::TempStore;

// Forty distinct lines, mixed Chinese and English.
const std::vector<std::string> kWindowLines = {
    "早上好，今天的例会改到下午三点", "Please review the budget draft before noon",
    "我已经把会议纪要发到群里了",     "The new office opens next Monday",
    "周五晚上一起去吃火锅吧",         "Remember to bring your laptop charger",
    "这个版本修复了登录页面的问题",   "Our flight leaves at seven in the morning",
    "请把最新的设计稿发给我",         "The printer on the third floor is broken",
    "明天上午九点在大厅集合",         "Thanks for sending the quarterly report",
    "客户希望下周三之前收到报价",     "Let us move the demo to Thursday",
    "图书馆周末开放到晚上八点",       "Can you check the test results again",
    "我们需要再招两名前端工程师",     "The weather will be sunny and warm",
    "新的停车规定从下个月开始执行",   "Send me the slides when you are ready",
    "这份合同还需要法务部门审核",     "Dinner is booked for six people",
    "请在系统里提交你的请假申请",     "The train was late by twenty minutes",
    "仓库里的样品已经全部寄出",       "We should update the user guide soon",
    "下午的培训改在二号会议室",       "My phone battery died during the call",
    "这家咖啡店的蛋糕非常好吃",       "Please water the plants while I am away",
    "年度总结报告下周一截止",         "The server upgrade finished last night",
    "他们正在讨论新产品的名字",       "Keep the receipts for your travel costs",
    "公司年会定在十二月中旬举行",     "The package should arrive by Friday",
    "孩子们在公园里放风筝",           "Let me know if the link does not work",
    "谢谢大家这一年的辛苦付出",       "See you all at the party tonight",
};

// A conversation whose senders and replies recur: the same name on many lines, "好的"
// on four lines in a row, and messages that say the same thing again.
const std::vector<std::string> kRepeatingLines = {
    "林晓",
    "好的",
    "陈默",
    "明天上午九点在大厅集合",
    "林晓",
    "好的",
    "周宁",
    "收到",
    "林晓",
    "好的",
    "好的",
    "好的",
    "好的",
    "陈默",
    "请把最新的设计稿发给我",
    "周宁",
    "收到",
    "林晓",
    "好的",
    "陈默",
    "明天上午九点在大厅集合",
    "周宁",
    "收到",
    "林晓",
    "谢谢大家这一年的辛苦付出",
    "陈默",
    "好的",
    "周宁",
    "收到",
    "林晓",
    "好的",
    "陈默",
    "See you all at the party tonight",
    "周宁",
    "收到",
    "林晓",
    "好的",
    "陈默",
    "好的",
    "周宁",
};

// A chat as chat clients draw it (time, sender in a right-aligned column, text): four
// senders, short replies that recur, "好的" four times in a row within one second, and
// long messages that wrap.
const std::vector<std::string> kChatMessages = {
    "04:41:02|DaLiu|早上好，今天的例会改到下午三点",
    "04:41:09|林晓|好的",
    "04:41:15|ChenMo|OK",
    "04:41:22|DaLiu|监控我这边开着",
    "04:41:30|周宁|收到",
    "04:42:01|ChenMo|"
    "我已经把会议纪要发到群里了，请大家在下班之前看一下，有问题的地方直接在文档里批注，明天上午我们再一起过一遍",
    "04:42:17|林晓|好的",
    "04:42:17|林晓|好的",
    "04:42:17|林晓|好的",
    "04:42:17|林晓|好的",
    "04:42:40|DaLiu|OK",
    "04:43:05|周宁|Please review the budget draft before noon, the numbers for the second quarter changed again",
    "04:43:12|ChenMo|收到",
    "04:43:20|DaLiu|监控我这边开着",
    "04:44:02|林晓|周五晚上一起去吃火锅吧",
    "04:44:10|周宁|好的",
    "04:44:31|ChenMo|OK",
    "04:45:00|DaLiu|这个版本修复了登录页面的问题，也顺便把导出文件名里的日期格式统一成了年月日，测试环境已经更新",
    "04:45:18|林晓|收到",
    "04:45:18|周宁|收到",
    "04:46:07|ChenMo|The printer on the third floor is broken",
    "04:46:30|DaLiu|好的",
    "04:47:02|周宁|明天上午九点在大厅集合",
    "04:47:09|林晓|OK",
    "04:47:15|ChenMo|客户希望下周三之前收到报价，我们需要先把成本表确认下来，再请财务那边核对一次税率",
    "04:48:00|DaLiu|监控我这边开着",
    "04:48:22|周宁|好的",
    "04:48:40|林晓|谢谢大家这一年的辛苦付出",
    "04:49:05|ChenMo|See you all at the party tonight",
    "04:49:30|DaLiu|OK",
    "04:50:02|周宁|监控我这边开着",
    "04:50:11|ChenMo|年度总结报告下周一截止，请各组在周五之前把本组的部分发给我，格式参考去年的模板",
    "04:50:40|DaLiu|OK",
    "04:50:40|DaLiu|OK",
    "04:50:40|DaLiu|OK",
    "04:50:40|DaLiu|OK",
    "04:50:40|DaLiu|OK",
    "04:51:03|林晓|收到",
    "04:51:20|周宁|The server upgrade finished last night",
    "04:51:44|ChenMo|好的",
    "04:52:05|DaLiu|监控我这边开着",
    "04:52:31|林晓|下午的培训改在二号会议室",
    "04:53:00|周宁|收到",
    "04:53:00|周宁|收到",
    "04:53:00|周宁|收到",
    "04:53:18|ChenMo|Keep the receipts for your travel costs and send them to finance before the end of the month",
    "04:53:40|DaLiu|好的",
    "04:54:08|DaLiu|OK",
    "04:54:08|DaLiu|OK",
    "04:54:08|DaLiu|OK",
    "04:54:08|DaLiu|OK",
    "04:54:30|林晓|公司年会定在十二月中旬举行",
    "04:55:02|周宁|好的",
    "04:55:02|林晓|好的",
    "04:55:15|ChenMo|OK",
};

// Waits until two captures in a row agree (the window has finished redrawing).
void wait_settled(const NativeBackend& backend, const Region& r) {
  auto last = backend.capture_region(r);
  for (int i = 0; i < 100 && last.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    auto now = backend.capture_region(r);
    if (now.ok() && *now == *last) return;
    last = std::move(now);
  }
}

// The X11 backend, whose wheel calls return once the window has repainted after them:
// the region changed and then held still (at the end of the content the view does not
// change, and the wait gives up after two seconds).
class RepaintWaitingBackend final : public NativeBackend {
 public:
  RepaintWaitingBackend(NativeBackendPtr inner, const Region& region) : inner_(std::move(inner)), region_(region) {}

  nlohmann::json ping() const override { return inner_->ping(); }
  Result<PermissionStatus> permission_status() const override { return inner_->permission_status(); }
  Result<PermissionStatus> refresh_permission_status() const override { return inner_->refresh_permission_status(); }
  nlohmann::json request_permission(const std::string& k) const override { return inner_->request_permission(k); }
  nlohmann::json refresh_and_request_permission(const std::string& k) const override {
    return inner_->refresh_and_request_permission(k);
  }
  NativeDiagnostics diagnostics(const std::filesystem::path& d) const override { return inner_->diagnostics(d); }
  Result<std::vector<DisplayInfo>> list_displays() const override { return inner_->list_displays(); }
  Result<PngBytes> capture_region(const Region& r) const override { return inner_->capture_region(r); }
  Result<std::vector<RecognizedLine>> recognize_png(const PngBytes& png) const override {
    return inner_->recognize_png(png);
  }
  Status move_cursor(double x, double y) const override { return inner_->move_cursor(x, y); }
  Result<PointerState> pointer_state() const override { return inner_->pointer_state(); }
  Status scroll_wheel(std::int64_t notches) const override {
    auto before = inner_->capture_region(region_);
    if (auto s = inner_->scroll_wheel(notches); !s) return s;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (before.ok() && std::chrono::steady_clock::now() < give_up) {
      auto now = inner_->capture_region(region_);
      if (now.ok() && *now != *before) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    wait_settled(*inner_, region_);
    return {};
  }

 private:
  NativeBackendPtr inner_;
  Region region_;
};

// The index of the window line `got` reads as (the closest one within the error
// rate), or -1.
int window_line_of(const std::string& got, double max_cer) {
  int best = -1;
  double best_cer = max_cer;
  for (std::size_t i = 0; i < kWindowLines.size(); ++i) {
    const double c = char_error_rate(kWindowLines[i], got);
    if (c <= best_cer) {
      best = static_cast<int>(i);
      best_cer = c;
    }
  }
  return best;
}

// The texts of the frames JSON whose box touches the top or bottom edge of its frame:
// lines the view cut through, which OCR reads as garbage or a near copy.
std::set<std::string> edge_texts(const std::filesystem::path& json_path, double frame_height) {
  std::set<std::string> edge;
  const auto doc = nlohmann::json::parse(testing::read_file(json_path));
  for (const auto& frame : doc.at("frames")) {
    for (const auto& line : frame.at("lines")) {
      const auto& box = line.at("bbox");
      const double y = box.at("y").get<double>(), h = box.at("h").get<double>();
      if (y <= 1.0 || y + h >= frame_height - 1.0) {
        edge.insert(std::string(trim_unicode_space(line.at("text").get<std::string>())));
      }
    }
  }
  return edge;
}

class RealWindowCapture : public ::testing::Test {
 protected:
  void SetUp() override { open_window(kWindowLines); }

  void open_window(const std::vector<std::string>& lines, bool chat = false) {
    const auto file = store_.dir() / "window-lines.txt";
    {
      std::ofstream out(file, std::ios::binary);
      for (const auto& l : lines) out << l << '\n';
    }
    // A chat's rows about 26 pixels apart, as chat clients draw them.
    std::vector<std::string> args{"--geometry",       "700x400+200+150", "--font-px",
                                  chat ? "17" : "22", "--lines-file",    file.string()};
    if (chat) args.push_back("--chat");
    window_ = std::make_unique<ScrollWindow>(args);
    ASSERT_TRUE(window_->wait_ready(area_));
    backend_ = std::make_shared<RepaintWaitingBackend>(make_linux_backend(LinuxBackendOptions{}), area_);
    if (preset_id_ != 0) return;
    // Each wheel call waits for the repaint itself; no render delay on top.
    PresetInput preset{"真实窗口", 40, 0, 15, 0.5, 5, 1};
    auto saved = save_preset_row(store_.store(), preset);
    ASSERT_TRUE(saved.ok()) << saved.error();
    preset_id_ = saved->id;
  }

  CaptureOptions options(std::string direction, std::optional<std::int64_t> scroll_units) const {
    CaptureOptions o;
    o.region = area_;
    o.direction = std::move(direction);
    o.presetId = preset_id_;
    o.maxFrames = 20;
    o.scrollUnits = scroll_units;
    return o;
  }

  // Runs the engine to its end and checks the output against the window's lines.
  void run_and_compare(const CaptureOptions& o) {
    CaptureControl control;
    RecordingSink sink;
    const auto started = std::chrono::steady_clock::now();
    auto run = start_capture_run(control, sink, store_.store(), *backend_, o);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(run.ok()) << run.error();

    const auto events = sink.progress();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().status, "completed") << events.back().message.value_or("");
    const Task task = store_.task(run->task_id);
    EXPECT_EQ(task.status, "completed");

    const auto got = testing::read_lines(run->txt_path);
    EXPECT_EQ(task.lineCount, static_cast<std::int64_t>(got.size()));
    std::printf("%s: %lld frames, %zu lines, %lld duplicates dropped, %.1f s\n", o.direction.c_str(),
                static_cast<long long>(events.back().frameCount), got.size(),
                static_cast<long long>(events.back().dedupCount), seconds);
    // More than one view's worth: the run really scrolled.
    EXPECT_GT(events.back().frameCount, 2);

    // A line read in full is one of the window's, never a second reading of one, and in
    // the window's order. A line the view cut through may be either; it is only shown.
    auto json_path = run->txt_path;
    const auto edge = edge_texts(json_path.replace_extension("json"), area_.height);
    std::vector<int> read_in_full(kWindowLines.size(), 0), read_at_all(kWindowLines.size(), 0);
    int previous = -1;
    for (std::size_t k = 0; k < got.size(); ++k) {
      const int from = window_line_of(got[k], 0.15);
      if (from >= 0) ++read_at_all[std::size_t(from)];
      if (edge.count(got[k]) != 0) {
        std::printf("  cut line %zu: %s\n", k + 1, got[k].c_str());
        continue;
      }
      if (from < 0) {
        ADD_FAILURE() << "TXT line " << k + 1 << " is none of the window's: " << got[k];
        continue;
      }
      ++read_in_full[std::size_t(from)];
      EXPECT_GT(from, previous) << "out of order at TXT line " << k + 1 << ": " << got[k];
      previous = from;
    }
    for (std::size_t i = 0; i < kWindowLines.size(); ++i) {
      EXPECT_GE(read_at_all[i], 1) << "missing window line " << i + 1 << ": " << kWindowLines[i];
      EXPECT_LE(read_in_full[i], 1) << "window line " << i + 1 << " twice: " << kWindowLines[i];
    }
  }

  // Runs the engine to its end: the TXT's lines (none when the run failed), checked
  // against the task row and the last event.
  std::vector<std::string> run_to_end(const CaptureOptions& o) {
    CaptureControl control;
    RecordingSink sink;
    auto run = start_capture_run(control, sink, store_.store(), *backend_, o);
    if (!run.ok()) {
      ADD_FAILURE() << run.error();
      return {};
    }
    EXPECT_EQ(sink.progress().back().status, "completed");
    auto got = testing::read_lines(run->txt_path);
    EXPECT_EQ(store_.task(run->task_id).lineCount, static_cast<std::int64_t>(got.size()));
    std::printf("%s: %lld frames, %zu lines, %lld duplicates dropped\n", o.direction.c_str(),
                static_cast<long long>(sink.progress().back().frameCount), got.size(),
                static_cast<long long>(sink.progress().back().dedupCount));
    EXPECT_GT(sink.progress().back().frameCount, 2);
    return got;
  }

  // Runs the engine to its end on the repeating window: the TXT holds its lines one for
  // one, each read within a small error rate.
  void run_and_compare_lines(const CaptureOptions& o, const std::vector<std::string>& lines) {
    const auto got = run_to_end(o);
    std::string all;
    for (const auto& g : got) all += g + "\n";
    ASSERT_EQ(got.size(), lines.size()) << all;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_LE(char_error_rate(lines[k], got[k]), 0.34) << "line " << k + 1 << ": " << got[k] << " for " << lines[k];
    }
  }

  // Runs the engine to its end with the default preset on the chat: every message once,
  // in order, with its time, sender and text; a message that wraps takes the rows of
  // its lines.
  void run_and_compare_chat(const CaptureOptions& o) {
    const auto got = run_to_end(o);
    std::string all;
    for (const auto& g : got) all += g + "\n";
    std::size_t at = 0;
    for (std::size_t m = 0; m < kChatMessages.size(); ++m) {
      const std::string& message = kChatMessages[m];
      const auto a = message.find('|'), b = message.find('|', a + 1);
      const std::string whole = message.substr(0, a) + message.substr(a + 1, b - a - 1) + message.substr(b + 1);
      // The rows from `at` that read as the message: its first row starts with its time
      // and sender, the rest of its text follows on as many rows as it wraps to.
      double best = 1.0;
      std::size_t rows = 0;
      std::string joined;
      for (std::size_t n = 1; n <= 4 && at + n <= got.size(); ++n) {
        joined += got[at + n - 1];
        const double c = char_error_rate(whole, joined);
        if (c < best) {
          best = c;
          rows = n;
        }
      }
      ASSERT_GT(rows, 0u) << "message " << m + 1 << " missing at the end: " << message << "\n" << all;
      ASSERT_LE(best, 0.2) << "message " << m + 1 << " is not TXT line " << at + 1 << ": " << message << " / "
                           << got[at] << "\n"
                           << all;
      // The time read within a digit, the sender whole (a stray mark between them, as OCR
      // reads one at times, aside).
      const std::string time = message.substr(0, a), sender = message.substr(a + 1, b - a - 1);
      EXPECT_LE(char_error_rate(time, got[at].substr(0, time.size())), 0.15)
          << "message " << m + 1 << " without its time: " << got[at];
      EXPECT_NE(got[at].find(sender), std::string::npos) << "message " << m + 1 << " without its sender: " << got[at];
      at += rows;
    }
    EXPECT_EQ(at, got.size()) << "rows after the last message:\n" << all;
  }

  TempStore store_;
  NativeBackendPtr backend_;
  std::unique_ptr<ScrollWindow> window_;
  Region area_;
  std::int64_t preset_id_ = 0;
};

// A fixed step of five notches (about 270 of the 400 pixel rows here: a GTK view
// scrolls page height^(2/3) pixels a notch). From the top down.
TEST_F(RealWindowCapture, DownFromTheTop) { run_and_compare(options("down", 5)); }

// The step the calibration measures on the window itself, as a run with the default
// settings takes it: no row skipped, none twice.
TEST_F(RealWindowCapture, DownFromTheTopWithTheMeasuredStep) { run_and_compare(options("down", std::nullopt)); }

// From the bottom up; the TXT still reads top to bottom.
TEST_F(RealWindowCapture, UpFromTheBottom) {
  ASSERT_TRUE(backend_->move_cursor(area_.x + area_.width / 2, area_.y + area_.height / 2).ok());
  ASSERT_TRUE(backend_->scroll_wheel(-100).ok());
  run_and_compare(options("up", 5));
}

// A window that repeats its senders and replies: every line once, in both directions.
TEST_F(RealWindowCapture, RepeatedLinesAreEachReadOnce) {
  window_.reset();
  open_window(kRepeatingLines);
  run_and_compare_lines(options("down", 5), kRepeatingLines);
  ASSERT_TRUE(backend_->move_cursor(area_.x + area_.width / 2, area_.y + area_.height / 2).ok());
  ASSERT_TRUE(backend_->scroll_wheel(-100).ok());
  run_and_compare_lines(options("up", 5), kRepeatingLines);
}

// A chat drawn as chat clients draw it, captured with the default settings (preset and
// measured step) in both directions: every message once, in order, with its time,
// sender and text.
TEST_F(RealWindowCapture, AChatIsReadOnceInOrderWithTheDefaultSettings) {
  window_.reset();
  open_window(kChatMessages, true);
  CaptureOptions o = options("down", std::nullopt);
  o.presetId = std::nullopt;
  o.maxFrames = std::nullopt;
  run_and_compare_chat(o);
  ASSERT_TRUE(backend_->move_cursor(area_.x + area_.width / 2, area_.y + area_.height / 2).ok());
  ASSERT_TRUE(backend_->scroll_wheel(-100).ok());
  o.direction = "up";
  run_and_compare_chat(o);
}

}  // namespace
}  // namespace lq
