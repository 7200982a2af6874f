import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import type { AppSettings } from '../lib/types';
import { registerCaptureShortcut } from '../settings/captureShortcut';
import { appStore, pushLog } from '../store/appStore';
import { patchWorkspace, workspace } from './workspaceStore';

/**
 * Loads the workspace's data. The five requests run together; when any fails nothing is
 * applied and the load rejects with that failure. Whatever the others do, the stored capture
 * shortcut is registered afterwards once the settings arrived, so it works even after a
 * failed load. When the settings cannot be read nothing is registered: the field's text may
 * be the default, and it could take a key the person gave to another program. A refusal is
 * reported in the banner and the log ("快捷键注册失败：…") but does not fail the load, so
 * the lists still fill.
 */
export async function loadWorkspace(): Promise<void> {
  const pingReply = coreBridge.nativeBackendPing();
  const presetsReply = coreBridge.listPresets();
  const tasksReply = coreBridge.listTasks();
  const settingsReply = coreBridge.getSettings();
  const permissionsReply = coreBridge.checkPermissions();
  try {
    const [ping, presets, tasks, settings, permissions] = await Promise.all([
      pingReply,
      presetsReply,
      tasksReply,
      settingsReply,
      permissionsReply,
    ]);

    const store = appStore.getState();
    store.setPresets(presets);
    store.setTasks(tasks);
    store.setPermissions(permissions);
    const page = workspace();
    patchWorkspace({
      platform: typeof ping?.platform === 'string' && ping.platform !== '' ? ping.platform : 'unknown',
      direction: settings.defaultDirection,
      maxFrames: settings.maxFrames,
      scrollUnits: settings.scrollUnits,
      captureShortcut: settings.captureShortcut,
      onboardingCompleted: settings.onboardingCompleted,
      region: settings.lastRegion ?? page.region,
      selectedPresetId: page.selectedPresetId ?? presets[0]?.id ?? null,
    });
  } finally {
    await registerLoadedShortcut(settingsReply);
  }
}

async function registerLoadedShortcut(settingsReply: Promise<AppSettings>): Promise<void> {
  const shortcut = await settingsReply.then(
    (settings) => settings.captureShortcut,
    () => null,
  );
  if (shortcut === null) return;
  try {
    await registerCaptureShortcut(shortcut);
  } catch (failure) {
    const line = `快捷键注册失败：${errorText(failure)}`;
    patchWorkspace({ banner: line });
    pushLog(line);
  }
}

/** The load when the workspace starts; its failure stands in the banner. */
export async function initialLoad(): Promise<void> {
  try {
    await loadWorkspace();
  } catch (failure) {
    patchWorkspace({ banner: `初始化失败：${errorText(failure)}` });
  }
}
