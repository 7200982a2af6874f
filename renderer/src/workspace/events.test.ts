import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CaptureProgress, TaskStatus } from '../lib/types';
import { logTexts } from '../test/log';
import { installMockBridge, removeMockBridge } from '../test/mockBridge';
import { progressLogLine } from './events';

// `status` may also be a word the page does not know: it is shown unchanged.
const progress = (status: TaskStatus | 'stalled', message: string | null): CaptureProgress => ({
  taskId: 7,
  frameCount: 12,
  lineCount: 40,
  dedupCount: 3,
  status: status as TaskStatus,
  message,
});

describe('progressLogLine', () => {
  it.each([
    [progress('running', null), '采集进行中：12 帧，40 行'],
    [progress('paused', ''), '采集已暂停：12 帧，40 行'],
    [progress('paused', '识别置信度过低，已自动暂停'), '采集已暂停：12 帧，40 行 · 识别置信度过低，已自动暂停'],
    [progress('stalled', null), '采集stalled：12 帧，40 行'],
  ])('%o', (record, line) => expect(progressLogLine(record)).toBe(line));
});

describe('workspace subscriptions', () => {
  const events = ['capture:progress', 'app:log', 'region:selected', 'native:select-region'];

  afterEach(() => {
    removeMockBridge();
    vi.useRealTimers();
  });

  async function load() {
    vi.resetModules();
    const { subscribeWorkspaceEvents } = await import('./events');
    const { appStore } = await import('../store/appStore');
    const { useWorkspace } = await import('./workspaceStore');
    return { subscribeWorkspaceEvents, appStore, useWorkspace };
  }

  it('stores progress, logs core lines and applies a selected region until ended', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 4, 30, 14, 5, 9));
    const prefix = `${new Date().toLocaleTimeString()} `;
    const mock = installMockBridge();
    const { subscribeWorkspaceEvents, appStore, useWorkspace } = await load();
    const end = subscribeWorkspaceEvents();
    await vi.waitFor(() => expect(mock.listenerCount('app:log')).toBe(1));

    await mock.fire('capture:progress', progress('running', null));
    await mock.fire('app:log', '已恢复 1 个中断任务；部分 TXT 输出已保留');
    const region = { x: 1935, y: 30, width: 150, height: 120, displayId: 'DP-2' };
    await mock.fire('region:selected', { region, preview: 'data:image/png;base64,AA==' });

    expect(appStore.getState().progress?.status).toBe('running');
    expect(appStore.getState().log).toEqual([
      `${prefix}已恢复 1 个中断任务；部分 TXT 输出已保留`,
      `${prefix}采集进行中：12 帧，40 行`,
    ]);
    expect(useWorkspace.getState().region).toEqual(region);

    end();
    for (const event of events) expect(mock.listenerCount(event)).toBe(0);
  });

  it('ends subscriptions whose set-up finishes after the end', async () => {
    const mock = installMockBridge();
    const { subscribeWorkspaceEvents } = await load();
    subscribeWorkspaceEvents()();
    await vi.waitFor(() => expect(mock.bridge.listen).toHaveBeenCalledTimes(events.length));
    await Promise.resolve();
    for (const event of events) expect(mock.listenerCount(event)).toBe(0);
  });

  it('answers the tray item with a selection, whose failure reaches the log', async () => {
    const mock = installMockBridge({ native_backend_ping: { platform: 'linux' } }); // and no display
    const { subscribeWorkspaceEvents, appStore } = await load();
    const end = subscribeWorkspaceEvents();
    await vi.waitFor(() => expect(mock.listenerCount('native:select-region')).toBe(1));
    await mock.fire('native:select-region', null);
    await vi.waitFor(() => expect(logTexts(appStore.getState().log)).toEqual(['区域选择已取消：未找到可用显示器']));
    end();
  });

  it('logs a subscription that fails and keeps the others', async () => {
    const mock = installMockBridge();
    const listen = mock.bridge.listen.getMockImplementation()!;
    mock.bridge.listen.mockImplementation(async (event, handler) => {
      if (event === 'native:select-region') throw 'event listen refused';
      return listen(event, handler);
    });
    const { subscribeWorkspaceEvents, appStore } = await load();
    const end = subscribeWorkspaceEvents();
    await vi.waitFor(() => expect(logTexts(appStore.getState().log)).toEqual(['事件订阅失败：event listen refused']));
    for (const event of events.filter((e) => e !== 'native:select-region')) expect(mock.listenerCount(event)).toBe(1);
    end();
  });
});
