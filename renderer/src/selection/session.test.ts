import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MonitorInfo } from '../../../src/shell/bridge';
import { installMockBridge, removeMockBridge } from '../test/mockBridge';
import { deferred } from '../test/deferred';
import { installFakeWindows, monitor } from '../test/fakeWindows';

const twoDisplays = [monitor('DP-1', 0, 0, 1920, 1080), monitor('HDMI-1', 1920, 0, 2880, 1620, 1.5)];

// Generous: the suite shares the machine with builds and other test runs.
const waitFor = <T>(check: () => T) => vi.waitFor(check, { timeout: 4000, interval: 20 });

/**
 * Lets every message already sent run to its end, whatever the machine's load: the mocks
 * answer with promises, and any timer the page has set runs on the fake clock.
 */
async function settle() {
  vi.useFakeTimers();
  await vi.runAllTimersAsync();
  vi.useRealTimers();
}

async function load() {
  vi.resetModules();
  return import('./regionSelection');
}

function setUp(monitors: MonitorInfo[] = twoDisplays, snapshot: unknown = { path: '/s/region-preview.png', preview: 'data:image/png;base64,AAAA' }) {
  const mock = installMockBridge({
    native_backend_ping: { platform: 'windows', version: '1.1.0' },
    capture_region_snapshot:
      typeof snapshot === 'function' ? snapshot : () => structuredClone(snapshot),
  });
  const shell = installFakeWindows(mock, monitors);
  const toolbarLabel = () => shell.selectionWindows().find((l) => l.startsWith('region-toolbar-'));
  const sessionId = () => toolbarLabel()?.slice('region-toolbar-'.length) ?? '';
  const send = (message: Record<string, unknown>) => mock.fire(`region-selection:${sessionId()}`, message);
  const overlay = (index: number) => shell.windows.get(`overlay-${sessionId()}-${index}`);
  const toolbarShown = () => waitFor(() => expect(shell.windows.get(toolbarLabel() ?? '')?.visible).toBe(true));
  const drawing = () =>
    waitFor(() => {
      expect(overlay(0)?.visible).toBe(true);
      expect(mock.shortcuts.has('Escape')).toBe(true);
    });
  /** A selection started and moved on to drawing; yields its outcome (and the module for more calls). */
  const startDrawing = async () => {
    const selection = await load();
    const outcome = selection.selectRegion();
    await toolbarShown();
    await send({ action: 'begin' });
    await drawing();
    return { outcome }; // wrapped: awaiting the helper must not wait for the outcome
  };
  return { mock, shell, send, overlay, toolbarLabel, sessionId, toolbarShown, drawing, startDrawing };
}

function expectCleanedUp(t: ReturnType<typeof setUp>) {
  expect(t.shell.selectionWindows()).toEqual([]);
  expect(t.shell.windows.get('main')?.visible).toBe(true);
  expect(t.mock.shortcuts.has('Escape')).toBe(false);
  const channels = t.mock.bridge.listen.mock.calls
    .map(([event]) => event)
    .filter((event) => event.startsWith('region-selection:') && event !== 'region-selection:active');
  expect(channels.length).toBeGreaterThan(0);
  for (const channel of channels) expect(t.mock.listenerCount(channel)).toBe(0);
  for (const event of ['destroyed', 'blur'] as const) expect(t.shell.handlerCount(event)).toBe(0);
}

afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
});

