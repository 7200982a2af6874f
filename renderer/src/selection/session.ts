import type { WindowOptions } from '../../../src/shell/bridge';
import { coreBridge, type Unlisten } from '../lib/coreBridge';
import type { SelectedRegion } from '../lib/types';
import {
  buildOverlayScreens,
  primaryScreen,
  toCaptureRegion,
  toolbarBounds,
  toolbarSize,
  validSelection,
  roundScreen,
  type OverlayScreen,
  type StoredSelection,
} from './geometry';
import { activeSelectionEvent, selectionChannel } from './protocol';
import { createWindowAndWait } from './windows';

export type SelectionState = 'preparing' | 'transitioning' | 'drawing' | 'finished';

export const focusLossDelayMs = 150;
const escapeKey = 'Escape';

export const noDisplayText = '未找到可用显示器';
export const cancelledText = '已取消区域选择';
export const windowTimeoutText = '选择窗口启动超时';

type Outcome = { region: SelectedRegion } | { error: unknown } | null;

interface OverlayWindow {
  label: string;
  screen: OverlayScreen;
}

function newSelectionId(): string {
  return crypto.randomUUID();
}

function overlayUrl(id: string, screen: OverlayScreen): string {
  const query = new URLSearchParams();
  query.set('view', 'overlay');
  query.set('session', id);
  query.set('screen', JSON.stringify(screen));
  return `index.html?${query.toString()}`;
}

/**
 * One region selection, driven from the main page: a toolbar window, one overlay per
 * display, and every response to them run through one queue, one step at a time.
 */
export class RegionSelectionSession {
  state: SelectionState = 'preparing';
  readonly id = newSelectionId();
  readonly channel = selectionChannel(this.id);
  private platform = 'unknown';
  private screens: OverlayScreen[] = [];
  private readonly created: string[] = [];
  private overlays: OverlayWindow[] = [];
  private toolbar: string | null = null;
  private readonly subscriptions: Unlisten[] = [];
  private stored: StoredSelection | null = null;
  private escapeRegistered = false;
  private queue: Promise<void> = Promise.resolve();
  private outcome: Outcome = null;
  private settle: () => void = () => undefined;
  private readonly settled = new Promise<void>((resolve) => {
    this.settle = resolve;
  });
  /** Set once the toolbar is shown: from then on a "begin" may be queued from outside. */
  private toolbarShown = false;
  /** The run's start, set by run(): settles once every window it is going to make is made, or it has failed. */
  private started!: Promise<void>;

  /** Runs the whole selection, cleaning up on every path, and yields its outcome. */
  async run(): Promise<SelectedRegion> {
    this.started = this.start();
    await this.settled;
    // A selection can end while its overlays are still being made (the toolbar is up by
    // then): the window under way is made before the clean-up closes them all.
    await this.started;
    await this.cleanUp();
    const outcome = this.outcome as Outcome;
    if (outcome && 'region' in outcome) return outcome.region;
    throw outcome ? outcome.error : new Error(cancelledText);
  }

  /** A "begin" from outside (the capture shortcut, the tray item); dropped until the toolbar is shown. */
  requestBegin(): void {
    if (this.toolbarShown) this.enqueue(() => this.begin());
  }

  /** Puts a step on the queue; it does nothing once the selection has finished. */
  enqueue(step: () => Promise<void> | void): void {
    this.queue = this.queue.then(async () => {
      if (this.state === 'finished') return;
      try {
        await step();
      } catch (failure) {
        this.finish({ error: failure });
      }
    });
  }

  /** The first finish decides the outcome; without a region or an error it is a cancel. */
  finish(outcome: Outcome): void {
    if (this.state === 'finished') return;
    this.state = 'finished';
    this.outcome = outcome ?? { error: new Error(cancelledText) };
    this.settle();
  }

  private get stopped(): boolean {
    return this.state === 'finished';
  }

  /** Moves to another state; nothing leaves "finished". */
  private enter(state: Exclude<SelectionState, 'finished'>): void {
    if (!this.stopped) this.state = state;
  }

