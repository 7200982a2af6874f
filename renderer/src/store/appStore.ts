import { create } from 'zustand';
import { sameValue } from '../lib/sameValue';
import type { CaptureProgress, PermissionStatus, Preset, Task } from '../lib/types';

export const LOG_LIMIT = 80;

export interface AppState {
  presets: Preset[];
  tasks: Task[];
  /** Activity log lines, newest first. */
  log: string[];
  permissions: PermissionStatus | null;
  progress: CaptureProgress | null;
  setPresets(presets: Preset[]): void;
  setTasks(tasks: Task[]): void;
  setPermissions(permissions: PermissionStatus | null): void;
  setProgress(progress: CaptureProgress | null): void;
  pushLog(text: string): void;
}

type Data = Pick<AppState, 'presets' | 'tasks' | 'log' | 'permissions' | 'progress'>;

export const initialAppData: Data = {
  presets: [],
  tasks: [],
  log: [],
  permissions: null,
  progress: null,
};

/** The time of day in front of a log line, in the web view's default format. */
export function logTimestamp(now: Date = new Date()): string {
  return now.toLocaleTimeString();
}

export const useAppStore = create<AppState>()((set, get) => {
  // Replaces one field; a value equal to the one held is not written, so nobody is told.
  function replace<K extends keyof Data>(key: K, value: Data[K]) {
    if (sameValue(get()[key], value)) return;
    set({ [key]: value } as Pick<Data, K>);
  }
  return {
    ...initialAppData,
    setPresets: (presets) => replace('presets', presets),
    setTasks: (tasks) => replace('tasks', tasks),
    setPermissions: (permissions) => replace('permissions', permissions),
    setProgress: (progress) => replace('progress', progress),
    pushLog: (text) => {
      const line = `${logTimestamp()} ${text}`;
      set({ log: [line, ...get().log].slice(0, LOG_LIMIT) });
    },
  };
});

/** The page's shared store; `appStore.getState()` reads the current values from any handler. */
export const appStore = useAppStore;

export const pushLog = (text: string): void => appStore.getState().pushLog(text);
