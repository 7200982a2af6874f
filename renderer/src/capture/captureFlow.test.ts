import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureProgress, OkReply, Region, SelectedRegion, TaskStatus } from '../lib/types';
import { granted, installMockBridge, removeMockBridge, task, workspaceCommands } from '../test/mockBridge';
import { deferred } from '../test/deferred';
import { installFakeWindows } from '../test/fakeWindows';
import { logTexts } from '../test/log';

const progress = (status: TaskStatus, message: string | null = null): CaptureProgress => ({
  taskId: 7,
  frameCount: 2,
  lineCount: 9,
  dedupCount: 1,
  status,
  message,
});

// A fresh module graph per test: the stores and the shortcut registration are module state.
async function setup(commands: Record<string, unknown> = {}, mocks: { selectRegion?: () => Promise<SelectedRegion>; openDemoTarget?: () => Promise<Region> } = {}) {
  vi.resetModules();
  if (mocks.selectRegion) {
    const selectRegion = mocks.selectRegion;
    vi.doMock('../selection/regionSelection', () => ({ selectRegion, advanceRegionSelection: () => false }));
  }
  if (mocks.openDemoTarget) {
    const openDemoTarget = mocks.openDemoTarget;
    vi.doMock('../demo/demoTarget', () => ({ openDemoTarget }));
  }
  const mock = installMockBridge({
    ...workspaceCommands(),
    save_settings: (args: Record<string, unknown> | undefined) => args?.settings,
    ...commands,
  });
  const flow = await import('./captureFlow');
  const regionActions = await import('./regionActions');
  const selected = await import('../workspace/selectedRegion');
  const { appStore } = await import('../store/appStore');
  const { useWorkspace, patchWorkspace } = await import('../workspace/workspaceStore');
  const { builtinPresets } = await import('../test/mockBridge');
  appStore.getState().setPresets(builtinPresets);
  appStore.getState().setPermissions(granted);
  patchWorkspace({ selectedPresetId: 1 });
  const sent = (name: string) => mock.bridge.invoke.mock.calls.filter((call) => call[0] === name);
  const log = () => logTexts(appStore.getState().log).reverse();
  return { mock, flow, regionActions, selected, appStore, ws: () => useWorkspace.getState(), patchWorkspace, sent, log };
}

/** Lets pending promise callbacks run without moving the clock. */
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.doUnmock('../selection/regionSelection');
  vi.doUnmock('../demo/demoTarget');
  removeMockBridge();
});

