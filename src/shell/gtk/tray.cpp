// The tray icon and its menu. Choosing an item calls the tray handler with its id.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "internal.h"

namespace lq::shell {

namespace {

// The signal carries only the widget, so the item's id is found by comparing pointers. Both a
// choice in the menu and activate_tray_item arrive here.
void on_tray_activate(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  for (auto& [w, id] : impl->tray_items)
    if (w == GTK_WIDGET(item) && impl->tray_handler) impl->tray_handler(*impl->self, id);
}

}  // namespace

// Disconnects by the data pointer given at connection time, so a menu item that outlives the
// application object no longer calls into it.
void detach_tray(Application::Impl& app) {
  for (auto& [item, id] : app.tray_items) g_signal_handlers_disconnect_by_data(item, &app);
}

// Allows one tray icon per application. The menu is built first, then the icon file, then the
// indicator; the indicator, menu and handler are stored only once the indicator exists.
Status Application::create_tray(TrayOptions options) {
  if (!impl_->built) return err("the application is not built");
  if (impl_->indicator) return err("the tray icon \"" + options.id + "\" already exists");
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : options.items) {
    GtkWidget* mi;
    // An empty id makes a separator. It stays out of tray_items, so it can be neither found by id
    // nor activated.
    if (item.id.empty()) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      // The accelerator is only drawn beside the label; no key is grabbed for it. Text that does
      // not parse leaves the item without one.
      if (item.accelerator) {
        if (auto acc = parse_accelerator(*item.accelerator)) {
          GdkModifierType mods = static_cast<GdkModifierType>(
              ((acc->modifiers & kShift) ? GDK_SHIFT_MASK : 0) | ((acc->modifiers & kControl) ? GDK_CONTROL_MASK : 0) |
              ((acc->modifiers & kAlt) ? GDK_MOD1_MASK : 0) | ((acc->modifiers & kSuper) ? GDK_SUPER_MASK : 0));
          GtkWidget* child = gtk_bin_get_child(GTK_BIN(mi));
          if (GTK_IS_ACCEL_LABEL(child))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), static_cast<guint>(acc->keysym), mods);
        }
      }
      g_signal_connect(mi, "activate", G_CALLBACK(&on_tray_activate), impl_.get());
      impl_->tray_items.emplace_back(mi, item.id);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    gtk_widget_show(mi);
  }
  // The indicator takes its icon by name or path, so the pixels are saved as a PNG in the user's
  // cache directory: id "main" becomes tray-main.png. If any step fails the path stays empty and
  // the tray is still created.
  std::string icon_path;
  if (options.icon) {
    if (GdkPixbuf* p = icon_pixbuf(*options.icon)) {
      std::filesystem::path dir =
          std::filesystem::path(g_get_user_cache_dir()) /
          (impl_->ctx.config.identifier.empty() ? "lanternquill" : impl_->ctx.config.identifier);
      // With an error code the call reports failure here instead of throwing.
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      auto file = dir / ("tray-" + options.id + ".png");
      if (!ec && gdk_pixbuf_save(p, file.c_str(), "png", nullptr, nullptr)) icon_path = file.string();
      g_object_unref(p);
    }
  }
  AppIndicator* ind =
      app_indicator_new(options.id.c_str(), icon_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) return err("the tray icon \"" + options.id + "\" cannot be created");
  if (!icon_path.empty()) app_indicator_set_icon_full(ind, icon_path.c_str(), options.tooltip.c_str());
  app_indicator_set_title(ind, options.tooltip.c_str());
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // A new indicator starts passive, which keeps it hidden; the active status makes it show.
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  impl_->indicator = ind;
  impl_->tray_menu = menu;
  impl_->tray_handler = std::move(options.handler);
  return {};
}

// Takes the same path as a click by emitting the item's "activate" signal. A disabled item is
// refused before that, so its handler does not run.
Status Application::activate_tray_item(const std::string& item_id) {
  for (auto& [w, id] : impl_->tray_items)
    if (id == item_id) {
      if (!gtk_widget_get_sensitive(w)) return err("the tray item \"" + item_id + "\" is disabled");
      gtk_menu_item_activate(GTK_MENU_ITEM(w));
      return {};
    }
  return err("no tray item \"" + item_id + "\"");
}

}  // namespace lq::shell
