// The backdrop of a transparent window on a screen that nothing composites: the X server
// shows the window's pixels as they are, so a transparent page would show black. Just
// before such a window is mapped, the part of the screen it will cover is copied from
// the root window, and the window paints that still image under its page; the page's
// dimming and cut-outs then look as they do over the live screen. Taken anew at every
// map; dropped once a compositor runs. The web view composites its page over what the
// window painted first (its GL drawing does; forced off with WEBKIT_DISABLE_COMPOSITING_MODE
// it draws the page in place, and the backdrop does not show).
#include "window.h"

namespace lq::shell {

bool GtkShellWindow::needs_backdrop() const {
  return transparent_ && win_ && !gdk_screen_is_composited(gtk_widget_get_screen(win_));
}

void GtkShellWindow::clear_backdrop() {
  if (!backdrop_) return;
  cairo_surface_destroy(backdrop_);
  backdrop_ = nullptr;
  if (win_) gtk_widget_queue_draw(win_);
}

void GtkShellWindow::put_backdrop() {
  clear_backdrop();
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(win_));
  // Where the window will be: an undecorated window's position is its content's.
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
  GdkRectangle want{x, y, w, h};
  GdkRectangle screen{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
  GdkRectangle part;
  if (w <= 0 || h <= 0 || !gdk_rectangle_intersect(&want, &screen, &part)) return;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, part.x, part.y, part.width, part.height);
  if (!shot) return;
  const int scale = gdk_window_get_scale_factor(root);
  cairo_surface_t* image = gdk_cairo_surface_create_from_pixbuf(shot, scale, nullptr);
  g_object_unref(shot);
  // The size of the window, the shot at its place; what lies off the screen stays black.
  backdrop_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w * scale, h * scale);
  cairo_surface_set_device_scale(backdrop_, scale, scale);
  cairo_t* cr = cairo_create(backdrop_);
  cairo_set_source_surface(cr, image, part.x - x, part.y - y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(image);
  gtk_widget_queue_draw(win_);
}

gboolean GtkShellWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (!self->backdrop_) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, self->backdrop_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the page is drawn over it
}

}  // namespace lq::shell
