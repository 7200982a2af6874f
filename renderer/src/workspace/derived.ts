import { platformLabels, type PlatformLabels } from '../lib/labels';
import type { CaptureProgress, PermissionStatus, Preset, RunStatus, Task } from '../lib/types';
import { appStore, useAppStore } from '../store/appStore';
import { useWorkspace, workspace } from './workspaceStore';

// Values derived from the stores. Each comes as a pure function, a hook for views, and a
// reader of the current value for handlers.

export function isPermissionsReady(permissions: PermissionStatus | null): boolean {
  return permissions?.screenRecording === 'granted' && permissions?.accessibility === 'granted';
}

export function lastStatusOf(progress: CaptureProgress | null): RunStatus {
  return progress ? progress.status : 'idle';
}

export function isCaptureInProgress(progress: CaptureProgress | null, countdown: number): boolean {
  const status = lastStatusOf(progress);
  return status === 'running' || status === 'paused' || countdown > 0;
}

export function presetNameOf(presets: Preset[], id: number | null): string | null {
  return presets.find((preset) => preset.id === id)?.name ?? null;
}

/** The task the result page shows: the selected one, else the newest. */
export function shownTaskOf(tasks: Task[], selectedTaskId: number | null): Task | null {
  return tasks.find((task) => task.id === selectedTaskId) ?? tasks[0] ?? null;
}

export const usePermissionsReady = () => useAppStore((s) => isPermissionsReady(s.permissions));
export const useLastStatus = () => useAppStore((s) => lastStatusOf(s.progress));
export const useCaptureInProgress = () => {
  const countdown = useWorkspace((s) => s.countdown);
  return useAppStore((s) => isCaptureInProgress(s.progress, countdown));
};
export const usePresetName = () => {
  const id = useWorkspace((s) => s.selectedPresetId);
  return useAppStore((s) => presetNameOf(s.presets, id));
};
export const useShownTask = () => {
  const id = useWorkspace((s) => s.selectedTaskId);
  return useAppStore((s) => shownTaskOf(s.tasks, id));
};
export const useLabels = (): PlatformLabels => platformLabels(useWorkspace((s) => s.platform));

export const currentCaptureInProgress = () => isCaptureInProgress(appStore.getState().progress, workspace().countdown);
export const currentLabels = () => platformLabels(workspace().platform);
