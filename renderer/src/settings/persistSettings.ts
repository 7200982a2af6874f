import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import type { AppSettings, Direction } from '../lib/types';
import { pushLog } from '../store/appStore';
import { pageSession } from '../store/pageSession';
import { patchWorkspace, workspace } from '../workspace/workspaceStore';
import { registerCaptureShortcut } from './captureShortcut';
import { normalizeCaptureShortcut } from './captureShortcutText';

/**
 * Stores the settings with the shortcut normalised, then registers the stored shortcut.
 * A shortcut refused by the normalisation fails before anything is sent. Saves made
 * while one is under way wait for it and go out in order.
 */
export function saveSettings(settings: AppSettings): Promise<AppSettings> {
  let captureShortcut: string;
  try {
    captureShortcut = normalizeCaptureShortcut(settings.captureShortcut);
  } catch (refusal) {
    return Promise.reject(refusal);
  }
  return pageSession.settingsSaves(async () => {
    const stored = await coreBridge.saveSettings({ ...settings, captureShortcut });
    await registerCaptureShortcut(stored.captureShortcut);
    return stored;
  });
}

export interface SettingsChanges {
  direction?: Direction;
  maxFrames?: number;
  scrollUnits?: number;
  captureShortcut?: string;
}

/** The settings record of the page's current values, with the given changes in place. */
export function settingsFromPage(changes: SettingsChanges = {}): AppSettings {
  const page = workspace();
  return {
    defaultDirection: changes.direction ?? page.direction,
    maxFrames: changes.maxFrames ?? page.maxFrames,
    scrollUnits: changes.scrollUnits ?? page.scrollUnits,
    captureShortcut: changes.captureShortcut ?? page.captureShortcut,
    onboardingCompleted: page.onboardingCompleted,
    lastRegion: page.region,
  };
}

/**
 * Stores the page's settings with the given changes and registers the stored shortcut.
 * Nobody waits for it and the page keeps its own values; a failure stands in the banner
 * and the log.
 */
export function persistSettings(changes: SettingsChanges = {}): Promise<void> {
  return saveSettings(settingsFromPage(changes)).then(
    () => undefined,
    (failure) => {
      const line = `设置保存失败：${errorText(failure)}`;
      patchWorkspace({ banner: line });
      pushLog(line);
    },
  );
}
