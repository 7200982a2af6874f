// The object the desktop shell installs in every page (as `window.lanternquill`)
// before the page's own scripts run. The front end's coreBridge is the only code that
// touches it. Every call is checked against the access rules of the calling window's
// label; a refused call rejects with the shell's error text.

export interface PhysicalPosition { x: number; y: number }
export interface PhysicalSize { width: number; height: number }

export interface MonitorInfo {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition; // physical pixels of the virtual screen
  size: PhysicalSize;         // physical pixels
}

export interface WindowOptions {
  url?: string;               // page path and query inside the embedded files, e.g. "index.html?view=demo"
  title?: string;
  x?: number; y?: number;     // logical pixels
  width?: number; height?: number;
  minWidth?: number; minHeight?: number;
  center?: boolean;
  resizable?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  visible?: boolean;
  focus?: boolean;
  shadow?: boolean;
}

export type WindowEvent = 'created' | 'destroyed' | 'focus' | 'blur';

export interface BridgeWindow {
  create(label: string, options: WindowOptions): Promise<void>;   // rejects when the label exists
  show(label: string): Promise<void>;
  hide(label: string): Promise<void>;
  close(label: string): Promise<void>;
  setFocus(label: string): Promise<void>;
  isFocused(label: string): Promise<boolean>;
  exists(label: string): Promise<boolean>;
  all(): Promise<string[]>;                                        // labels of every open window
  current(): string;                                               // this page's window label
  innerPosition(label: string): Promise<PhysicalPosition>;
  outerPosition(label: string): Promise<PhysicalPosition>;
  innerSize(label: string): Promise<PhysicalSize>;
  outerSize(label: string): Promise<PhysicalSize>;
  scaleFactor(label: string): Promise<number>;
  setPosition(label: string, position: PhysicalPosition): Promise<void>;
  setSize(label: string, size: PhysicalSize): Promise<void>;
  setAlwaysOnTop(label: string, on: boolean): Promise<void>;
  setIgnoreCursorEvents(label: string, ignore: boolean): Promise<void>;
  // Notifications about any window: the handler gets the label. Resolves to an unlisten function.
  on(event: WindowEvent, handler: (label: string) => void): Promise<() => void>;
}

export interface LanternquillBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // An event that reached this page before any listener of its name (for example one sent
  // at start-up while the page was loading) is handed to the first listener of that name.
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;              // reaches every window
  window: BridgeWindow;
  monitors: {
    available(): Promise<MonitorInfo[]>;
    primary(): Promise<MonitorInfo | null>;
  };
  shortcut: {
    // accelerator syntax: "CommandOrControl+Shift+A", "Escape"; rejects when the key is held elsewhere.
    // The handler runs once per press (not on release, not on key repeat).
    register(accelerator: string, handler: (accelerator: string) => void): Promise<void>;
    unregister(accelerator: string): Promise<void>;
    isRegistered(accelerator: string): Promise<boolean>;
  };
  clipboard: { writeText(text: string): Promise<void> };
  opener: {
    openPath(path: string): Promise<void>;
    openUrl(url: string): Promise<void>;
  };
}

declare global {
  interface Window { lanternquill: LanternquillBridge }
}
