import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { PermissionSetup } from '../diagnostics/PermissionSetup';
import type { NativeDiagnostics, PermissionStatus } from '../lib/types';
import { logTexts } from '../test/log';
import { granted, installMockBridge, removeMockBridge } from '../test/mockBridge';
import { buttonByText } from '../test/dom';
import { render, settle } from '../test/render';
import { appStore } from '../store/appStore';
import { resetAppStore, resetWorkspace } from '../test/reset';
import { patchWorkspace, useWorkspace } from '../workspace/workspaceStore';
import { DiagnosticsDrawer } from './DiagnosticsDrawer';

const report: NativeDiagnostics = {
  platform: 'linux',
  appDataDir: '/home/u/.local/share/com.lanternquill.app',
  displayCount: 2,
  checks: [
    { name: 'Linux 显示器', status: 'ok', detail: 'DP-1: 0,0 1920x1080' },
    { name: '截图方式', status: 'warning', detail: '当前使用 X11 XGetImage 读取根窗口' },
    { name: 'Linux OCR', status: 'error', detail: 'PP-OCRv4 模型加载失败' },
  ],
};

let unmount: (() => Promise<void>) | undefined;

async function mount(view: 'drawer' | 'setup', commands: Record<string, unknown> = {}, permissions: PermissionStatus | null = null) {
  const mock = installMockBridge({
    native_backend_ping: { platform: 'linux', version: '0.1.0-native' },
    get_native_diagnostics: report,
    check_permissions: granted,
    request_permission: { granted: true },
    ...commands,
  });
  appStore.getState().setPermissions(permissions);
  patchWorkspace({ platform: 'linux' });
  unmount = (await render(view === 'drawer' ? <DiagnosticsDrawer /> : <PermissionSetup />)).unmount;
  return { mock };
}

const button = buttonByText;
const click = async (text: string) => {
  await act(async () => button(text).click());
  await settle();
};
const rows = () =>
  [...document.querySelectorAll('.permission-row')].map((row) => [
    row.querySelector('.permission-row__title')?.textContent,
    row.querySelector('.permission-row__state')?.textContent,
    row.querySelector('button')?.textContent,
  ]);

afterEach(async () => {
  await unmount?.();
  removeMockBridge();
  resetWorkspace();
  resetAppStore();
});

describe('permission rows', { timeout: 30000 }, () => {
  it.each([
    ['before the first answer', null, ['尚未检查。', '尚未检查。'], ['检查屏幕采集', '检查输入控制']],
    [
      'denied and unknown words',
      { screenRecording: 'denied', accessibility: 'notDetermined' },
      ['当前 Lanternquill.app 还未授权。请在系统设置里打开当前应用权限，然后回到这里。', '尚未检查。'],
      ['检查屏幕采集', '检查输入控制'],
    ],
    ['granted', granted, ['已就绪，可以采集。', '已就绪，可以采集。'], ['已授权', '已授权']],
  ])('%s', async (_name, permissions, states, actions) => {
    await mount('setup', {}, permissions);
    expect(document.querySelector('[aria-label="权限准备"] h2')?.textContent).toBe('先完成本机授权');
    expect(rows()).toEqual([
      ['屏幕采集', states[0], actions[0]],
      ['输入控制', states[1], actions[1]],
    ]);
  });

  it('requesting a granted permission logs the result and nothing else', async () => {
    await mount('drawer', {}, granted);
    await click('已授权');
    expect(logTexts(appStore.getState().log)).toEqual(['屏幕采集请求结果：已授权']);
    expect(useWorkspace.getState().busyAction).toBeNull();
  });

  it('a permission still missing after the request logs the hint', async () => {
    const missing = { screenRecording: 'granted', accessibility: 'denied' };
    const { mock } = await mount('drawer', { request_permission: { granted: false }, check_permissions: missing }, missing);
    await click('检查输入控制');
    expect(mock.bridge.invoke).toHaveBeenCalledWith('request_permission', { kind: 'accessibility' });
    expect(logTexts(appStore.getState().log)).toEqual([
      '输入控制未就绪；请打开诊断查看 WebView2、OCR 语言包或桌面采集能力。',
      '输入控制请求结果：仍未授权',
    ]);
  });

  it('a failing request is logged', async () => {
    await mount('drawer', {
      request_permission: () => {
        throw 'poisoned lock: another task failed inside';
      },
    });
    await click('检查屏幕采集');
    expect(logTexts(appStore.getState().log)).toEqual(['权限请求失败：poisoned lock: another task failed inside']);
  });

  it('"重新检查权限" runs a visible check', async () => {
    await mount('setup');
    await click('重新检查权限');
    expect(appStore.getState().permissions).toEqual(granted);
    expect(logTexts(appStore.getState().log)).toEqual(['权限状态：屏幕采集已授权，输入控制已授权']);
  });
});

