import { coreBridge } from '../lib/coreBridge';
import { selectRegionFromOutside } from '../selection/outsideSelection';
import { pageSession } from '../store/pageSession';
import { normalizeCaptureShortcut } from './captureShortcutText';

/**
 * Registers the capture shortcut in place of the one this page held; its press asks for a
 * region selection like the tray item. The shortcut already held is left registered as it
 * is. A text refused by the normalisation rejects before anything changes; a refusal by
 * the shell rejects with its text and leaves no capture shortcut registered.
 */
export function registerCaptureShortcut(text: string): Promise<void> {
  let accelerator: string;
  try {
    accelerator = normalizeCaptureShortcut(text);
  } catch (refusal) {
    return Promise.reject(refusal);
  }
  return pageSession.shortcutTurns(async () => {
    if (pageSession.captureShortcut === accelerator) return;
    const plugin = coreBridge.shortcut;
    const previous = pageSession.captureShortcut;
    if (previous !== null) {
      pageSession.captureShortcut = null;
      await plugin.unregister(previous).catch(() => undefined);
    }
    await plugin.register(accelerator, () => {
      void selectRegionFromOutside();
    });
    pageSession.captureShortcut = accelerator;
  });
}
