export const DEFAULT_CAPTURE_SHORTCUT = 'CommandOrControl+Shift+A';
export const ESCAPE_SHORTCUT_REFUSAL = 'Escape 是区域选择的取消键，不能设为框选快捷键';

/**
 * The shortcut text as it is stored and registered: without surrounding blanks, the
 * default when empty. Escape is kept for cancelling a selection: it throws
 * `ESCAPE_SHORTCUT_REFUSAL` ("escape" or "esc" in any letter case).
 */
export function normalizeCaptureShortcut(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return DEFAULT_CAPTURE_SHORTCUT;
  const lower = trimmed.toLowerCase();
  if (lower === 'escape' || lower === 'esc') {
    throw new Error(ESCAPE_SHORTCUT_REFUSAL);
  }
  return trimmed;
}