describe('DiagnosticsDrawer', { timeout: 30000 }, () => {
  it('shows the hint until a report is fetched, then every check with its badge', async () => {
    await mount('drawer');
    expect(document.querySelector('.diagnostics-summary')?.textContent).toBe(
      '点击刷新诊断，检查当前平台、显示器、OCR 和应用数据目录。',
    );
    await click('刷新诊断');
    expect(document.querySelector('.diagnostics-summary__head')?.textContent).toBe(
      'linux2 个显示器/home/u/.local/share/com.lanternquill.app',
    );
    const checks = [...document.querySelectorAll('.diagnostics-check')].map((check) => [
      check.getAttribute('data-status'),
      check.querySelector('.diagnostics-check__badge svg')?.getAttribute('class'),
      check.querySelector('.diagnostics-check__name')?.textContent,
    ]);
    expect(checks).toEqual([
      ['ok', expect.stringContaining('check'), 'Linux 显示器'],
      ['warning', expect.stringContaining('circle-alert'), '截图方式'],
      ['error', expect.stringContaining('circle-alert'), 'Linux OCR'],
    ]);
    expect(logTexts(appStore.getState().log)).toEqual(['诊断完成：Linux 显示器:ok，截图方式:warning，Linux OCR:error']);
  });

  it('keeps the previous report when a refresh fails', async () => {
    const { mock } = await mount('drawer');
    await click('刷新诊断');
    mock.table.get_native_diagnostics = () => {
      throw 'Linux 显示器枚举失败：cannot open display';
    };
    await click('刷新诊断');
    expect(useWorkspace.getState().diagnostics).toEqual(report);
    expect(logTexts(appStore.getState().log)[0]).toBe('诊断失败：Linux 显示器枚举失败：cannot open display');
  });

  it.each([
    ['a reply', { platform: 'linux', version: '0.1.0-native' }, '本机能力正常：0.1.0-native · linux'],
    ['a reply without fields', {}, '本机能力正常：unknown · unknown'],
    ['a failure', () => Promise.reject('本机桥接不可用'), '本机能力异常：本机桥接不可用'],
  ])('pings the core: %s', async (_name, reply, line) => {
    await mount('drawer', { native_backend_ping: reply });
    await click('本机能力');
    expect(logTexts(appStore.getState().log)).toEqual([line]);
  });

  it('shows the activity log newest first, or the empty note', async () => {
    await mount('drawer');
    await click('显示活动记录');
    expect(document.querySelector('.activity-log')?.textContent).toBe('暂无事件。');
    await act(async () => {
      appStore.getState().pushLog('第一行');
      appStore.getState().pushLog('第二行');
    });
    expect(logTexts(document.querySelector('.activity-log')!.textContent!.split('\n'))).toEqual(['第二行', '第一行']);
    await click('隐藏活动记录');
    expect(document.querySelector('.activity-log')).toBeNull();
  });

  it('marks the running action busy and the other actions disabled', async () => {
    let answer: (value: unknown) => void = () => undefined;
    await mount('drawer', { native_backend_ping: () => new Promise((resolve) => (answer = resolve)) }, granted);
    await act(async () => button('本机能力').click());
    const ping = document.querySelector('.diagnostics-actions button[aria-busy="true"]');
    expect(ping?.textContent).toBe('本机能力');
    expect(button('刷新诊断').disabled).toBe(true);
    expect(rows().length).toBe(2);
    expect([...document.querySelectorAll<HTMLButtonElement>('.permission-row button')].every((b) => b.disabled)).toBe(true);
    expect(button('权限').disabled).toBe(false);
    await act(async () => answer({ platform: 'linux', version: '1' }));
  });
});