  /** Makes the windows; a failure finishes the selection before anyone waiting on them goes on. */
  private async start(): Promise<void> {
    try {
      await this.makeWindows();
    } catch (failure) {
      this.finish({ error: failure });
    }
  }

  /**
   * The toolbar is made, placed and shown first, so the person sees it as soon as it can
   * paint; the overlays are made behind it. A "begin" that arrives meanwhile waits on the
   * queue until they exist.
   */
  private async makeWindows(): Promise<void> {
    const [monitors, primary, ping] = await Promise.all([
      coreBridge.monitors.available(),
      coreBridge.monitors.primary(),
      coreBridge.nativeBackendPing(),
    ]);
    this.platform = typeof ping?.platform === 'string' ? ping.platform : 'unknown';
    this.screens = buildOverlayScreens(monitors ?? []);
    if (this.screens.length === 0) throw new Error(noDisplayText);
    this.enter('preparing');

    this.subscriptions.push(
      await coreBridge.listen<unknown>(this.channel, (message) => this.enqueue(() => this.handle(message))),
    );
    if (this.stopped) return;

    const win = coreBridge.window;
    const toolbar = `region-toolbar-${this.id}`;
    await this.createSelectionWindow(toolbar, {
      url: `index.html?view=region-toolbar&session=${this.id}`,
      title: '准备采集区域',
      width: toolbarSize.width,
      height: toolbarSize.height,
      decorations: true,
      resizable: false,
      alwaysOnTop: true,
      skipTaskbar: true,
    });
    this.toolbar = toolbar;
    if (this.stopped) return;
    const bounds = toolbarBounds(primaryScreen(this.screens, primary) as OverlayScreen);
    // Sent together: the shell runs them in this order, while the answers would each wait
    // for the page's web process, which is busy starting the toolbar's page.
    await Promise.all([
      win.setPosition(toolbar, { x: bounds.x, y: bounds.y }),
      win.setSize(toolbar, { width: bounds.width, height: bounds.height }),
      win.hide(win.current()),
      win.show(toolbar),
    ]);
    this.toolbarShown = true;

    for (const screen of this.screens) {
      if (this.stopped) return;
      const label = `overlay-${this.id}-${screen.index}`;
      await this.createSelectionWindow(label, {
        url: overlayUrl(this.id, screen),
        title: '框选采集区域',
        width: roundScreen(screen.width),
        height: roundScreen(screen.height),
        decorations: false,
        transparent: true,
        shadow: false,
        resizable: false,
        alwaysOnTop: true,
        skipTaskbar: true,
      });
      await win.setPosition(label, { x: roundScreen(screen.physicalX), y: roundScreen(screen.physicalY) });
      await win.setSize(label, { width: roundScreen(screen.physicalWidth), height: roundScreen(screen.physicalHeight) });
      await win.setIgnoreCursorEvents(label, true);
      this.overlays.push({ label, screen });
      this.subscriptions.push(
        await win.on('blur', (blurred) => {
          if (blurred === label) this.overlayLostFocus();
        }),
      );
    }
  }

  /**
   * Creates a window hidden and unfocused; the clean-up closes it whatever happens next.
   * Its destroyed notification is subscribed to before the create, so no answer has to
   * come back between the window existing and what is done with it next.
   */
  private async createSelectionWindow(label: string, options: WindowOptions): Promise<void> {
    this.created.push(label);
    this.subscriptions.push(
      await coreBridge.window.on('destroyed', (gone) => {
        if (gone === label) this.enqueue(() => this.finish(null));
      }),
    );
    await createWindowAndWait(label, { ...options, visible: false, focus: false }, windowTimeoutText);
  }

  private async handle(message: unknown): Promise<void> {
    if (message === null || typeof message !== 'object') return;
    switch ((message as { action?: unknown }).action) {
      case 'begin':
        return this.begin();
      case 'prepare':
        return this.prepare();
      case 'cancel':
        return this.finish(null);
      case 'clear':
        this.stored = null;
        return;
      case 'select':
        return this.select(message);
      case 'confirm':
        return this.confirm();
      default:
        return;
    }
  }

