import { selectRegionFromOutside } from './outsideSelection';
import { shell } from './shell';

export const DEFAULT_CAPTURE_SHORTCUT = 'CommandOrControl+Shift+A';

/** The shortcut text as it is stored and registered; Escape is kept for cancelling a selection. */
export function normalizeCaptureShortcut(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return DEFAULT_CAPTURE_SHORTCUT;
  const lower = trimmed.toLowerCase();
  if (lower === 'escape' || lower === 'esc') {
    throw new Error('Escape 是区域选择的取消键，不能设为框选快捷键');
  }
  return trimmed;
}

// The one capture shortcut this page holds, once the shell has accepted it.
let registered: string | null = null;

export function registeredCaptureShortcut(): string | null {
  return registered;
}

/**
 * Registers the capture shortcut in place of the one this page held. A refusal by the
 * shell rejects with its text and leaves no capture shortcut registered.
 */
export async function registerCaptureShortcut(text: string): Promise<void> {
  const accelerator = normalizeCaptureShortcut(text);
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
}
