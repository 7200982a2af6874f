import { selectRegionFromOutside } from './outsideSelection';
import { serialQueue } from './serialQueue';
import { shell } from './shell';

export const DEFAULT_CAPTURE_SHORTCUT = 'CommandOrControl+Shift+A';
export const ESCAPE_SHORTCUT_REFUSAL = 'Escape 是区域选择的取消键，不能设为框选快捷键';

/** The shortcut text as it is stored and registered; Escape is kept for cancelling a selection. */
export function normalizeCaptureShortcut(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return DEFAULT_CAPTURE_SHORTCUT;
  const lower = trimmed.toLowerCase();
  if (lower === 'escape' || lower === 'esc') {
    throw new Error(ESCAPE_SHORTCUT_REFUSAL);
  }
  return trimmed;
}

// The one capture shortcut this page holds, once the shell has accepted it.
let registered: string | null = null;

// Registrations come from the workspace load and from every settings save; one at a time,
// so an unregister of one never interleaves with the register of another.
const inTurn = serialQueue();

export function registeredCaptureShortcut(): string | null {
  return registered;
}

/**
 * Registers the capture shortcut in place of the one this page held. The shortcut already
 * held is left registered as it is. A refusal by the shell rejects with its text and
 * leaves no capture shortcut registered.
 */
export function registerCaptureShortcut(text: string): Promise<void> {
  let accelerator: string;
  try {
    accelerator = normalizeCaptureShortcut(text);
  } catch (refusal) {
    return Promise.reject(refusal);
  }
  return inTurn(async () => {
    if (registered === accelerator) return;
    const plugin = shell().shortcut;
    if (registered !== null) {
      const previous = registered;
      registered = null;
      await plugin.unregister(previous).catch(() => undefined);
    }
    await plugin.register(accelerator, () => {
      void selectRegionFromOutside();
    });
    registered = accelerator;
  });
}
