/*
 * Shows a window of flat colours on the X server and computes the same picture in memory, so that
 * a capture can be compared with it. The constructor returns after the first Expose event and a
 * full paint, and the drawing order in paint() is repeated in expected(). Later events are read in
 * take_presses(), which collects button presses and also repaints.
 */
#include "x_test_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace lq::testing {

struct ColourWindow::Impl {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  int width = 0, height = 0;
  std::uint32_t background = 0;
  std::vector<ColourBlock> blocks;

  // Background first, then the blocks in list order, so a later block covers an earlier one where
  // they overlap.
  void paint() {
    XSetForeground(display, gc, background);
    XFillRectangle(display, window, gc, 0, 0, unsigned(width), unsigned(height));
    for (const ColourBlock& b : blocks) {
      XSetForeground(display, gc, b.rgb);
      XFillRectangle(display, window, gc, b.x, b.y, unsigned(b.w), unsigned(b.h));
    }
    XSync(display, False);
  }
};

ColourWindow::ColourWindow(int x, int y, int width, int height, std::uint32_t background,
                           std::vector<ColourBlock> blocks)
    : impl_(new Impl) {
  Impl& m = *impl_;
  m.display = XOpenDisplay(nullptr);
  if (m.display == nullptr) throw std::runtime_error("no X display");
  m.width = width;
  m.height = height;
  m.background = background;
  m.blocks = std::move(blocks);
  const int screen = DefaultScreen(m.display);
  XVisualInfo info{};
  // Colours go to the server as raw 0xRRGGBB pixel values with no colour map lookup, which relies
  // on a 24-bit TrueColor visual.
  if (!XMatchVisualInfo(m.display, screen, 24, TrueColor, &info)) throw std::runtime_error("no 24-bit visual");
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = background;
  attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
  m.window =
      XCreateWindow(m.display, DefaultRootWindow(m.display), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  m.gc = XCreateGC(m.display, m.window, 0, nullptr);
  XMapRaised(m.display, m.window);
  // Drawing done before the window is viewable can be lost, so the first paint waits for Expose;
  // without ExposureMask above, this loop would not end.
  XEvent ev;
  do {
    XNextEvent(m.display, &ev);
  } while (ev.type != Expose);
  m.paint();
}

ColourWindow::~ColourWindow() {
  XFreeGC(impl_->display, impl_->gc);
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
  delete impl_;
}

RgbaImage ColourWindow::expected() const {
  const Impl& m = *impl_;
  RgbaImage img{std::uint32_t(m.width), std::uint32_t(m.height), {}};
  img.pixels.resize(std::size_t(m.width) * m.height * 4);
  // Rows run from the top with 4 bytes a pixel: 0x112233 is stored as 0x11, 0x22, 0x33, 255.
  auto put = [&](int x, int y, std::uint32_t rgb) {
    std::uint8_t* p = img.pixels.data() + (std::size_t(y) * m.width + x) * 4;
    p[0] = std::uint8_t(rgb >> 16);
    p[1] = std::uint8_t(rgb >> 8);
    p[2] = std::uint8_t(rgb);
    p[3] = 255;
  };
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) put(x, y, m.background);
  // Blocks are cut off at the right and bottom edges; x and y must not be negative.
  for (const ColourBlock& b : m.blocks)
    for (int y = b.y; y < b.y + b.h && y < m.height; ++y)
      for (int x = b.x; x < b.x + b.w && x < m.width; ++x) put(x, y, b.rgb);
  return img;
}

std::vector<unsigned> ColourWindow::take_presses(std::size_t at_least, int wait_ms) {
  Impl& m = *impl_;
  std::vector<unsigned> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // The round trip makes the server handle earlier requests first, and events it has sent are
    // then in the queue. One pass runs even when wait_ms is 0.
    XSync(m.display, False);
    while (XPending(m.display) > 0) {
      XEvent ev;
      XNextEvent(m.display, &ev);
      if (ev.type == ButtonPress) out.push_back(ev.xbutton.button);
      if (ev.type == Expose) m.paint();
    }
    if (out.size() >= at_least || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

Point pointer_position() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return {-1, -1};
  Window root = 0, child = 0;
  int rx = -1, ry = -1, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {rx, ry};
}

}  // namespace lq::testing
