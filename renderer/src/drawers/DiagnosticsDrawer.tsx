// Content of the diagnostics drawer: permission rows, ping, diagnostics report and the
// activity log. Empty so far.
export function DiagnosticsDrawer() {
  return <div className="diagnostics-drawer" />;
}
