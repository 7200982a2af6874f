import clsx from 'clsx';
import { useCaptureInProgress, useLabels } from './derived';
import { useWorkspace } from './workspaceStore';

export function TopBar() {
  const page = useWorkspace((s) => s.page);
  const captureInProgress = useCaptureInProgress();
  const labels = useLabels();
  return (
    <header className="topbar">
      <div>{page === 'result' ? '工作台 / 采集结果' : '工作台 / 新建采集'}</div>
      <div className="topbar__status">
        <span className={clsx('status-dot', captureInProgress && 'status-dot--running')} aria-hidden="true" />
        <span>{captureInProgress ? '采集进行中' : labels.statusText}</span>
      </div>
    </header>
  );
}