describe('startCaptureFlow', () => {
  it('counts down five seconds, starts the run and opens its result', async () => {
    const run = deferred<unknown>();
    const t = await setup({ start_capture: () => run.promise, list_tasks: [task(7, { appLabel: '微信聊天记录面板' })] });
    t.patchWorkspace({ banner: 'old', region: { x: 5, y: 6, width: 300, height: 400 }, scrollUnits: 3 });

    const done = t.flow.startCaptureFlow();
    await flush();
    expect(t.ws()).toMatchObject({ banner: '', busyAction: 'capture', startUnderWay: true, countdown: 5 });
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.ws().countdown).toBe(1);
    expect(t.sent('start_capture')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.ws().countdown).toBe(0);
    expect(t.sent('start_capture')).toEqual([
      ['start_capture', { options: { region: { x: 5, y: 6, width: 300, height: 400 }, direction: 'up', presetId: 1, appLabel: '微信聊天记录面板', maxFrames: 0, scrollUnits: 3 } }],
    ]);
    expect(t.ws().busyAction).toBe('capture');

    run.resolve({ outputPath: '/data/exports/export_7.txt', taskId: 7 });
    await done;
    expect(t.ws()).toMatchObject({ page: 'result', selectedTaskId: 7, busyAction: null, startUnderWay: false, countdown: 0, banner: '' });
    expect(t.appStore.getState().tasks.map((x) => x.id)).toEqual([7]);
    expect(t.log()).toEqual([
      '采集将在 5 秒后开始',
      '采集将在 4 秒后开始',
      '采集将在 3 秒后开始',
      '采集将在 2 秒后开始',
      '采集将在 1 秒后开始',
      '采集文件已生成：/data/exports/export_7.txt',
    ]);
  });

  it.each([
    ['a permission denied', { check_permissions: { screenRecording: 'granted', accessibility: 'denied' } }],
    ['a failing check', { check_permissions: () => Promise.reject('X11 unavailable') }],
  ])('refuses with %s: no countdown, no command', async (_name, commands) => {
    const t = await setup(commands);
    await t.flow.startCaptureFlow();
    expect(t.log().at(-1)).toBe('采集已阻止：请先确认屏幕采集和输入控制可用，再回到 Lanternquill 点击重新检查');
    expect(t.log().some((line) => line.startsWith('采集将在'))).toBe(false);
    expect(t.sent('start_capture')).toHaveLength(0);
    expect(t.ws()).toMatchObject({ busyAction: null, startUnderWay: false, countdown: 0, banner: '' });
  });

  it('a start while the result page is open shows the countdown on the capture page', async () => {
    const t = await setup({ start_capture: () => deferred<unknown>().promise });
    t.patchWorkspace({ page: 'result', selectedTaskId: 3 });
    void t.flow.startCaptureFlow();
    await flush();
    expect(t.ws()).toMatchObject({ page: 'capture', countdown: 5 });
    t.flow.cancelCountdown();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sent('start_capture')).toHaveLength(0);
  });

  it('cancelling the countdown shows 0 at once and sends no command', async () => {
    const t = await setup({ start_capture: () => new Promise(() => undefined) });
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(1500);
    expect(t.ws().countdown).toBe(4);
    t.flow.cancelCountdown();
    expect(t.ws().countdown).toBe(0);
    const before = t.mock.bridge.invoke.mock.calls.length;
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(t.log().slice(-2)).toEqual(['采集将在 4 秒后开始', '采集倒计时已取消']);
    expect(t.mock.bridge.invoke.mock.calls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(10000);
    expect(t.sent('start_capture')).toHaveLength(0);
    expect(t.ws()).toMatchObject({ busyAction: null, startUnderWay: false, countdown: 0 });
  });

  it('keeps a second start out while one is under way', async () => {
    const t = await setup({ start_capture: { outputPath: '/o.txt', taskId: 1 }, list_tasks: [task(1)] });
    const first = t.flow.startCaptureFlow();
    await flush();
    await t.flow.startCaptureFlow();
    t.patchWorkspace({ busyAction: null });
    await t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await first;
    expect(t.sent('start_capture')).toHaveLength(1);
    expect(t.log().filter((line) => line === '采集将在 5 秒后开始')).toHaveLength(1);
  });

  it('shows an error reply of the run as a failed capture and stays on the capture page', async () => {
    const t = await setup({ start_capture: () => Promise.reject('已有采集任务正在进行') });
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(t.ws()).toMatchObject({ banner: '采集失败：已有采集任务正在进行', page: 'capture', busyAction: null, startUnderWay: false });
    expect(t.log().at(-1)).toBe('采集失败：已有采集任务正在进行');
  });

  it('never shows a run as going on once its command has answered with an error', async () => {
    const t = await setup({
      start_capture: () => {
        // The run's last event said "running"; its "failed" event never came.
        t.appStore.getState().setProgress(progress('running'));
        return Promise.reject('磁盘空间已满，数据库无法写入。请清理磁盘空间后重试。（SQLite：database or disk is full）');
      },
    });
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(t.appStore.getState().progress).toMatchObject({
      taskId: 7,
      status: 'failed',
      message: '磁盘空间已满，数据库无法写入。请清理磁盘空间后重试。（SQLite：database or disk is full）',
    });
  });

  it('leaves the progress of another run alone when its own start is refused', async () => {
    const t = await setup({ start_capture: () => Promise.reject('已有采集任务正在进行') });
    t.appStore.getState().setProgress(progress('running'));
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(t.appStore.getState().progress?.status).toBe('running');
  });

  it('shows a failed run in the history as soon as the run ends', async () => {
    let tasks = [task(6)];
    const t = await setup({
      list_tasks: () => tasks,
      start_capture: () => {
        tasks = [task(7, { status: 'failed', errorMessage: 'OCR 引擎加载失败' }), task(6)];
        return Promise.reject('OCR 引擎加载失败');
      },
    });
    t.appStore.getState().setTasks([task(6)]);
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(t.appStore.getState().tasks.map((x) => [x.id, x.status])).toEqual([[7, 'failed'], [6, 'completed']]);
    expect(t.ws()).toMatchObject({ banner: '采集失败：OCR 引擎加载失败', page: 'capture' });
  });

  it('keeps the failed run\'s banner when the history cannot be fetched after it', async () => {
    const t = await setup({
      list_tasks: () => Promise.reject('database is locked'),
      start_capture: () => Promise.reject('OCR 引擎加载失败'),
    });
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(t.ws().banner).toBe('采集失败：OCR 引擎加载失败');
    expect(t.log().slice(-2)).toEqual(['采集失败：OCR 引擎加载失败', '采集记录刷新失败：database is locked']);
  });

  it('opens the result of a run even when the reload after it fails, and reports the reload', async () => {
    const t = await setup({
      start_capture: { outputPath: '/data/exports/export_7.txt', taskId: 7 },
      native_backend_ping: () => Promise.reject('ping: core not answering'),
      list_tasks: [task(7), task(6)],
    });
    const done = t.flow.startCaptureFlow();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(t.ws()).toMatchObject({ page: 'result', selectedTaskId: 7, banner: '采集记录刷新失败：ping: core not answering' });
    expect(t.log().slice(-2)).toEqual(['采集文件已生成：/data/exports/export_7.txt', '采集记录刷新失败：ping: core not answering']);
    expect(t.log().some((line) => line.startsWith('采集失败'))).toBe(false);
    expect(t.appStore.getState().tasks.map((x) => x.id)).toEqual([7, 6]);
  });
});