describe('a region selection', () => {
  it('opens a toolbar and one click-through overlay per display, placed in physical pixels', async () => {
    const t = setUp();
    const { selectRegion } = await load();
    void selectRegion().catch(() => undefined);
    await t.toolbarShown();

    const toolbar = t.shell.windows.get(t.toolbarLabel()!)!;
    expect(toolbar.options).toMatchObject({
      url: `index.html?view=region-toolbar&session=${t.sessionId()}`,
      title: '准备采集区域',
      width: 420,
      height: 148,
      decorations: true,
      resizable: false,
      alwaysOnTop: true,
      skipTaskbar: true,
      visible: false,
      focus: false,
    });
    expect(toolbar.position).toEqual({ x: 750, y: 60 });
    expect(toolbar.size).toEqual({ width: 420, height: 148 });

    const second = t.overlay(1)!;
    const query = new URLSearchParams(second.options.url!.replace(/^index\.html\?/, ''));
    expect([...query.keys()]).toEqual(['view', 'session', 'screen']);
    expect(query.get('session')).toBe(t.sessionId());
    expect(JSON.parse(query.get('screen')!)).toEqual({
      index: 1, displayId: 'HDMI-1', physicalX: 1920, physicalY: 0, physicalWidth: 2880, physicalHeight: 1620, width: 1920, height: 1080, scale: 1.5,
    });
    expect(second.options).toMatchObject({ title: '框选采集区域', width: 1920, height: 1080, decorations: false, transparent: true, shadow: false, visible: false, focus: false });
    expect(second).toMatchObject({ position: { x: 1920, y: 0 }, size: { width: 2880, height: 1620 }, ignoreCursor: true, visible: false });
    expect(t.shell.windows.get('main')?.visible).toBe(false);
    await t.send({ action: 'cancel' });
  });

  it('draws, selects on the second display and confirms to a physical region with a preview', async () => {
    const t = setUp();
    const { selectRegion } = await load();
    const outcome = selectRegion();
    await t.toolbarShown();

    await t.send({ action: 'begin' });
    await t.drawing();
    expect(t.overlay(0)).toMatchObject({ visible: true, ignoreCursor: false, focused: true });
    expect(t.overlay(1)).toMatchObject({ visible: true, ignoreCursor: false });
    expect(t.shell.windows.get(t.toolbarLabel()!)?.visible).toBe(false);

    await t.send({ action: 'select', index: 1, x: 10, y: 20, width: 100, height: 80 });
    await waitFor(() =>
      expect(t.mock.bridge.emit.mock.calls.filter(([event]) => event === 'region-selection:active')).toEqual([
        ['region-selection:active', { index: 1 }],
        ['region-selection:active', { index: 1 }],
      ]),
    );
    await t.send({ action: 'confirm', index: 1 });

    await expect(outcome).resolves.toEqual({
      region: { x: 1935, y: 30, width: 150, height: 120, displayId: 'HDMI-1' },
      preview: 'data:image/png;base64,AAAA',
    });
    expect(t.mock.bridge.invoke).toHaveBeenCalledWith('capture_region_snapshot', {
      region: { x: 1935, y: 30, width: 150, height: 120, displayId: 'HDMI-1' },
    });
    expectCleanedUp(t);
  });

  it('keeps only the latest accepted selection and ignores invalid ones', async () => {
    const t = setUp();
    const { outcome } = await t.startDrawing();
    await t.send({ action: 'select', index: 1, x: 10, y: 20, width: 100, height: 80 });
    await t.send({ action: 'select', index: 0, x: 0, y: 0, width: 50, height: 40 });
    await t.send({ action: 'select', index: 0, x: -1, y: 0, width: 50, height: 40 });
    await t.send({ action: 'select', index: 5, x: 0, y: 0, width: 50, height: 40 });
    await t.send({ action: 'confirm' });
    await expect(outcome).resolves.toMatchObject({ region: { x: 0, y: 0, width: 50, height: 40, displayId: 'DP-1' } });
  });

  it('yields the region without a preview when the snapshot fails', async () => {
    const t = setUp(twoDisplays, () => {
      throw '截图失败';
    });
    const { outcome } = await t.startDrawing();
    await t.send({ action: 'select', index: 0, x: 1, y: 2, width: 30, height: 40 });
    await t.send({ action: 'confirm' });
    const result = await outcome;
    expect(result).toEqual({ region: { x: 1, y: 2, width: 30, height: 40, displayId: 'DP-1' } });
    expect('preview' in result).toBe(false);
    expectCleanedUp(t);
  });

  it('ignores confirm while preparing, without a selection, and after a clear', async () => {
    const t = setUp();
    const { selectRegion } = await load();
    const outcome = selectRegion();
    await t.toolbarShown();
    await t.send({ action: 'select', index: 0, x: 1, y: 2, width: 30, height: 40 });
    await t.send({ action: 'confirm' }); // preparing: ignored
    await t.send({ action: 'begin' });
    await t.drawing();
    await t.send({ action: 'clear' });
    await t.send({ action: 'confirm' }); // nothing stored: ignored
    await t.send({ action: 'whatever' });
    await settle();
    expect(t.mock.bridge.invoke).not.toHaveBeenCalledWith('capture_region_snapshot', expect.anything());
    expect(t.shell.selectionWindows()).toHaveLength(3);
    // Another rectangle than the one sent while preparing: the outcome shows which was kept.
    await t.send({ action: 'select', index: 0, x: 5, y: 6, width: 50, height: 60 });
    await t.send({ action: 'confirm' });
    await expect(outcome).resolves.toMatchObject({ region: { x: 5, y: 6, width: 50, height: 60 } });
  });

  it.each([
    ['a cancel message', async (t: ReturnType<typeof setUp>) => t.send({ action: 'cancel', index: 0 })],
    ['the global Escape', async (t: ReturnType<typeof setUp>) => t.mock.pressShortcut('Escape')],
    ['closing the toolbar window', async (t: ReturnType<typeof setUp>) => t.shell.api.close(t.toolbarLabel()!)],
    ['closing an overlay window', async (t: ReturnType<typeof setUp>) => t.shell.api.close(`overlay-${t.sessionId()}-1`)],
  ])('cancels on %s, closing every selection window and showing the main window', async (_name, cancel) => {
    const t = setUp();
    const { outcome } = await t.startDrawing();
    await cancel(t);
    await expect(outcome).rejects.toThrow('已取消区域选择');
    expectCleanedUp(t);
  });

  it('fails without any display and makes no window', async () => {
    const t = setUp([]);
    const { selectRegion } = await load();
    await expect(selectRegion()).rejects.toThrow('未找到可用显示器');
    expect(t.shell.api.create).not.toHaveBeenCalled();
    expect(t.shell.windows.get('main')?.visible).toBe(true);
  });

  it('fails with the shell\'s text when a window cannot be made, closing the ones made', async () => {
    const t = setUp();
    t.shell.setOnCreate((label) => (label.endsWith('-1') && label.startsWith('overlay-') ? 'reject' : 'ok'));
    const { selectRegion } = await load();
    await expect(selectRegion()).rejects.toThrow(/^cannot create overlay-.*-1$/);
    expectCleanedUp(t);
    // every window asked for is closed, the refused one too (its error ignored)
    expect(t.shell.calls.filter((c) => c.startsWith('close '))).toHaveLength(3);
  });

  it('fails when a window does not report within 15 s', async () => {
    vi.useFakeTimers();
    const t = setUp();
    t.shell.setOnCreate((label) => (label.startsWith('overlay-') ? 'hang' : 'ok'));
    const { selectRegion } = await load();
    const outcome = selectRegion();
    const failed = expect(outcome).rejects.toThrow('选择窗口启动超时');
    await vi.advanceTimersByTimeAsync(14999);
    expect(t.shell.selectionWindows()).toEqual([t.toolbarLabel()]);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    expect(t.shell.windows.get('main')?.visible).toBe(true);
    expect(t.shell.selectionWindows()).toEqual([]);
  });

  it('finishes with the error of a failing window operation', async () => {
    const t = setUp();
    const { selectRegion } = await load();
    const outcome = selectRegion();
    await t.toolbarShown();
    vi.mocked(t.shell.api.setFocus).mockRejectedValueOnce('focus refused');
    await t.send({ action: 'begin' });
    await expect(outcome).rejects.toBe('focus refused');
    expectCleanedUp(t);
  });

  it('goes on when the global Escape is refused', async () => {
    const t = setUp();
    t.mock.shortcuts.set('Escape', () => undefined); // held by someone else
    const { selectRegion } = await load();
    const outcome = selectRegion();
    await t.toolbarShown();
    await t.send({ action: 'begin' });
    await waitFor(() => expect(t.overlay(0)?.focused).toBe(true));
    await t.send({ action: 'select', index: 0, x: 1, y: 2, width: 30, height: 40 });
    await t.send({ action: 'confirm' });
    await expect(outcome).resolves.toMatchObject({ region: { x: 1 } });
    expect(t.mock.bridge.shortcut.unregister).not.toHaveBeenCalled();
  });
});