  /** From the toolbar (or a second press of the shortcut): the overlays take input. */
  async begin(): Promise<void> {
    await this.started;
    if (this.state !== 'preparing') return;
    this.enter('transitioning');
    const win = coreBridge.window;
    await win.hide(win.current());
    if (this.toolbar) await win.hide(this.toolbar);
    for (const overlay of this.overlays) {
      await win.setIgnoreCursorEvents(overlay.label, false);
      await win.show(overlay.label);
    }
    const focused = this.overlays.find((o) => o.screen.index === this.stored?.index) ?? this.overlays[0];
    if (focused) await win.setFocus(focused.label);
    try {
      await coreBridge.shortcut.register(escapeKey, () => this.enqueue(() => this.finish(null)));
      this.escapeRegistered = true;
    } catch {
      // Escape still cancels from inside the overlays.
    }
    this.enter('drawing');
  }

  /** Back to the toolbar, keeping the selection, so the user can work in the target application. */
  async prepare(): Promise<void> {
    if (this.stopped) return;
    this.enter('transitioning');
    const win = coreBridge.window;
    for (const overlay of this.overlays) {
      await win.setIgnoreCursorEvents(overlay.label, true);
      await win.hide(overlay.label);
    }
    await this.releaseEscape();
    if (this.toolbar) await win.show(this.toolbar);
    this.enter('preparing');
  }

  private async releaseEscape(): Promise<void> {
    if (!this.escapeRegistered) return;
    await coreBridge.shortcut.unregister(escapeKey);
    this.escapeRegistered = false;
  }

  private async select(message: unknown): Promise<void> {
    const selection = validSelection(message, this.screens);
    if (!selection) return;
    this.stored = selection;
    for (let i = 0; i < this.overlays.length; i++) {
      await coreBridge.emit(activeSelectionEvent, { index: selection.index });
    }
  }

  private async confirm(): Promise<void> {
    const stored = this.stored;
    if (this.state !== 'drawing' || !stored) return;
    const screen = this.screens.find((s) => s.index === stored.index) as OverlayScreen;
    const region = toCaptureRegion(stored, screen, this.platform);
    const win = coreBridge.window;
    for (const overlay of this.overlays) {
      await win.setIgnoreCursorEvents(overlay.label, true);
      await win.hide(overlay.label);
    }
    let preview: string | undefined;
    try {
      const snapshot = await coreBridge.captureRegionSnapshot(region);
      if (typeof snapshot?.preview === 'string') preview = snapshot.preview;
    } catch {
      // The region stands without a preview.
    }
    this.finish({ region: preview === undefined ? { region } : { region, preview } });
  }

  /** Switching to another application while drawing brings the toolbar back. */
  private overlayLostFocus(): void {
    if (this.state !== 'drawing') return;
    setTimeout(() => {
      this.enqueue(async () => {
        if (this.state !== 'drawing') return;
        for (const overlay of this.overlays) {
          if (await coreBridge.window.isFocused(overlay.label)) return;
        }
        await this.prepare();
      });
    }, focusLossDelayMs);
  }

  private async drainQueue(): Promise<void> {
    let last: Promise<void>;
    do {
      last = this.queue;
      await last;
    } while (last !== this.queue);
  }

  private async cleanUp(): Promise<void> {
    this.state = 'finished';
    await this.drainQueue();
    for (const stop of this.subscriptions.splice(0)) {
      try {
        stop();
      } catch {
        // already gone
      }
    }
    await this.releaseEscape().catch(() => undefined);
    const win = coreBridge.window;
    const ignore = () => undefined;
    await Promise.all(
      this.created.map(async (label) => {
        await win.setIgnoreCursorEvents(label, true).catch(ignore);
        await win.hide(label).catch(ignore);
        await win.close(label).catch(ignore);
      }),
    );
    try {
      await win.show(win.current());
    } catch {
      // nothing more to do: the outcome is delivered regardless
    }
  }
}
