import { create } from 'zustand';
import { DEFAULT_CAPTURE_SHORTCUT } from '../settings/captureShortcutText';
import { sameValue } from '../lib/sameValue';
import type { ControlAction, Direction, NativeDiagnostics, PresetInput, Region } from '../lib/types';

export type BusyAction =
  | 'region'
  | 'capture'
  | 'demo'
  | 'preset'
  | 'diagnostics'
  | 'ping'
  | 'screenRecording'
  | 'accessibility';
export type DrawerKind = 'settings' | 'diagnostics';
export type WorkspacePage = 'capture' | 'result';

/** State of the main workspace page; it lives as long as the page. */
export interface WorkspaceData {
  /** Preset used for the next run. */
  selectedPresetId: number | null;
  presetEditor: PresetInput;
  direction: Direction;
  /** Capture region in physical screen pixels. */
  region: Region;
  /** Data URL of the last selection's snapshot. */
  preview: string | null;
  maxFrames: number;
  scrollUnits: number;
  /** Text of the shortcut field. */
  captureShortcut: string;
  /** Carried unchanged through every settings save. */
  onboardingCompleted: boolean;
  /** The one action under way; every other action is refused meanwhile. */
  busyAction: BusyAction | null;
  /** Pause, resume or end request in flight. */
  controlAction: ControlAction | null;
  /** A visible permission check runs. */
  checkingPermissions: boolean;
  /** Seconds left before a start. */
  countdown: number;
  countdownCancelled: boolean;
  startUnderWay: boolean;
  advancedOpen: boolean;
  logShown: boolean;
  diagnostics: NativeDiagnostics | null;
  drawer: DrawerKind | null;
  /** `platform` of the ping reply. */
  platform: string;
  selectedTaskId: number | null;
  page: WorkspacePage;
  banner: string;
}

export interface WorkspaceState extends WorkspaceData {
  /** Writes the given fields; fields whose value is unchanged are left alone and wake nobody. */
  patch(changes: Partial<WorkspaceData>): void;
}

export const initialPresetEditor: PresetInput = {
  name: '自定义模板',
  overlapPx: 80,
  renderDelayMs: 800,
  rowMergeThreshold: 15,
  confidenceThreshold: 0.5,
  scrollChunk: 5,
  maxEmptyFrames: 5,
};

export function initialWorkspaceData(): WorkspaceData {
  return {
    selectedPresetId: null,
    presetEditor: { ...initialPresetEditor },
    direction: 'up',
    region: { x: 100, y: 100, width: 800, height: 600 },
    preview: null,
    maxFrames: 0,
    scrollUnits: 0,
    captureShortcut: DEFAULT_CAPTURE_SHORTCUT,
    onboardingCompleted: false,
    busyAction: null,
    controlAction: null,
    checkingPermissions: false,
    countdown: 0,
    countdownCancelled: false,
    startUnderWay: false,
    advancedOpen: false,
    logShown: false,
    diagnostics: null,
    drawer: null,
    platform: 'unknown',
    selectedTaskId: null,
    page: 'capture',
    banner: '',
  };
}

export const useWorkspace = create<WorkspaceState>()((set, get) => ({
  ...initialWorkspaceData(),
  patch(changes) {
    const current = get();
    const changed: Partial<WorkspaceData> = {};
    let any = false;
    for (const key of Object.keys(changes) as (keyof WorkspaceData)[]) {
      if (!sameValue(current[key], changes[key])) {
        (changed as Record<string, unknown>)[key] = changes[key];
        any = true;
      }
    }
    if (any) set(changed);
  },
}));

/** Current values, for handlers that must not act on an earlier moment's copy. */
export const workspace = (): WorkspaceState => useWorkspace.getState();
export const patchWorkspace = (changes: Partial<WorkspaceData>): void => useWorkspace.getState().patch(changes);

/**
 * Runs one action under the busy marker: nothing happens (false) while another action is
 * under way; the marker is cleared when the action ends, however it ends.
 */
export async function withBusyAction(kind: BusyAction, action: () => Promise<void>): Promise<boolean> {
  if (workspace().busyAction !== null) return false;
  patchWorkspace({ busyAction: kind });
  try {
    await action();
  } finally {
    patchWorkspace({ busyAction: null });
  }
  return true;
}