describe('the toolbar before the overlays', () => {
  /** Every overlay is made only once the test lets it. */
  function setUpHeldOverlays() {
    const t = setUp();
    const overlaysMayStart = deferred<void>();
    t.shell.setOnCreate((label) => (label.startsWith('overlay-') ? overlaysMayStart.promise : 'ok'));
    return { ...t, releaseOverlays: () => overlaysMayStart.resolve() };
  }

  it('shows the toolbar and hides the main window before any overlay is made', async () => {
    const t = setUpHeldOverlays();
    const { selectRegion } = await load();
    const outcome = selectRegion();
    await t.toolbarShown();
    expect(t.shell.windows.get('main')?.visible).toBe(false);
    expect(t.shell.selectionWindows()).toEqual([t.toolbarLabel()]);
    const shownAt = t.shell.calls.indexOf(`show ${t.toolbarLabel()}`);
    const firstOverlayAt = t.shell.calls.findIndex((c) => c.startsWith('create overlay-'));
    expect(firstOverlayAt === -1 || firstOverlayAt > shownAt).toBe(true);
    t.releaseOverlays();
    await waitFor(() => expect(t.overlay(1)).toMatchObject({ ignoreCursor: true, visible: false, size: { width: 2880, height: 1620 } }));
    await t.send({ action: 'cancel' });
    await expect(outcome).rejects.toThrow('已取消区域选择');
  });

  type Selection = Awaited<ReturnType<typeof load>>;
  it.each([
    ['the toolbar\'s "开始框选"', async (t: ReturnType<typeof setUp>) => t.send({ action: 'begin' })],
    ['the capture shortcut', async (_t: ReturnType<typeof setUp>, selection: Selection) => expect(selection.advanceRegionSelection()).toBe(true)],
  ])('holds a begin from %s until the overlays exist, then draws on them', async (_name, begin) => {
    const t = setUpHeldOverlays();
    const selection = await load();
    const outcome = selection.selectRegion();
    await t.toolbarShown();
    await begin(t, selection);
    await settle();
    expect(t.shell.windows.get(t.toolbarLabel()!)?.visible).toBe(true);
    expect(t.mock.shortcuts.has('Escape')).toBe(false);
    t.releaseOverlays();
    await t.drawing();
    expect(t.overlay(1)).toMatchObject({ visible: true, ignoreCursor: false, size: { width: 2880, height: 1620 } });
    expect(t.overlay(0)?.focused).toBe(true);
    expect(t.shell.windows.get(t.toolbarLabel()!)?.visible).toBe(false);
    await t.send({ action: 'cancel' });
    await expect(outcome).rejects.toThrow('已取消区域选择');
    expectCleanedUp(t);
  });

  it('closes an overlay still being made when the selection is cancelled from the toolbar', async () => {
    const t = setUpHeldOverlays();
    const { selectRegion } = await load();
    const outcome = selectRegion();
    await t.toolbarShown();
    await waitFor(() => expect(t.shell.calls.some((c) => c.startsWith('create overlay-'))).toBe(true));
    await t.send({ action: 'cancel' });
    await settle();
    t.releaseOverlays();
    await expect(outcome).rejects.toThrow('已取消区域选择');
    expectCleanedUp(t);
    // the selection ended while the first overlay was under way: no second one is made
    expect(t.shell.calls.filter((c) => c.startsWith('create overlay-'))).toHaveLength(1);
  });
});

