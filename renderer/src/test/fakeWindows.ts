import { vi } from 'vitest';
import type { BridgeWindow, MonitorInfo, PhysicalPosition, PhysicalSize, WindowEvent, WindowOptions } from '../../../src/shell/bridge';
import type { installMockBridge } from './mockBridge';

export interface FakeWindow {
  label: string;
  options: WindowOptions;
  visible: boolean;
  focused: boolean;
  ignoreCursor: boolean;
  /** Minimised by the person: a show leaves it so, a focus request brings it back. */
  minimised?: boolean;
  position?: PhysicalPosition;
  size?: PhysicalSize;
}

type Mock = ReturnType<typeof installMockBridge>;
type CreateBehaviour = 'ok' | 'reject' | 'hang' | Promise<void>;

/**
 * Windows of a pretend shell for the mock bridge: they are created, shown, moved and
 * closed in memory, and report created / destroyed / focus / blur like the real one.
 * `onCreate` may answer a create with 'reject' (the shell refuses), 'hang' (never reports) or a
 * promise (the shell makes the window once it settles).
 */
export function installFakeWindows(mock: Mock, monitors: MonitorInfo[], primary: MonitorInfo | null = monitors[0] ?? null) {
  const windows = new Map<string, FakeWindow>();
  const handlers = new Map<WindowEvent, Set<(label: string) => void>>();
  const calls: string[] = [];
  let onCreate: (label: string) => CreateBehaviour = () => 'ok';

  const notify = (event: WindowEvent, label: string) => {
    for (const handler of [...(handlers.get(event) ?? [])]) handler(label);
  };
  const existing = (label: string) => {
    const w = windows.get(label);
    if (!w) throw `no window with the label "${label}"`;
    return w;
  };
  const op = <A extends unknown[], R>(name: string, fn: (label: string, ...rest: A) => R) =>
    vi.fn(async (label: string, ...rest: A) => {
      calls.push(`${name} ${label}`);
      return fn(label, ...rest);
    });

  windows.set('main', { label: 'main', options: {}, visible: true, focused: true, ignoreCursor: false });

  const api: BridgeWindow = {
    create: vi.fn(async (label: string, options: WindowOptions) => {
      calls.push(`create ${label}`);
      if (windows.has(label)) throw `a window with the label "${label}" already exists`;
      const behaviour = onCreate(label);
      if (behaviour === 'reject') throw `cannot create ${label}`;
      if (behaviour === 'hang') return new Promise<void>(() => undefined);
      if (typeof behaviour !== 'string') await behaviour;
      windows.set(label, { label, options, visible: options.visible ?? true, focused: false, ignoreCursor: false });
      notify('created', label);
    }),
    show: op('show', (label) => {
      existing(label).visible = true;
    }),
    hide: op('hide', (label) => {
      const w = existing(label);
      w.visible = false;
      if (w.focused) {
        w.focused = false;
        notify('blur', label);
      }
    }),
    close: op('close', (label) => {
      existing(label);
      windows.delete(label);
      notify('destroyed', label);
    }),
    setFocus: op('setFocus', (label) => {
      const w = existing(label);
      for (const other of windows.values()) {
        if (other !== w && other.focused) {
          other.focused = false;
          notify('blur', other.label);
        }
      }
      w.visible = true;
      w.minimised = false;
      w.focused = true;
      notify('focus', label);
    }),
    isFocused: op('isFocused', (label) => existing(label).focused),
    exists: vi.fn(async (label: string) => windows.has(label)),
    all: vi.fn(async () => [...windows.keys()]),
    current: () => 'main',
    innerPosition: op('innerPosition', (label) => existing(label).position ?? { x: 0, y: 0 }),
    outerPosition: op('outerPosition', (label) => existing(label).position ?? { x: 0, y: 0 }),
    innerSize: op('innerSize', (label) => existing(label).size ?? { width: 0, height: 0 }),
    outerSize: op('outerSize', (label) => existing(label).size ?? { width: 0, height: 0 }),
    scaleFactor: op('scaleFactor', () => 1),
    setPosition: op('setPosition', (label, position: PhysicalPosition) => {
      existing(label).position = position;
    }),
    setSize: op('setSize', (label, size: PhysicalSize) => {
      existing(label).size = size;
    }),
    setAlwaysOnTop: op('setAlwaysOnTop', () => undefined),
    setIgnoreCursorEvents: op('setIgnoreCursorEvents', (label, ignore: boolean) => {
      existing(label).ignoreCursor = ignore;
    }),
    on: vi.fn(async (event: WindowEvent, handler: (label: string) => void) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    }),
  };

  mock.bridge.window = api;
  mock.bridge.monitors.available.mockImplementation(async () => monitors as never[]);
  mock.bridge.monitors.primary.mockImplementation(async () => primary as never);

  return {
    api,
    windows,
    calls,
    notify,
    handlerCount: (event: WindowEvent) => handlers.get(event)?.size ?? 0,
    setOnCreate(fn: (label: string) => CreateBehaviour) {
      onCreate = fn;
    },
    /** Labels of the windows open now, the main window left out. */
    selectionWindows: () => [...windows.keys()].filter((l) => l !== 'main'),
    /** The person minimises a window: it keeps its place on the screen but is out of sight. */
    minimise(label: string) {
      const w = existing(label);
      w.minimised = true;
      if (w.focused) {
        w.focused = false;
        notify('blur', label);
      }
    },
    /** The user switches to another application: the focused window loses the focus. */
    blurAll() {
      for (const w of windows.values()) {
        if (w.focused) {
          w.focused = false;
          notify('blur', w.label);
        }
      }
    },
  };
}

export function monitor(name: string | null, x: number, y: number, width: number, height: number, scaleFactor = 1): MonitorInfo {
  return { name, scaleFactor, position: { x, y }, size: { width, height } };
}
