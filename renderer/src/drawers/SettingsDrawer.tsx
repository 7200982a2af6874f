// Content of the settings drawer: direction, limits, capture shortcut and the preset
// editor. Empty so far.
export function SettingsDrawer() {
  return <div className="settings-drawer" />;
}