describe('preparing again', () => {
  it('brings the toolbar back on prepare and begins again with the focus on the selection\'s display', async () => {
    const t = setUp();
    const { outcome } = await t.startDrawing();
    await t.send({ action: 'select', index: 1, x: 10, y: 20, width: 100, height: 80 });
    await t.send({ action: 'prepare', index: 1 });
    await waitFor(() => expect(t.shell.windows.get(t.toolbarLabel()!)?.visible).toBe(true));
    expect(t.overlay(0)).toMatchObject({ visible: false, ignoreCursor: true });
    expect(t.overlay(1)).toMatchObject({ visible: false, ignoreCursor: true });
    expect(t.mock.shortcuts.has('Escape')).toBe(false);

    await t.send({ action: 'begin' });
    await t.drawing();
    expect(t.overlay(1)?.focused).toBe(true);
    await t.send({ action: 'confirm' });
    await expect(outcome).resolves.toMatchObject({ region: { x: 1935, y: 30 } });
  });

  it('prepares 150 ms after the overlays lose the focus to another application', async () => {
    const t = setUp();
    const { outcome } = await t.startDrawing();
    vi.useFakeTimers();
    t.shell.blurAll();
    await vi.advanceTimersByTimeAsync(149);
    expect(t.overlay(0)?.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await waitFor(() => expect(t.shell.windows.get(t.toolbarLabel()!)?.visible).toBe(true));
    expect(t.overlay(0)?.visible).toBe(false);
    await t.send({ action: 'cancel' });
    await expect(outcome).rejects.toThrow('已取消区域选择');
  });

  it('keeps drawing when the focus moved to another overlay', async () => {
    const t = setUp();
    const { outcome } = await t.startDrawing();
    vi.useFakeTimers();
    await t.shell.api.setFocus(`overlay-${t.sessionId()}-1`); // overlay 0 blurs
    // Well past the delay after which a focus lost to another application prepares again.
    await vi.advanceTimersByTimeAsync(1000);
    vi.useRealTimers();
    expect(t.overlay(0)?.visible).toBe(true);
    expect(t.shell.windows.get(t.toolbarLabel()!)?.visible).toBe(false);
    await t.send({ action: 'cancel' });
    await expect(outcome).rejects.toThrow('已取消区域选择');
  });
});

describe('selectRegion and advanceRegionSelection', () => {
  it('runs one selection per page and lets the shortcut begin the one that is preparing', async () => {
    const t = setUp();
    const { selectRegion, advanceRegionSelection } = await load();
    expect(advanceRegionSelection()).toBe(false);
    const first = selectRegion();
    expect(selectRegion()).toBe(first);
    expect(advanceRegionSelection()).toBe(true); // windows still being made: nothing happens
    await t.toolbarShown();
    expect(t.overlay(0)?.visible).toBe(false);
    expect(advanceRegionSelection()).toBe(true);
    await t.drawing();
    await t.send({ action: 'cancel' });
    await expect(first).rejects.toThrow('已取消区域选择');
    expect(advanceRegionSelection()).toBe(false);
    expect(t.shell.api.create).toHaveBeenCalledTimes(3);

    const second = selectRegion();
    expect(second).not.toBe(first);
    await t.toolbarShown();
    await t.send({ action: 'cancel' });
    await expect(second).rejects.toThrow('已取消区域选择');
  });
});
