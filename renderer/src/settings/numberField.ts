// Rules of the numeric settings inputs: what a typed text commits while typing and what
// leaving the input does.

export interface NumberBounds {
  step: number;
  min: number;
  max?: number;
}

/** The typed number, or null when the text is blank or not a finite number. */
export function typedNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** The value a typed number stands for: whole on a step-1 field, within the bounds. */
export function candidateOf(n: number, { step, min, max }: NumberBounds): number {
  let candidate = step === 1 ? Math.trunc(n) : n;
  if (candidate < min) candidate = min;
  if (max !== undefined && candidate > max) candidate = max;
  return candidate === 0 ? 0 : candidate; // no -0 from trunc(-0.5)
}

/**
 * While typing, a number is committed at once only when it stands for itself (already
 * whole and within the bounds) and differs from the value; null means nothing happens.
 */
export function commitWhileTyping(text: string, value: number, bounds: NumberBounds): number | null {
  const n = typedNumber(text);
  if (n === null) return null;
  const candidate = candidateOf(n, bounds);
  return candidate === n && candidate !== value ? candidate : null;
}

/**
 * Leaving the input: the text shown afterwards, and the value to commit (null: none).
 * A blank or unreadable text returns to the value.
 */
export function leaveInput(text: string, value: number, bounds: NumberBounds): { text: string; commit: number | null } {
  const n = typedNumber(text);
  if (n === null) return { text: String(value), commit: null };
  const candidate = candidateOf(n, bounds);
  return { text: String(candidate), commit: candidate !== value ? candidate : null };
}
