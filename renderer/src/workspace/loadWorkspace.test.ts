import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtinPresets, defaultSettings, granted, installMockBridge, removeMockBridge, task, workspaceCommands } from '../test/mockBridge';

async function load() {
  vi.resetModules();
  const { loadWorkspace, initialLoad } = await import('./loadWorkspace');
  const { appStore } = await import('../store/appStore');
  const { useWorkspace, initialWorkspaceData } = await import('./workspaceStore');
  return { loadWorkspace, initialLoad, appStore, useWorkspace, initialWorkspaceData };
}

afterEach(() => removeMockBridge());

describe('loadWorkspace', () => {
  it('applies every reply of a successful load', async () => {
    const lastRegion = { x: -1920, y: 20.5, width: 300, height: 400, displayId: 'HDMI-1' };
    installMockBridge({
      ...workspaceCommands(),
      list_tasks: [task(2), task(1)],
      get_settings: { ...defaultSettings, defaultDirection: 'down', maxFrames: 40, scrollUnits: 3, captureShortcut: 'Alt+Q', onboardingCompleted: true, lastRegion },
    });
    const { loadWorkspace, appStore, useWorkspace } = await load();
    await loadWorkspace();

    expect(appStore.getState().presets).toEqual(builtinPresets);
    expect(appStore.getState().tasks.map((t) => t.id)).toEqual([2, 1]);
    expect(appStore.getState().permissions).toEqual(granted);
    expect(useWorkspace.getState()).toMatchObject({
      platform: 'linux',
      direction: 'down',
      maxFrames: 40,
      scrollUnits: 3,
      captureShortcut: 'Alt+Q',
      onboardingCompleted: true,
      region: lastRegion,
      selectedPresetId: 1,
      banner: '',
    });
  });

  it('keeps the region without a stored one, and a preset id already chosen', async () => {
    const mock = installMockBridge({ ...workspaceCommands(), native_backend_ping: { version: '0.1.0-native' } });
    const { loadWorkspace, useWorkspace } = await load();
    useWorkspace.getState().patch({ selectedPresetId: 3 });
    await loadWorkspace();
    expect(useWorkspace.getState()).toMatchObject({
      platform: 'unknown',
      region: { x: 100, y: 100, width: 800, height: 600 },
      selectedPresetId: 3,
    });
    expect(mock.shortcuts.has('CommandOrControl+Shift+A')).toBe(true);
  });

  it('leaves the preset id empty when there is no preset', async () => {
    installMockBridge({ ...workspaceCommands(), list_presets: [] });
    const { loadWorkspace, useWorkspace } = await load();
    await loadWorkspace();
    expect(useWorkspace.getState().selectedPresetId).toBeNull();
  });

  it.each([
    ['native_backend_ping', ['Alt+Q']],
    ['list_presets', ['Alt+Q']],
    ['list_tasks', ['Alt+Q']],
    ['check_permissions', ['Alt+Q']],
    // Without the stored settings, none: the page's default could take a key the person
    // had given to another program.
    ['get_settings', []],
  ])('applies nothing when %s fails, and registers the stored shortcut %j', async (failing, registered) => {
    const mock = installMockBridge({
      ...workspaceCommands(),
      list_tasks: [task(1)],
      get_settings: { ...defaultSettings, maxFrames: 9, captureShortcut: 'Alt+Q', lastRegion: { x: 1, y: 1, width: 10, height: 10, displayId: null } },
      [failing]: () => {
        throw `${failing} failed`;
      },
    });
    const { loadWorkspace, appStore, useWorkspace, initialWorkspaceData } = await load();
    await expect(loadWorkspace()).rejects.toBe(`${failing} failed`);

    expect(appStore.getState()).toMatchObject({ presets: [], tasks: [], permissions: null, log: [] });
    const { patch: _patch, ...page } = useWorkspace.getState();
    expect(page).toEqual(initialWorkspaceData());
    expect([...mock.shortcuts.keys()]).toEqual(registered);
  });

  it('fills the lists although the shell refuses the capture shortcut, and says so', async () => {
    const mock = installMockBridge({ ...workspaceCommands(), list_tasks: [task(5)] });
    mock.bridge.shortcut.register.mockRejectedValue('HotKey already registered');
    const { loadWorkspace, appStore, useWorkspace } = await load();
    await loadWorkspace();

    expect(appStore.getState().presets).toHaveLength(4);
    expect(appStore.getState().tasks).toHaveLength(1);
    expect(useWorkspace.getState().banner).toBe('快捷键注册失败：HotKey already registered');
    expect(appStore.getState().log[0]).toMatch(/ 快捷键注册失败：HotKey already registered$/);
    expect(mock.shortcuts.size).toBe(0);
  });
});

describe('initialLoad', () => {
  it('puts a failure in the banner', async () => {
    installMockBridge({
      ...workspaceCommands(),
      list_presets: () => {
        throw new Error('database is locked');
      },
    });
    const { initialLoad, useWorkspace } = await load();
    await initialLoad();
    expect(useWorkspace.getState().banner).toBe('初始化失败：database is locked');
  });
});
