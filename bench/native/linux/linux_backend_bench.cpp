// Capture plus PNG encoding of a full-HD screen and recognition of a chat-like frame,
// each with plain references: the bare X reads (XGetImage and MIT-SHM, no conversion,
// no encoding). Medians come from the repetitions.
#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "native/linux/linux_backend.h"
#include "native/linux/x_headers.h"
#include "text/png.h"
#include "text_frame.h"

namespace {

// Times screen capture and OCR through lq::LinuxBackend, next to two raw X reads of the same
// 1920x1080 rectangle. The capture benchmark first paints a window of rendered text at the
// screen's origin, then captures that area through the backend. The raw reads put up no window and
// take the root as it is. The OCR benchmark draws its own frame in memory, encodes it once and
// passes the PNG to the backend. Setup stays outside the timed loops, and failures that are
// checked end a benchmark through SkipWithError.
constexpr int kW = 1920, kH = 1080;

// Covers the screen with a window showing a full-HD chat frame, so that the capture
// encodes text-like content rather than an empty black screen.
class ChatScreen {
 public:
  ChatScreen() {
    display_ = XOpenDisplay(nullptr);
    // Without a display the object stays empty and the destructor does nothing; the caller is not
    // told.
    if (display_ == nullptr) return;
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) lines.push_back(kChatLines[std::size_t(i) % std::size(kChatLines)]);
    lq::testing::FrameStyle style;
    style.width = kW;
    style.height = kH;
    style.chat = true;
    style.font_px = 15;
    style.line_gap_px = 8;
    const auto frame = lq::testing::render_text_frame(lines, style);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving or decorating the window, so it stays at 0,0 where the
    // capture looks.
    attrs.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kW, kH, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(display_, window_);
    XSync(display_, False);
    // BGRX words for the server's 24-bit TrueColor visual.
    pixels_.resize(std::size_t(kW) * kH * 4);
    // Swaps red and blue in each pixel. The fourth byte keeps the zero from resize().
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
      pixels_[i] = static_cast<char>(frame.image.pixels[i + 2]);
      pixels_[i + 1] = static_cast<char>(frame.image.pixels[i + 1]);
      pixels_[i + 2] = static_cast<char>(frame.image.pixels[i]);
    }
    const int screen = DefaultScreen(display_);
    XImage* img = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                               pixels_.data(), kW, kH, 32, 0);
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XPutImage(display_, window_, gc, img, 0, 0, 0, 0, kW, kH);
    // display_ is private, so a capture runs on another connection; the server must have drawn the
    // image before the constructor returns.
    XSync(display_, False);
    XFreeGC(display_, gc);
    // XDestroyImage would free the data pointer, but the vector owns that memory.
    img->data = nullptr;
    XDestroyImage(img);
  }
  ~ChatScreen() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  static constexpr const char* kChatLines[] = {
      "早上好，今天的会议改到下午三点", "OK, I will update the calendar invite",
      "好的，会议室还是原来那间吗？",   "Yes, room 402. Bring the Q3 report please",
      "没问题，我把数据再核对一遍",
  };

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  std::vector<char> pixels_;
};

// The ChatScreen must live through the loop, since its destructor takes the window down. png_bytes
// reports the size from the last iteration.
void BM_CaptureAndEncode1920x1080(benchmark::State& state) {
  const ChatScreen screen;
  const lq::LinuxBackend backend;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = backend.capture_region(lq::Region{0, 0, kW, kH});
    // SkipWithError does not leave the function, so the return keeps the empty result from being
    // dereferenced.
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["png_bytes"] = double(bytes);
}

// Reference: one XGetImage of the same rectangle on a connection kept open.
void BM_ReferenceXGetImage(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  for (auto _ : state) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, kW, kH, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(img);
    // Each read allocates a new image, so freeing it is part of the measured time.
    if (img != nullptr) XDestroyImage(img);
  }
  XCloseDisplay(d);
}

// Reference: one XShmGetImage into a segment made once, on a connection kept open.
void BM_ReferenceXShmGetImage(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || !XShmQueryExtension(d)) {
    state.SkipWithError("no X display with MIT-SHM");
    if (d != nullptr) XCloseDisplay(d);
    return;
  }
  const int screen = DefaultScreen(d);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &info, kW, kH);
  // The image is created without data first because its stride sets the segment size: at 32 bits
  // per pixel, 7680 * 1080 = 8294400 bytes.
  info.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  XShmAttach(d, &info);
  XSync(d, False);
  // Marks the segment for removal once the last user detaches. The XSync before it lets the server
  // attach first.
  shmctl(info.shmid, IPC_RMID, nullptr);
  for (auto _ : state) {
    XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes);
    benchmark::DoNotOptimize(img->data);
  }
  // The server lets go of the segment before this process unmaps it.
  XShmDetach(d, &info);
  XSync(d, False);
  shmdt(info.shmaddr);
  img->data = nullptr;
  XDestroyImage(img);
  XCloseDisplay(d);
}

const std::vector<std::string> kChat = {
    "早上好，今天的会议改到下午三点",
    "OK, I will update the calendar invite",
    "好的，会议室还是原来那间吗？",
    "Yes, room 402. Bring the Q3 report please",
    "没问题，我把数据再核对一遍",
    "Thanks! Also check the sales numbers for July",
    "七月的数据我昨天已经发到群里了",
    "Great, see you at 3pm",
    "收到，下午见",
    "Don't forget the projector adapter",
    "我带了 HDMI 转接头",
    "Perfect, thank you",
    "会后一起吃个饭吧",
    "Sure, let's go to the noodle place",
};

void BM_Ocr800x600ChatFrame(benchmark::State& state) {
  lq::testing::FrameStyle style;
  style.chat = true;
  style.font_px = 15;
  style.line_gap_px = 8;
  const auto frame = lq::testing::render_text_frame(kChat, style);
  const auto png = lq::encode_png_rgba(frame.image);
  const lq::LinuxBackend backend;
  // The engine is made once per thread; the first call pays for it.
  auto warm = backend.recognize_png(*png);
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto lines = backend.recognize_png(*png);
    benchmark::DoNotOptimize(lines);
  }
  // Counts come from the untimed warm-up call; comparing them with frame_lines shows lines missed
  // or split.
  state.counters["lines"] = double(warm->size());
  state.counters["frame_lines"] = double(frame.lines.size());
}

}  // namespace

BENCHMARK(BM_CaptureAndEncode1920x1080)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceXGetImage)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReferenceXShmGetImage)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);
// Fixed at three iterations, so five repetitions time 15 calls, each repetition after its own
// warm-up call.
BENCHMARK(BM_Ocr800x600ChatFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
