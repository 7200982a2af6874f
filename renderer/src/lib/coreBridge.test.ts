import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, installMockBridge, removeMockBridge, task } from '../test/mockBridge';

// Each test gets fresh modules, so the page-wide registration state starts empty.
async function load() {
  vi.resetModules();
  const { coreBridge } = await import('./coreBridge');
  const shortcut = await import('./captureShortcut');
  return { coreBridge, ...shortcut };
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
});

describe('settings and the capture shortcut', () => {
  it('stores the shortcut trimmed and registers the stored one', async () => {
    const mock = installMockBridge({
      save_settings: (args: Record<string, unknown> | undefined) => args?.settings,
    });
    const { coreBridge, registeredCaptureShortcut } = await load();
    const stored = await coreBridge.saveSettings({ ...defaultSettings, captureShortcut: '  Alt+Q ' });
    expect(stored.captureShortcut).toBe('Alt+Q');
    expect(mock.bridge.invoke).toHaveBeenCalledWith('save_settings', {
      settings: { ...defaultSettings, captureShortcut: 'Alt+Q' },
    });
    expect(mock.shortcuts.has('Alt+Q')).toBe(true);
    expect(registeredCaptureShortcut()).toBe('Alt+Q');
  });

  it.each(['Escape', 'esc', ' ESC '])('refuses "%s" before anything is sent', async (shortcut) => {
    const mock = installMockBridge({ save_settings: defaultSettings });
    const { coreBridge } = await load();
    await expect(coreBridge.saveSettings({ ...defaultSettings, captureShortcut: shortcut })).rejects.toThrow(
      'Escape 是区域选择的取消键，不能设为框选快捷键',
    );
    expect(mock.bridge.invoke).not.toHaveBeenCalled();
    expect(mock.bridge.shortcut.register).not.toHaveBeenCalled();
  });

  it('turns an empty shortcut into the default', async () => {
    const { normalizeCaptureShortcut } = await load();
    expect(normalizeCaptureShortcut('   ')).toBe('CommandOrControl+Shift+A');
  });

  it('replaces the shortcut it held; a refused one leaves none registered', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, registeredCaptureShortcut } = await load();
    await registerCaptureShortcut('Alt+1');
    await registerCaptureShortcut('Alt+2');
    expect([...mock.shortcuts.keys()]).toEqual(['Alt+2']);
    expect(mock.bridge.shortcut.unregister).toHaveBeenCalledWith('Alt+1');

    mock.bridge.shortcut.register.mockRejectedValueOnce('HotKey already registered');
    await expect(registerCaptureShortcut('Alt+3')).rejects.toBe('HotKey already registered');
    expect(mock.shortcuts.size).toBe(0);
    expect(registeredCaptureShortcut()).toBeNull();
  });

  it('leaves an unchanged shortcut registered as it is', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut } = await load();
    await registerCaptureShortcut('CommandOrControl+Shift+A');
    await registerCaptureShortcut(' CommandOrControl+Shift+A ');
    expect([...mock.shortcuts.keys()]).toEqual(['CommandOrControl+Shift+A']);
    expect(mock.bridge.shortcut.register).toHaveBeenCalledTimes(1);
    expect(mock.bridge.shortcut.unregister).not.toHaveBeenCalled();
  });

  it('subscribes to the tray once and logs a selection that cannot run', async () => {
    const mock = installMockBridge({ native_backend_ping: { platform: 'linux' } }); // and no display
    const { coreBridge } = await load();
    await coreBridge.activateCaptureShortcut('Alt+1');
    await coreBridge.activateCaptureShortcut('Alt+1');
    expect(mock.listenerCount('native:select-region')).toBe(1);

    const logged = vi.fn();
    await mock.bridge.listen('app:log', logged);
    await mock.fire('native:select-region', null);
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith('区域选择已取消：未找到可用显示器'));

    mock.pressShortcut('Alt+1');
    await vi.waitFor(() => expect(logged).toHaveBeenCalledTimes(2));
  });

  it('keeps the tray subscription when the shortcut is refused', async () => {
    const mock = installMockBridge();
    mock.bridge.shortcut.register.mockRejectedValueOnce('refused');
    const { coreBridge } = await load();
    await expect(coreBridge.activateCaptureShortcut('Alt+1')).rejects.toBe('refused');
    expect(mock.listenerCount('native:select-region')).toBe(1);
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
