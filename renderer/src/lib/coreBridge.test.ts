import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, installMockBridge, removeMockBridge, task } from '../test/mockBridge';

async function load() {
  vi.resetModules();
  return import('./coreBridge');
}

afterEach(() => removeMockBridge());

describe('coreBridge commands', () => {
  it.each([
    ['nativeBackendPing', [], 'native_backend_ping', undefined],
    ['getNativeDiagnostics', [], 'get_native_diagnostics', undefined],
    ['checkPermissions', [], 'check_permissions', undefined],
    ['requestPermission', ['accessibility'], 'request_permission', { kind: 'accessibility' }],
    ['listPresets', [], 'list_presets', undefined],
    ['savePreset', [{ name: 'x' }], 'save_preset', { preset: { name: 'x' } }],
    ['listTasks', [], 'list_tasks', undefined],
    ['readTaskOutput', [7], 'read_task_output', { taskId: 7 }],
    ['reExportTask', [7, 'markdown'], 're_export_task', { taskId: 7, format: 'markdown' }],
    ['getSettings', [], 'get_settings', undefined],
    ['saveSettings', [defaultSettings], 'save_settings', { settings: defaultSettings }],
    ['captureRegionSnapshot', [{ x: 1, y: 2, width: 3, height: 4 }], 'capture_region_snapshot', { region: { x: 1, y: 2, width: 3, height: 4 } }],
    ['startCapture', [{ direction: 'up' }], 'start_capture', { options: { direction: 'up' } }],
    ['pauseCapture', [], 'pause_capture', undefined],
    ['resumeCapture', [], 'resume_capture', undefined],
    ['cancelCapture', [], 'cancel_capture', undefined],
  ] as const)('%s sends %s', async (operation, args, name, sent) => {
    const mock = installMockBridge({ [name]: { reply: name } });
    const { coreBridge } = await load();
    const call = coreBridge[operation] as (...a: unknown[]) => Promise<unknown>;
    await expect(call(...args)).resolves.toEqual({ reply: name });
    expect(mock.bridge.invoke).toHaveBeenCalledTimes(1);
    if (sent === undefined) expect(mock.bridge.invoke).toHaveBeenCalledWith(name);
    else expect(mock.bridge.invoke).toHaveBeenCalledWith(name, sent);
  });

  it('passes the core\'s error text through unchanged', async () => {
    installMockBridge({
      get_task: () => {
        throw '未找到任务 7';
      },
    });
    const { coreBridge } = await load();
    await expect(coreBridge.openTaskOutput(7)).rejects.toBe('未找到任务 7');
  });

  it('fails with a readable text outside the application', async () => {
    removeMockBridge();
    const { coreBridge } = await load();
    expect(() => coreBridge.listTasks()).toThrow(/本机桥接不可用/);
  });
});

describe('task output operations', () => {
  it('copies the text read afresh and counts UTF-16 code units', async () => {
    const mock = installMockBridge({ read_task_output: { path: '/e/a.txt', text: '中文😀\n' } });
    const { coreBridge } = await load();
    await expect(coreBridge.copyTaskOutput(3)).resolves.toEqual({ copied: 5, path: '/e/a.txt' });
    expect(mock.bridge.invoke).toHaveBeenCalledWith('read_task_output', { taskId: 3 });
    expect(mock.bridge.clipboard.writeText).toHaveBeenCalledWith('中文😀\n');
  });

  it('does not write the clipboard when the read fails', async () => {
    const mock = installMockBridge({
      read_task_output: () => {
        throw '任务输出文件不存在：/e/a.txt';
      },
    });
    const { coreBridge } = await load();
    await expect(coreBridge.copyTaskOutput(3)).rejects.toBe('任务输出文件不存在：/e/a.txt');
    expect(mock.bridge.clipboard.writeText).not.toHaveBeenCalled();
  });

  it('opens the task\'s TXT output, reporting a refusal of the opener in the reply', async () => {
    const mock = installMockBridge({ get_task: task(4, { outputPath: '/data/exports/b.txt' }) });
    const { coreBridge } = await load();
    await expect(coreBridge.openTaskOutput(4)).resolves.toEqual({ ok: true, path: '/data/exports/b.txt' });
    expect(mock.bridge.opener.openPath).toHaveBeenCalledWith('/data/exports/b.txt');

    mock.bridge.opener.openPath.mockRejectedValueOnce(new Error('not allowed by scope'));
    await expect(coreBridge.openTaskOutput(4)).resolves.toEqual({
      ok: false,
      error: 'not allowed by scope',
      path: '/data/exports/b.txt',
    });
  });
});

describe('events', () => {
  it.each([
    ['onCaptureProgress', 'capture:progress', { taskId: 1, status: 'running' }],
    ['onRegionSelected', 'region:selected', { region: { x: 1, y: 2, width: 3, height: 4 } }],
    ['onAppLog', 'app:log', '已恢复 2 个中断任务；部分 TXT 输出已保留'],
  ] as const)('%s hands over the payload of "%s" until it is ended', async (operation, event, payload) => {
    const mock = installMockBridge();
    const { coreBridge } = await load();
    const handler = vi.fn();
    const end = await coreBridge[operation](handler);
    await mock.fire(event, payload);
    expect(handler).toHaveBeenCalledWith(payload);
    end();
    await mock.fire(event, payload);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('onTraySelectRegion calls its handler on "native:select-region" until it is ended', async () => {
    const mock = installMockBridge();
    const { coreBridge } = await load();
    const handler = vi.fn();
    const end = await coreBridge.onTraySelectRegion(handler);
    await mock.fire('native:select-region', null);
    expect(handler).toHaveBeenCalledTimes(1);
    end();
    await mock.fire('native:select-region', null);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('openPermissionSettings', () => {
  it('opens the privacy page through the opener', async () => {
    const mock = installMockBridge();
    const { coreBridge } = await load();
    await expect(coreBridge.openPermissionSettings('screenRecording')).resolves.toEqual({ ok: true });
    expect(mock.bridge.opener.openUrl).toHaveBeenCalledWith(expect.stringMatching(/^x-apple\.systempreferences:/));
  });
});
