import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import type { AppSettings, Direction } from '../lib/types';
import { pushLog } from '../store/appStore';
import { patchWorkspace, workspace } from '../workspace/workspaceStore';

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
  return coreBridge.saveSettings(settingsFromPage(changes)).then(
    () => undefined,
    (failure) => {
      const line = `设置保存失败：${errorText(failure)}`;
      patchWorkspace({ banner: line });
      pushLog(line);
    },
  );
}