describe('requestCaptureControl', () => {
  it.each([
    ['pauseRun', { ok: true }, '', '已请求暂停采集'],
    ['resumeRun', { ok: false }, '继续采集失败：本机采集引擎未接受操作', '继续采集失败：本机采集引擎未接受操作'],
    ['endRun', null, '结束采集失败：本机采集引擎未接受操作', '结束采集失败：本机采集引擎未接受操作'],
  ] as const)('%s answered %j', async (operation, reply, banner, line) => {
    const t = await setup({ pause_capture: reply, resume_capture: reply, cancel_capture: reply });
    t.patchWorkspace({ banner: 'old' });
    await t.flow[operation]();
    expect(t.ws()).toMatchObject({ banner, controlAction: null });
    expect(t.log()).toEqual([line]);
  });

  it('reports a rejected request and lets only one request run at a time', async () => {
    const answer = deferred<OkReply>();
    const t = await setup({ pause_capture: () => answer.promise, cancel_capture: { ok: true } });
    const pausing = t.flow.pauseRun();
    expect(t.ws().controlAction).toBe('pause');
    await t.flow.endRun();
    expect(t.sent('cancel_capture')).toHaveLength(0);
    answer.reject('poisoned lock: another task failed inside');
    await pausing;
    expect(t.ws()).toMatchObject({ controlAction: null, banner: '暂停采集失败：poisoned lock: another task failed inside' });
  });
});

describe('selected regions', () => {
  const selection: SelectedRegion = { region: { x: 1935, y: 30, width: 150, height: 120, displayId: 'HDMI-1' }, preview: 'data:image/png;base64,AA==' };

  it('applies and saves a region and starts a run with it after an earlier run completed', async () => {
    const t = await setup({ start_capture: () => new Promise(() => undefined) });
    t.appStore.getState().setProgress(progress('completed'));
    t.patchWorkspace({ captureShortcut: 'Alt+Q', direction: 'down', maxFrames: 9 });
    void t.selected.handleSelectedRegion(selection);
    await flush();
    expect(t.ws()).toMatchObject({ region: selection.region, preview: selection.preview, busyAction: 'capture', countdown: 5 });
    expect(t.sent('save_settings')[0][1]).toEqual({
      settings: { defaultDirection: 'down', maxFrames: 9, scrollUnits: 0, captureShortcut: 'Alt+Q', onboardingCompleted: false, lastRegion: selection.region },
    });
    expect(t.log()[0]).toBe('已选择区域: 1935,30 150x120');
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.sent('start_capture')[0][1]).toMatchObject({ options: { region: selection.region, direction: 'down', maxFrames: 9 } });
  });

  it('applies a region selected while a run is paused, but starts nothing', async () => {
    const t = await setup();
    t.appStore.getState().setProgress(progress('paused'));
    await t.selected.handleSelectedRegion(selection);
    expect(t.ws()).toMatchObject({ region: selection.region, busyAction: null, countdown: 0 });
    expect(t.sent('save_settings')).toHaveLength(1);
    expect(t.log()).toEqual(['已选择区域: 1935,30 150x120', '已有采集流程在进行，自动开始已跳过。']);
  });

  it('keeps the region of a failed settings save, reports it and starts nothing', async () => {
    const t = await setup({ save_settings: () => Promise.reject('database is locked') });
    await t.selected.handleSelectedRegion({ region: selection.region });
    expect(t.ws()).toMatchObject({ region: selection.region, preview: null, banner: '设置保存失败：database is locked', busyAction: null });
    expect(t.log()).toEqual(['设置保存失败：database is locked']);
  });

  it('"选择区域" logs a cancelled selection and clears the busy marker', async () => {
    const t = await setup({}, { selectRegion: () => Promise.reject(new Error('已取消区域选择')) });
    const choosing = t.regionActions.chooseRegion();
    expect(t.ws().busyAction).toBe('region');
    await choosing;
    expect(t.ws().busyAction).toBeNull();
    expect(t.log()).toEqual(['区域选择已取消：已取消区域选择']);
  });

  it('"选择区域" hands its outcome on, which starts the countdown', async () => {
    const t = await setup({ start_capture: () => new Promise(() => undefined) }, { selectRegion: async () => selection });
    void t.regionActions.chooseRegion();
    await flush();
    expect(t.ws()).toMatchObject({ region: selection.region, busyAction: 'capture', countdown: 5 });
  });

  it('the demo window becomes the region without a preview or a start', async () => {
    const demo = { x: 80, y: 80, width: 520, height: 700, displayId: 'screen-0' };
    const t = await setup({}, { openDemoTarget: async () => demo });
    t.patchWorkspace({ preview: 'data:image/png;base64,AA==' });
    await t.regionActions.openDemoRegion();
    expect(t.ws()).toMatchObject({ region: demo, preview: null, busyAction: null, countdown: 0 });
    expect(t.log()).toEqual(['已选择区域: 80,80 520x700']);
  });

  it.each([
    ['the window fails', { openDemoTarget: () => Promise.reject('monitor query failed') }, {}],
    ['the settings save fails', { openDemoTarget: async () => ({ x: 1, y: 2, width: 3, height: 4 }) }, { save_settings: () => Promise.reject('monitor query failed') }],
  ])('the demo path logs "示例窗口打开失败" when %s', async (_name, mocks, commands) => {
    const t = await setup(commands, mocks);
    await t.regionActions.openDemoRegion();
    expect(t.log()).toEqual(['示例窗口打开失败：monitor query failed']);
    expect(t.ws()).toMatchObject({ busyAction: null, banner: '' });
  });
});

