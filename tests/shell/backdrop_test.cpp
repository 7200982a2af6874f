// A transparent window (the selection overlay) as a person sees it, with and without a
// compositor: the screen's pixels are read back from the root window while the window
// is shown over a window of known colour.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display_harness.h"

using namespace lq::shell;
using namespace lq::shell::testing;

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::string text(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Half the colour, as the page's dimming gives it, give or take the rounding.
bool dimmed(Rgb seen, Rgb under) {
  auto near = [](int a, int b) { return std::abs(a - b / 2) <= 12; };
  return near(seen.r, under.r) && near(seen.g, under.g) && near(seen.b, under.b);
}

// A plain X window of one colour, painted by the X server itself, under the overlay.
class ColourWindow {
 public:
  ColourWindow(int x, int y, int w, int h, Rgb c) : dpy_(XOpenDisplay(nullptr)) {
    XSetWindowAttributes a{};
    a.override_redirect = True;  // no frame, placed where asked
    a.background_pixel = pixel(c);
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(dpy_, win_);
    XLowerWindow(dpy_, win_);  // under the windows of the program
    XSync(dpy_, False);
  }
  ~ColourWindow() {
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  void set(Rgb c) {
    XSetWindowBackground(dpy_, win_, pixel(c));
    XClearWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  // The screen's pixel at (x, y), as a screenshot has it.
  Rgb screen_at(int x, int y) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {-1, -1, -1};
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  bool composited() { return XGetSelectionOwner(dpy_, XInternAtom(dpy_, "_NET_WM_CM_S0", False)) != None; }

 private:
  static unsigned long pixel(Rgb c) {
    return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) |
           static_cast<unsigned long>(c.b);
  }
  Display* dpy_;
  ::Window win_;
};

constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kYellow{255, 255, 0};
// The coloured window, right of the main window (moved to the top left corner), and a
// point inside it away from the harness page's text.
constexpr int kLeft = 1250, kTop = 600;
constexpr int kX = kLeft + 250, kY = kTop + 170;

// The overlay as the selection makes it: transparent, undecorated, hidden until shown,
// over the coloured window; its page dims what is under it by half, as the overlay's does.
lq::shell::Window* open_overlay(const std::string& label) {
  WindowOptions o;
  o.url = "index.html?harness=1";
  o.title = label;
  o.x = kLeft - 200;
  o.y = kTop - 150;
  o.width = 800;
  o.height = 600;
  o.decorations = false;
  o.transparent = true;
  o.shadow = false;
  o.resizable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.visible = false;
  o.focus = false;
  auto w = g_app->create_window(label, o);
  if (!w) return nullptr;
  // As the overlay's page: transparent, and a layer over the whole window dims.
  json styled = js(label,
                   "document.documentElement.style.background = 'transparent';"
                   "document.body.style.background = 'transparent';"
                   "document.getElementById('root').style.visibility = 'hidden';"
                   "const dim = document.createElement('div');"
                   "dim.style.cssText = 'position: fixed; inset: 0; background: rgba(0, 0, 0, 0.5)';"
                   "document.body.append(dim); return 1;");
  return styled == 1 ? *w : nullptr;
}

void move_main_aside() {
  lq::shell::Window* main = g_app->window("main");
  ASSERT_EQ(js("main", "return 1;"), 1);  // loaded, and placed by the window manager
  ASSERT_TRUE(pump_until(
      [&] {
        (void)main->set_position({0, 0});
        pump_for(50);
        return main->outer_position().x == 0 && main->outer_position().y == 0;
      },
      5000));
  ASSERT_LT(main->outer_position().x + main->outer_size().width, kLeft + 100);
}

// Waits until the screen at the probe point is `under` dimmed; the last colour seen. The
// first show of an overlay loads its page and takes the still image, which on a busy
// machine takes many seconds: the bound only ends a wait that would never succeed.
Rgb wait_dimmed(ColourWindow& cw, Rgb under, int timeout_ms = 60000) {
  Rgb seen;
  pump_until(
      [&] {
        seen = cw.screen_at(kX, kY);
        return dimmed(seen, under);
      },
      timeout_ms);
  return seen;
}

}  // namespace

TEST(Backdrop, OverlayWithoutCompositorShowsTheScreenUnderItNotBlackTakenAnewAtEachShow) {
  move_main_aside();
  ColourWindow under(kLeft, kTop, 400, 300, kRed);
  ASSERT_FALSE(under.composited()) << "this test needs a display without a compositor";
  lq::shell::Window* overlay = open_overlay("overlay-b-0");
  ASSERT_NE(overlay, nullptr);

  ASSERT_TRUE(overlay->show());
  Rgb seen = wait_dimmed(under, kRed);
  EXPECT_TRUE(dimmed(seen, kRed)) << "the overlay shows " << text(seen) << " over red";

  // A still image: what changes under the shown overlay is not seen through it.
  under.set(kBlue);
  pump_for(300);
  seen = under.screen_at(kX, kY);
  EXPECT_TRUE(dimmed(seen, kRed)) << text(seen);

  // Shown again, it shows the screen as it is then; while it appears the screen shows
  // the window under it, never black nor the image of the first show.
  ASSERT_TRUE(overlay->hide());
  // The window under it repaints on its own time; the overlay appears over that.
  ASSERT_TRUE(pump_until([&] {
    seen = under.screen_at(kX, kY);
    return seen.r == 0 && seen.g == 0 && seen.b == 255;
  })) << "the hidden overlay's place was not repainted: "
      << text(seen);
  ASSERT_TRUE(overlay->show());
  std::vector<std::string> wrong;
  pump_until([&] {
    seen = under.screen_at(kX, kY);
    bool under_it = seen.r == 0 && seen.g == 0 && seen.b == 255;
    if (!under_it && !dimmed(seen, kBlue)) wrong.push_back(text(seen));
    return dimmed(seen, kBlue);
  });
  EXPECT_TRUE(dimmed(seen, kBlue)) << "shown again, the overlay shows " << text(seen) << " over blue";
  EXPECT_TRUE(wrong.empty()) << "while it appeared the screen showed " << ::testing::PrintToString(wrong);
  ASSERT_TRUE(overlay->close());
}

// An opaque, undecorated window of the program with a page of one colour.
lq::Result<lq::shell::Window*> open_plain(const std::string& label, int x, int y, int w, int h, Rgb c) {
  WindowOptions o;
  o.url = "index.html?harness=1";
  o.title = label;
  o.x = x;
  o.y = y;
  o.width = w;
  o.height = h;
  o.decorations = false;
  o.always_on_top = true;
  o.background = lq::shell::Rgba{static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                 static_cast<std::uint8_t>(c.b), 255};
  auto win = g_app->create_window(label, o);
  if (!win) return win;
  json painted = js(label, "document.body.style.background = 'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) +
                               "," + std::to_string(c.b) +
                               ")';"
                               "document.getElementById('root').style.visibility = 'hidden'; return 1;");
  if (painted != 1) return lq::err("the page of " + label + " did not take its colour");
  return win;
}

TEST(Backdrop, WindowOfTheProgramHiddenJustBeforeIsNotInTheStillImage) {
  // The toolbar is hidden and the overlay shown at once, as the selection does: the
  // still image shows the program's window under the toolbar, repainted, not the toolbar.
  move_main_aside();
  ColourWindow under(kLeft, kTop, 400, 300, kRed);
  ASSERT_FALSE(under.composited());
  auto demo = open_plain("demo", kLeft, kTop, 400, 300, kBlue);
  ASSERT_TRUE(demo) << demo.error();
  auto toolbar = open_plain("region-toolbar-b", kX - 100, kY - 100, 300, 200, kYellow);
  ASSERT_TRUE(toolbar) << toolbar.error();
  Rgb seen;
  ASSERT_TRUE(pump_until([&] { return (seen = under.screen_at(kX, kY)).r == 255 && seen.g == 255; }))
      << "the toolbar is not shown over the probe point: " << text(seen);
  lq::shell::Window* overlay = open_overlay("overlay-b-1");
  ASSERT_NE(overlay, nullptr);

  ASSERT_EQ(js("main",
               "await bridge.window.hide('region-toolbar-b'); await bridge.window.show('overlay-b-1');"
               "return 1;"),
            1);
  seen = wait_dimmed(under, kBlue);
  EXPECT_TRUE(dimmed(seen, kBlue)) << "the overlay shows " << text(seen) << " where the hidden toolbar was";
  ASSERT_TRUE(overlay->close());
  ASSERT_TRUE((*toolbar)->close());
  ASSERT_TRUE((*demo)->close());
}

// xcompmgr for the life of the object; null when it is not installed.
struct Compositor {
  GSubprocess* process = nullptr;
  Compositor() {
    const char* argv[] = {"xcompmgr", nullptr};
    GError* e = nullptr;
    process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDERR_SILENCE, &e);
    if (e) g_error_free(e);
  }
  ~Compositor() {
    if (!process) return;
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    g_object_unref(process);
  }
};

TEST(Backdrop, OverlayWithCompositorStaysTransparentToTheLiveScreen) {
  move_main_aside();
  ColourWindow under(kLeft, kTop, 400, 300, kRed);
  {
    Compositor comp;
    if (!comp.process) GTEST_SKIP() << "xcompmgr is not installed";
    ASSERT_TRUE(pump_until([&] { return under.composited(); }, 5000));
    pump_for(300);  // the shell hears of the compositor
    lq::shell::Window* overlay = open_overlay("overlay-b-2");
    ASSERT_NE(overlay, nullptr);

    ASSERT_TRUE(overlay->show());
    Rgb seen = wait_dimmed(under, kRed);
    EXPECT_TRUE(dimmed(seen, kRed)) << text(seen);
    // Real transparency: a change under the overlay shows through it.
    under.set(kGreen);
    seen = wait_dimmed(under, kGreen);
    EXPECT_TRUE(dimmed(seen, kGreen)) << "the overlay shows " << text(seen) << " over green";
    ASSERT_TRUE(overlay->close());
  }
  EXPECT_TRUE(pump_until([&] { return !under.composited(); }, 5000));
}
