import { vi } from 'vitest';
import type { LanternquillBridge } from '../../../src/shell/bridge';
import { initialPresetEditor } from '../workspace/workspaceStore';
import type { AppSettings, PermissionStatus, Preset, Task } from '../lib/types';

type Handler = (payload: unknown) => void;
type CommandImpl = (args: Record<string, unknown> | undefined) => unknown;

/** A stand-in for the shell's window bridge: commands answer from a table, events reach local listeners. */
export function installMockBridge(commands: Record<string, CommandImpl | unknown> = {}) {
  const listeners = new Map<string, Set<Handler>>();
  const shortcuts = new Map<string, (accelerator: string) => void>();
  const table: Record<string, CommandImpl | unknown> = { ...commands };

  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    if (!(name in table)) throw `command ${name} not found`;
    const entry = table[name];
    return typeof entry === 'function' ? await (entry as CommandImpl)(args) : structuredClone(entry);
  });
  const listen = vi.fn(async (event: string, handler: Handler) => {
    const set = listeners.get(event) ?? new Set<Handler>();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  });
  const emit = vi.fn(async (event: string, payload?: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  });
  const shortcut = {
    register: vi.fn(async (accelerator: string, handler: (accelerator: string) => void) => {
      if (shortcuts.has(accelerator)) throw `shortcut ${accelerator} is already registered`;
      shortcuts.set(accelerator, handler);
    }),
    unregister: vi.fn(async (accelerator: string) => {
      shortcuts.delete(accelerator);
    }),
    isRegistered: vi.fn(async (accelerator: string) => shortcuts.has(accelerator)),
  };
  const clipboard = { writeText: vi.fn(async (_text: string) => undefined) };
  const opener = {
    openPath: vi.fn(async (_path: string) => undefined),
    openUrl: vi.fn(async (_url: string) => undefined),
  };

  const bridge = {
    invoke,
    listen,
    emit,
    shortcut,
    clipboard,
    opener,
    window: {} as LanternquillBridge['window'],
    monitors: { available: vi.fn(async () => []), primary: vi.fn(async () => null) },
  };
  (window as unknown as { lanternquill: unknown }).lanternquill = bridge;

  return {
    bridge,
    table,
    shortcuts,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    /** Delivers an event as the core would. */
    fire: (event: string, payload?: unknown) => emit(event, payload),
    pressShortcut: (accelerator: string) => shortcuts.get(accelerator)?.(accelerator),
  };
}

export function removeMockBridge(): void {
  delete (window as unknown as { lanternquill?: unknown }).lanternquill;
}

export const granted: PermissionStatus = { screenRecording: 'granted', accessibility: 'granted' };

export function preset(id: number, name: string, isBuiltin = true): Preset {
  return { ...initialPresetEditor, id, name, isBuiltin };
}

export function task(id: number, overrides: Partial<Task> = {}): Task {
  return {
    id,
    createdAt: 1780000000000 + id,
    completedAt: null,
    status: 'completed',
    appLabel: null,
    regionX: 0,
    regionY: 0,
    regionW: 800,
    regionH: 600,
    displayId: null,
    direction: 'up',
    frameCount: 3,
    lineCount: 12,
    elapsedMs: null,
    outputPath: `/data/exports/export_${id}.txt`,
    presetId: null,
    errorMessage: null,
    ...overrides,
  };
}

export const defaultSettings: AppSettings = {
  defaultDirection: 'up',
  maxFrames: 0,
  scrollUnits: 0,
  captureShortcut: 'CommandOrControl+Shift+A',
  onboardingCompleted: false,
  lastRegion: null,
};

export const builtinPresets = [
  preset(1, '微信聊天记录面板'),
  preset(2, '飞书对话'),
  preset(3, 'Telegram 桌面版'),
  preset(4, '网页长文'),
];

/** The replies of a freshly started core on this machine. */
export function workspaceCommands(): Record<string, unknown> {
  return {
    native_backend_ping: { platform: 'linux', version: '0.1.0-native' },
    list_presets: builtinPresets,
    list_tasks: [],
    get_settings: defaultSettings,
    check_permissions: granted,
  };
}
