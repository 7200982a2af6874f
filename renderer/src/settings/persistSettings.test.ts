import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings } from '../lib/types';
import { logTexts } from '../test/log';
import { defaultSettings, installMockBridge, removeMockBridge } from '../test/mockBridge';

async function load() {
  vi.resetModules();
  const { persistSettings, saveSettings } = await import('./persistSettings');
  const { appStore } = await import('../store/appStore');
  const { patchWorkspace, useWorkspace } = await import('../workspace/workspaceStore');
  const { registerCaptureShortcut } = await import('./captureShortcut');
  const { pageSession } = await import('../store/pageSession');
  const registeredCaptureShortcut = () => pageSession.captureShortcut;
  return { persistSettings, saveSettings, appStore, patchWorkspace, useWorkspace, registerCaptureShortcut, registeredCaptureShortcut };
}

afterEach(() => removeMockBridge());

describe('saveSettings', () => {
  it('stores the shortcut trimmed and registers the stored one', async () => {
    const mock = installMockBridge({
      save_settings: (args: Record<string, unknown> | undefined) => args?.settings,
    });
    const { saveSettings, registeredCaptureShortcut } = await load();
    const stored = await saveSettings({ ...defaultSettings, captureShortcut: '  Alt+Q ' });
    expect(stored.captureShortcut).toBe('Alt+Q');
    expect(mock.bridge.invoke).toHaveBeenCalledWith('save_settings', {
      settings: { ...defaultSettings, captureShortcut: 'Alt+Q' },
    });
    expect(mock.shortcuts.has('Alt+Q')).toBe(true);
    expect(registeredCaptureShortcut()).toBe('Alt+Q');
  });

  it.each(['Escape', 'esc', ' ESC '])('refuses "%s" before anything is sent', async (shortcut) => {
    const mock = installMockBridge({ save_settings: defaultSettings });
    const { saveSettings } = await load();
    await expect(saveSettings({ ...defaultSettings, captureShortcut: shortcut })).rejects.toThrow(
      'Escape 是区域选择的取消键，不能设为框选快捷键',
    );
    expect(mock.bridge.invoke).not.toHaveBeenCalled();
    expect(mock.bridge.shortcut.register).not.toHaveBeenCalled();
  });
});

describe('persistSettings', () => {
  it('sends the page values with the change, the default region included', async () => {
    const mock = installMockBridge({ save_settings: (args: Record<string, unknown> | undefined) => args?.settings });
    const { persistSettings, patchWorkspace } = await load();
    patchWorkspace({ direction: 'down', scrollUnits: 4, onboardingCompleted: true, captureShortcut: '  Alt+W ' });
    await persistSettings({ maxFrames: 12 });
    expect(mock.bridge.invoke).toHaveBeenCalledWith('save_settings', {
      settings: {
        defaultDirection: 'down',
        maxFrames: 12,
        scrollUnits: 4,
        captureShortcut: 'Alt+W',
        onboardingCompleted: true,
        lastRegion: { x: 100, y: 100, width: 800, height: 600 },
      },
    });
    expect(mock.shortcuts.has('Alt+W')).toBe(true);
  });

  it('stores the last of quick successive edits, even when an earlier save answers late', async () => {
    let stored: AppSettings | null = null;
    const pending: (() => void)[] = [];
    const mock = installMockBridge({
      // Each save is applied when it answers; the test decides the order of the answers.
      save_settings: (args: Record<string, unknown> | undefined) =>
        new Promise((resolve) => {
          const settings = args?.settings as AppSettings;
          pending.push(() => {
            stored = settings;
            resolve(settings);
          });
        }),
    });
    const { persistSettings, patchWorkspace } = await load();
    const saves = [1, 15, 150].map((maxFrames) => {
      patchWorkspace({ maxFrames });
      return persistSettings({ maxFrames });
    });
    await vi.waitFor(() => expect(pending.length).toBe(1));
    // The later saves wait for the first one: nothing else has gone out yet.
    expect(mock.bridge.invoke.mock.calls.filter(([name]) => name === 'save_settings')).toHaveLength(1);
    for (let answered = 0; answered < 3; answered++) {
      await vi.waitFor(() => expect(pending.length).toBe(answered + 1));
      pending[pending.length - 1]();
    }
    await Promise.all(saves);
    expect(stored!.maxFrames).toBe(150);
    expect(mock.bridge.shortcut.register).toHaveBeenCalledTimes(1);
    expect(mock.bridge.shortcut.unregister).not.toHaveBeenCalled();
  });

  it('refuses Escape: nothing stored, the old shortcut stays, banner and log', async () => {
    const mock = installMockBridge({ save_settings: defaultSettings });
    const { persistSettings, appStore, useWorkspace, registerCaptureShortcut, registeredCaptureShortcut } = await load();
    await registerCaptureShortcut('CommandOrControl+Shift+A');
    await persistSettings({ captureShortcut: 'escape' });
    const line = '设置保存失败：Escape 是区域选择的取消键，不能设为框选快捷键';
    expect(useWorkspace.getState().banner).toBe(line);
    expect(logTexts(appStore.getState().log)).toEqual([line]);
    expect(mock.bridge.invoke).not.toHaveBeenCalled();
    expect(registeredCaptureShortcut()).toBe('CommandOrControl+Shift+A');
  });

  it('a shortcut the shell refuses: stored, the old one released, none active', async () => {
    const mock = installMockBridge({ save_settings: (args: Record<string, unknown> | undefined) => args?.settings });
    const { persistSettings, useWorkspace, registerCaptureShortcut, registeredCaptureShortcut } = await load();
    await registerCaptureShortcut('CommandOrControl+Shift+A');
    mock.bridge.shortcut.register.mockRejectedValueOnce('the shortcut Control+Shift+X is already taken by another program');
    await persistSettings({ captureShortcut: 'Control+Shift+X' });
    expect(mock.bridge.invoke).toHaveBeenCalledTimes(1);
    expect(useWorkspace.getState().banner).toBe('设置保存失败：the shortcut Control+Shift+X is already taken by another program');
    expect(mock.shortcuts.size).toBe(0);
    expect(registeredCaptureShortcut()).toBeNull();
  });

  it('a failing save keeps the page values and the next save still goes out', async () => {
    let calls = 0;
    installMockBridge({
      save_settings: (args: Record<string, unknown> | undefined) => {
        calls += 1;
        if (calls === 1) throw 'database is locked';
        return args?.settings;
      },
    });
    const { persistSettings, patchWorkspace, useWorkspace } = await load();
    patchWorkspace({ scrollUnits: 9 });
    await Promise.all([persistSettings({ scrollUnits: 9 }), persistSettings({ scrollUnits: 9 })]);
    expect(calls).toBe(2);
    expect(useWorkspace.getState().banner).toBe('设置保存失败：database is locked');
    expect(useWorkspace.getState().scrollUnits).toBe(9);
  });
});
