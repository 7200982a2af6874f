import { useEffect } from 'react';
import { CapturePage } from '../pages/CapturePage';
import { ResultPage } from '../pages/ResultPage';
import { usePresetEditorFollowsSelection } from '../settings/presetEditor';
import { useShownTask } from './derived';
import { ErrorBanner } from './ErrorBanner';
import { subscribeWorkspaceEvents } from './events';
import { initialLoad } from './loadWorkspace';
import { usePermissionPolling } from './permissions';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { WorkspaceDrawer } from './WorkspaceDrawer';
import { useWorkspace } from './workspaceStore';

/** The view of the main window: sidebar, main pane and the drawers. */
export function MainWorkspace() {
  const page = useWorkspace((s) => s.page);
  const shownTask = useShownTask();

  useEffect(() => {
    const unsubscribe = subscribeWorkspaceEvents();
    void initialLoad();
    return unsubscribe;
  }, []);
  usePermissionPolling();
  usePresetEditorFollowsSelection();

  return (
    <div className="workspace">
      <Sidebar />
      <main className="main-pane">
        <TopBar />
        <ErrorBanner />
        <div className="page-area">
          {page === 'result' ? <ResultPage key={shownTask?.id ?? 'none'} task={shownTask} /> : <CapturePage />}
        </div>
      </main>
      <WorkspaceDrawer />
    </div>
  );
}
