import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button } from '../components/ui/Button';
import { sendSelectionMessage, type SelectionAction } from '../selection/protocol';
import '../selection/selection.css';

/** The page of a region selection's toolbar window. */
export function RegionToolbarView() {
  const session = useMemo(() => new URLSearchParams(window.location.search).get('session') ?? '', []);
  const [failed, setFailed] = useState(false);

  const send = useCallback(
    (action: SelectionAction) => {
      sendSelectionMessage(session, { action }).catch(() => setFailed(true));
    },
    [session],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      send('cancel');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [send]);

  return (
    <div className="region-toolbar-view">
      <p>先切换到微信，打开需要采集的聊天，再开始框选。</p>
      <div className="region-toolbar-view__actions">
        <Button size="sm" onClick={() => send('begin')}>
          开始框选
        </Button>
        <Button size="sm" variant="outline" onClick={() => send('cancel')}>
          取消
        </Button>
      </div>
      {failed && (
        <p className="region-toolbar-view__alert" role="alert">
          操作失败，请关闭此窗口后重试。
        </p>
      )}
    </div>
  );
}
