import { Crosshair, ScrollText } from 'lucide-react';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Separator } from '../components/ui/Separator';
import { LogoMark } from '../components/LogoMark';
import { formatDate } from '../lib/format';
import { statusLabel } from '../lib/labels';
import { appVersion } from '../lib/version';
import { useAppStore } from '../store/appStore';
import { useCaptureInProgress, useShownTask } from './derived';
import { patchWorkspace, useWorkspace } from './workspaceStore';

export function Sidebar() {
  const page = useWorkspace((s) => s.page);
  const tasks = useAppStore((s) => s.tasks);
  const shownTask = useShownTask();
  const captureInProgress = useCaptureInProgress();

  return (
    <aside className="sidebar" aria-label="任务导航">
      <div className="brand">
        <LogoMark />
        <div>
          <div className="brand__name">Lanternquill</div>
          <div className="brand__sub">本地文字采集 · {appVersion}</div>
        </div>
      </div>

      <Button
        variant="outline"
        className="new-capture"
        aria-current={page === 'capture' ? 'page' : undefined}
        data-selected={page === 'capture' || undefined}
        onClick={() => patchWorkspace({ page: 'capture' })}
      >
        <Crosshair />
        <span>{captureInProgress ? '查看当前采集' : '新建采集'}</span>
        <span className="new-capture__plus" aria-hidden="true">
          ＋
        </span>
      </Button>

      <div className="history-label">
        采集记录 <Badge variant="secondary">{tasks.length}</Badge>
      </div>
      <ul className="history scroll-area scroll-area--always" aria-label="历史记录">
        {tasks.length === 0 ? (
          <li className="history__empty">完成的采集会保存在这里</li>
        ) : (
          tasks.map((task) => {
            const current = page === 'result' && shownTask?.id === task.id;
            return (
              <li key={task.id}>
                <button
                  type="button"
                  className="history__entry"
                  aria-current={current ? 'true' : undefined}
                  data-selected={current || undefined}
                  onClick={() => patchWorkspace({ selectedTaskId: task.id, page: 'result' })}
                >
                  <ScrollText aria-hidden="true" />
                  <span className="history__text">
                    <span className="history__title">
                      {task.appLabel || '未命名采集'}
                    </span>
                    <span className="history__meta">
                      {formatDate(task.createdAt)} · {task.lineCount} 行 · {statusLabel(task.status)}
                    </span>
                  </span>
                </button>
              </li>
            );
          })
        )}
      </ul>

      <Separator />
      <div className="sidebar__links">
        <Button variant="link" onClick={() => patchWorkspace({ drawer: 'settings' })}>
          设置
        </Button>
        <Button variant="link" onClick={() => patchWorkspace({ drawer: 'diagnostics' })}>
          诊断与权限
        </Button>
      </div>
    </aside>
  );
}