describe('a cancelled countdown', () => {
  const selection: SelectedRegion = { region: { x: 40, y: 50, width: 300, height: 200, displayId: 'screen-0' } };

  // The page's subscriptions, as the workspace makes them.
  async function subscribed(t: Awaited<ReturnType<typeof setup>>) {
    const { subscribeWorkspaceEvents } = await import('../workspace/events');
    subscribeWorkspaceEvents();
    await vi.waitFor(() => expect(t.mock.listenerCount('native:select-region')).toBe(1));
  }

  // Each way a run starts, from the press to the countdown's first second.
  const paths: [string, (t: Awaited<ReturnType<typeof setup>>) => Promise<void>][] = [
    ['the start button', async (t) => void t.flow.startCaptureFlow()],
    ['"选择区域"', async (t) => void t.regionActions.chooseRegion()],
    [
      'the capture shortcut',
      async (t) => {
        const { registerCaptureShortcut } = await import('../settings/captureShortcut');
        await subscribed(t);
        await registerCaptureShortcut('CommandOrControl+Shift+A');
        t.mock.pressShortcut([...t.mock.shortcuts.keys()][0]);
      },
    ],
    [
      'the tray',
      async (t) => {
        await subscribed(t);
        await t.mock.fire('native:select-region', null);
      },
    ],
  ];
  const moments = [0, 1500, 2000, 3999, 4000, 4999];

  it.each(paths)('from %s, brings a main window the person had minimised up for its countdown', async (_name, start) => {
    const t = await setup({ start_capture: () => new Promise(() => undefined) }, { selectRegion: async () => selection });
    const shell = installFakeWindows(t.mock, []);
    shell.minimise('main');
    await start(t);
    for (let i = 0; i < 50 && t.ws().countdown !== 5; i++) await flush();
    expect(t.ws().countdown).toBe(5);
    expect(shell.windows.get('main')).toMatchObject({ visible: true, minimised: false, focused: true });
  });

  it.each(paths.flatMap(([name, start]) => moments.map((at) => [name, at, start] as const)))(
    'from %s, cancelled %i ms into it, sends nothing',
    async (_name, at, start) => {
      const t = await setup({ start_capture: () => new Promise(() => undefined) }, { selectRegion: async () => selection });
      await start(t);
      // Without moving the clock: vi.waitFor would move it.
      for (let i = 0; i < 50 && t.ws().countdown !== 5; i++) await flush();
      expect(t.ws().countdown).toBe(5);
      await vi.advanceTimersByTimeAsync(at);
      expect(t.ws().countdown).toBeGreaterThan(0);
      const before = t.mock.bridge.invoke.mock.calls.length;
      t.flow.cancelCountdown();
      await vi.advanceTimersByTimeAsync(20000);
      expect(t.mock.bridge.invoke.mock.calls.slice(before)).toEqual([]);
      expect(t.ws()).toMatchObject({ countdown: 0, busyAction: null, startUnderWay: false });
    },
  );
});
