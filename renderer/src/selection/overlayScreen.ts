import type { OverlayScreen } from './geometry';

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The `screen` query parameter of an overlay page, or null when it is missing or malformed. */
export function parseOverlayScreen(text: string | null): OverlayScreen | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const s = value as Record<string, unknown>;
  const numbers = ['index', 'physicalX', 'physicalY', 'physicalWidth', 'physicalHeight', 'width', 'height', 'scale'];
  if (!numbers.every((key) => finite(s[key])) || typeof s.displayId !== 'string') return null;
  if ((s.scale as number) <= 0 || (s.width as number) <= 0 || (s.height as number) <= 0) return null;
  return s as unknown as OverlayScreen;
}

/** The session id and screen of the page this overlay or toolbar was opened with. */
export function selectionPageParams(search: string) {
  const query = new URLSearchParams(search);
  return { session: query.get('session') ?? '', screen: parseOverlayScreen(query.get('screen')) };
}
