import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CaptureProgress, TaskStatus } from '../lib/types';
import { builtinPresets, granted, installMockBridge, removeMockBridge } from '../test/mockBridge';
import { render } from '../test/render';

const progress = (status: TaskStatus, message: string | null = null): CaptureProgress => ({
  taskId: 7,
  frameCount: 3,
  lineCount: 21,
  dedupCount: 4,
  status,
  message,
});

async function mount(
  state: { progress?: CaptureProgress | null; countdown?: number; presetId?: number | null; preview?: string | null; permissions?: typeof granted | null } = {},
) {
  vi.resetModules();
  const mock = installMockBridge({ cancel_capture: { ok: true } });
  const { CapturePage } = await import('../pages/CapturePage');
  const { appStore } = await import('../store/appStore');
  const { patchWorkspace, useWorkspace } = await import('../workspace/workspaceStore');
  appStore.getState().setPresets(builtinPresets);
  appStore.getState().setPermissions(state.permissions === undefined ? granted : state.permissions);
  appStore.getState().setProgress(state.progress ?? null);
  patchWorkspace({
    countdown: state.countdown ?? 0,
    selectedPresetId: state.presetId === undefined ? 2 : state.presetId,
    preview: state.preview ?? null,
  });
  const view = await render(<CapturePage />);
  return { mock, view, appStore, useWorkspace };
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const footerLabels = () => [...document.querySelectorAll('.capture-footer__buttons button')].map((b) => b.textContent);

afterEach(() => {
  removeMockBridge();
  document.body.innerHTML = '';
});

describe('CapturePage', () => {
  it.each([
    ['the countdown', { countdown: 3 }, ''],
    ['a run without a notice', { progress: progress('running') }, ''],
    ['a run with a notice', { progress: progress('running', '采集已开始，请保持目标窗口在前台。') }, '采集已开始，请保持目标窗口在前台。'],
  ] as const)('keeps the place of the run notice during %s', async (_name, state, notice) => {
    const { view } = await mount(state);
    const message = document.querySelector('.capture-meter__message');
    expect(message?.classList.contains('capture-meter__message--reserved')).toBe(true);
    expect(message?.textContent).toBe(notice);
    await view.unmount();
  });

  it.each([
    ['idle', {}, '开始一次新采集', true, ['开始采集'], '待开始权限和区域就绪后即可开始', '选择区域后 5 秒自动开始滚动采集，可直接切换到目标窗口'],
    ['after a completed run', { progress: progress('completed') }, '开始一次新采集', true, ['开始采集'], '待开始权限和区域就绪后即可开始', '选择区域后 5 秒自动开始滚动采集，可直接切换到目标窗口'],
    ['countdown', { countdown: 4 }, '正在采集你的内容', false, ['取消倒计时'], '4 秒后开始权限和区域就绪后即可开始', '飞书对话 · 向上采集'],
    ['running', { progress: progress('running') }, '正在采集你的内容', false, ['暂停', '结束采集'], '进行中3 帧 · 21 行 · 4 条重复', '飞书对话 · 向上采集'],
    ['paused by the core, without a preset', { progress: progress('paused', '连续多帧 OCR 置信度偏低。'), presetId: null }, '正在采集你的内容', false, ['继续采集', '结束采集'], '已暂停3 帧 · 21 行 · 4 条重复连续多帧 OCR 置信度偏低。', '通用模板 · 向上采集'],
  ] as const)('%s', async (_name, state, title, optionsShown, buttons, meter, summary) => {
    const { view } = await mount(state);
    expect(text('.page-title')).toBe(title);
    expect(document.querySelector('.capture-options') !== null).toBe(optionsShown);
    expect(footerLabels()).toEqual(buttons);
    expect(text('.capture-meter')).toBe(meter);
    expect(text('.capture-footer__summary')).toBe(summary);
    await view.unmount();
  });

  it('shows the initial region, the preview and the options', async () => {
    const { view } = await mount({ preview: 'data:image/png;base64,AA==' });
    expect(text('.capture-region__size')).toBe('800 × 600 像素 位置 100, 100');
    expect(document.querySelector('.capture-preview img')?.getAttribute('alt')).toBe('已选择的采集区域预览');
    expect(text('[aria-label="内容模板"]')).toBe('飞书对话');
    expect(text('[aria-label="滚动方向"]')).toBe('向上 · 采集历史内容');
    expect(text('.capture-help')).toBe('第一次使用？打开示例窗口 ');
    await view.unmount();
  });

  it('shows the permission setup and keeps the start disabled until both permissions are granted', async () => {
    const { view, appStore } = await mount({ permissions: null });
    expect(document.querySelector('[aria-label="权限准备"]')).not.toBeNull();
    expect(document.querySelector<HTMLButtonElement>('[data-kind="start"]')?.disabled).toBe(true);
    await act(async () => appStore.getState().setPermissions(granted));
    expect(document.querySelector('[aria-label="权限准备"]')).toBeNull();
    expect(document.querySelector<HTMLButtonElement>('[data-kind="start"]')?.disabled).toBe(false);
    await view.unmount();
  });

  it('"取消倒计时" sends nothing', async () => {
    const { mock, view, useWorkspace } = await mount({ countdown: 3 });
    await act(async () => (document.querySelector('[data-kind="cancelCountdown"]') as HTMLButtonElement).click());
    expect(useWorkspace.getState()).toMatchObject({ countdown: 0, countdownCancelled: true });
    expect(mock.bridge.invoke).not.toHaveBeenCalled();
    expect(footerLabels()).toEqual(['开始采集']);
    await view.unmount();
  });

  it('disables the region and demo buttons during a run', async () => {
    const { view } = await mount({ progress: progress('running') });
    const buttons = [...document.querySelectorAll('button')];
    expect(buttons.find((b) => b.textContent === '选择区域')?.disabled).toBe(true);
    expect(buttons.find((b) => b.textContent === '打开示例窗口 ')?.disabled).toBe(true);
    await view.unmount();
  });
});
