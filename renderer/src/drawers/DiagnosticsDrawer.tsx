import { Database, RefreshCw, Terminal } from 'lucide-react';
import { useId } from 'react';
import { Button } from '../components/ui/Button';
import { DiagnosticsSummary } from '../diagnostics/DiagnosticsSummary';
import { pingCore, refreshDiagnostics } from '../diagnostics/diagnosticsActions';
import { PermissionRows } from '../diagnostics/PermissionRows';
import { useAppStore } from '../store/appStore';
import { refreshPermissions } from '../workspace/permissions';
import { patchWorkspace, useWorkspace } from '../workspace/workspaceStore';
import '../diagnostics/diagnostics.css';

/** Content of the diagnostics drawer: permission rows, ping, diagnostics report and the activity log. */
export function DiagnosticsDrawer() {
  const busyAction = useWorkspace((s) => s.busyAction);
  const checking = useWorkspace((s) => s.checkingPermissions);
  const report = useWorkspace((s) => s.diagnostics);
  const logShown = useWorkspace((s) => s.logShown);
  const log = useAppStore((s) => s.log);
  const logId = useId();
  const busy = busyAction !== null;

  return (
    <div className="diagnostics-drawer">
      <PermissionRows />
      <div className="diagnostics-actions">
        <Button variant="outline" busy={busyAction === 'ping'} disabled={busy} onClick={() => void pingCore()}>
          <Terminal />
          本机能力
        </Button>
        <Button variant="outline" busy={busyAction === 'diagnostics'} disabled={busy} onClick={() => void refreshDiagnostics()}>
          <RefreshCw />
          刷新诊断
        </Button>
        <Button variant="outline" busy={checking} onClick={() => void refreshPermissions(false)}>
          <RefreshCw />
          权限
        </Button>
      </div>
      <DiagnosticsSummary report={report} />
      <Button
        variant="link"
        className="diagnostics-log-toggle"
        aria-expanded={logShown}
        aria-controls={logId}
        onClick={() => patchWorkspace({ logShown: !logShown })}
      >
        <Database />
        {logShown ? '隐藏活动记录' : '显示活动记录'}
      </Button>
      {logShown && (
        <pre id={logId} className="activity-log scroll-area" aria-label="活动记录">
          {log.length === 0 ? '暂无事件。' : log.join('\n')}
        </pre>
      )}
    </div>
  );
}
