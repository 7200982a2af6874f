/*
 * Keeps the application settings as one JSON text in the `settings` row with key 'app'. Loading
 * and saving both pass through normalize_settings, so a caller gets values within the rules even
 * when the stored text breaks them. A missing row or a text the reader refuses falls back to the
 * defaults, while engine errors and a value that is not valid text come back as errors.
 */
#include "json/readers.h"
#include "json/writers.h"
#include "storage/storage.h"
#include "storage/store_session.h"
#include "text/unicode.h"

namespace lq {

namespace {

constexpr std::string_view kSelectSettings = "SELECT value FROM settings WHERE key = 'app'";
constexpr std::string_view kUpsertSettings =
    "INSERT INTO settings (key, value) VALUES ('app', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace

AppSettings default_app_settings() {
  AppSettings s;
  s.defaultDirection = "up";
  s.maxFrames = 0;
  s.scrollUnits = 0;
  s.captureShortcut = "CommandOrControl+Shift+A";
  s.onboardingCompleted = false;
  s.lastRegion.reset();
  return s;
}

AppSettings normalize_settings(AppSettings settings) {
  if (settings.defaultDirection != "down") settings.defaultDirection = "up";
  if (settings.maxFrames < 1) settings.maxFrames = 0;
  if (settings.scrollUnits < 1) settings.scrollUnits = 0;
  std::string_view shortcut = trim_unicode_space(settings.captureShortcut);
  // The right-hand side is built as a separate string before the assignment, because `shortcut`
  // views the text being replaced.
  settings.captureShortcut = shortcut.empty() ? default_app_settings().captureShortcut : std::string(shortcut);
  return settings;
}

Result<AppSettings> load_settings(Storage& store) {
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  LQ_ASSIGN_OR_RETURN(auto stmt, session.prepare(kSelectSettings));
  LQ_ASSIGN_OR_RETURN(auto row, stmt.step());
  if (!row) return normalize_settings(default_app_settings());
  LQ_ASSIGN_OR_RETURN(auto text, stmt.strict_text_at(0));
  auto stored = read_stored_settings(text);
  return normalize_settings(stored ? std::move(*stored) : default_app_settings());
}

Result<AppSettings> save_settings_row(Storage& store, const AppSettings& settings) {
  // Normalising and serialising come before the session begins, so the store lock is held for the
  // write only.
  AppSettings normalized = normalize_settings(settings);
  std::string text;
  app_settings_to_json(normalized, text);
  LQ_ASSIGN_OR_RETURN(auto session, detail::StoreSession::begin(store));
  LQ_RETURN_IF_ERROR(session.execute(kUpsertSettings, text));
  return normalized;
}

}  // namespace lq
