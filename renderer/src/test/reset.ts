import { appStore, initialAppData } from '../store/appStore';
import { initialWorkspaceData, useWorkspace } from '../workspace/workspaceStore';

/** The shared store as a freshly loaded page has it. */
export function resetAppStore(): void {
  appStore.setState({ ...initialAppData });
}

/** The workspace's page state as a freshly loaded page has it. */
export function resetWorkspace(): void {
  useWorkspace.setState(initialWorkspaceData());
}
