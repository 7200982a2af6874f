import type { BridgeWindow, LanternquillBridge } from '../../../src/shell/bridge';
import { errorText } from './errorText';
import { shell } from './shell';
import type {
  AppSettings,
  CaptureOptions,
  CaptureProgress,
  CopyResult,
  ExportFormat,
  NativeDiagnostics,
  OkReply,
  OpenResult,
  PermissionKind,
  PermissionRequestReply,
  PermissionStatus,
  PingReply,
  Preset,
  PresetInput,
  ReExportResult,
  Region,
  SelectedRegion,
  StartCaptureResult,
  Task,
  TaskOutput,
} from './types';

export type Unlisten = () => void;

function command<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = shell();
  return args === undefined ? bridge.invoke<T>(name) : bridge.invoke<T>(name, args);
}

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return shell().listen<T>(event, handler);
}

// System privacy pages, opened only on the operating system that has them.
const privacySettingsUrls: Record<PermissionKind, string> = {
  screenRecording: 'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture',
  accessibility: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility',
};

/**
 * The one way the front end reaches the core's commands, the shell's plug-ins and events.
 * It only sends and subscribes: what the page does with the answers is its flows' work,
 * and nothing here keeps state between calls.
 */
export const coreBridge = {
  nativeBackendPing: () => command<PingReply>('native_backend_ping'),
  getNativeDiagnostics: () => command<NativeDiagnostics>('get_native_diagnostics'),
  checkPermissions: () => command<PermissionStatus>('check_permissions'),
  requestPermission: (kind: PermissionKind) => command<PermissionRequestReply>('request_permission', { kind }),

  async openPermissionSettings(kind: PermissionKind): Promise<{ ok: true }> {
    await shell().opener.openUrl(privacySettingsUrls[kind]);
    return { ok: true };
  },

  listPresets: () => command<Preset[]>('list_presets'),
  savePreset: (preset: PresetInput) => command<Preset>('save_preset', { preset }),
  listTasks: () => command<Task[]>('list_tasks'),
  readTaskOutput: (taskId: number) => command<TaskOutput>('read_task_output', { taskId }),

  /** Copies the task's whole TXT output, read afresh; `copied` counts UTF-16 code units. */
  async copyTaskOutput(taskId: number): Promise<CopyResult> {
    const output = await command<TaskOutput>('read_task_output', { taskId });
    await shell().clipboard.writeText(output.text);
    return { copied: output.text.length, path: output.path };
  },

  /** Opens the task's TXT output in the default application; only a failing lookup rejects. */
  async openTaskOutput(taskId: number): Promise<OpenResult> {
    const task = await command<Task>('get_task', { taskId });
    const path = task.outputPath;
    try {
      await shell().opener.openPath(path);
      return { ok: true, path };
    } catch (failure) {
      return { ok: false, error: errorText(failure), path };
    }
  },

  reExportTask: (taskId: number, format: ExportFormat) =>
    command<ReExportResult>('re_export_task', { taskId, format }),

  /** The stored settings. Registering their capture shortcut is the caller's. */
  getSettings: () => command<AppSettings>('get_settings'),
  /** Stores the settings as given and answers with the stored record. */
  saveSettings: (settings: AppSettings) => command<AppSettings>('save_settings', { settings }),

  captureRegionSnapshot: (region: Region) =>
    command<{ path: string; preview: string }>('capture_region_snapshot', { region }),

  /** Answers only when the run has ended. */
  startCapture: (options: CaptureOptions) => command<StartCaptureResult>('start_capture', { options }),
  pauseCapture: () => command<OkReply>('pause_capture'),
  resumeCapture: () => command<OkReply>('resume_capture'),
  cancelCapture: () => command<OkReply>('cancel_capture'),

  onCaptureProgress: (handler: (progress: CaptureProgress) => void) => subscribe('capture:progress', handler),
  onRegionSelected: (handler: (selection: SelectedRegion) => void) => subscribe('region:selected', handler),
  onAppLog: (handler: (line: string) => void) => subscribe('app:log', handler),
  /** The tray item "选择采集区域" (and the core) asking for a region selection. */
  onTraySelectRegion: (handler: () => void) => subscribe('native:select-region', () => handler()),

  /** Events among the front end's own windows. */
  emit: (event: string, payload?: unknown): Promise<void> => shell().emit(event, payload),
  listen: <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> => subscribe(event, handler),

  /** Window, monitor and shortcut operations of the shell, for the selection and demo windows. */
  get window(): BridgeWindow {
    return shell().window;
  },
  get monitors(): LanternquillBridge['monitors'] {
    return shell().monitors;
  },
  get shortcut(): LanternquillBridge['shortcut'] {
    return shell().shortcut;
  },
};
