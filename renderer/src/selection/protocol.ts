import { coreBridge } from '../lib/coreBridge';
import type { Rect } from './geometry';

/** Messages of one selection travel on this channel + the selection id. */
export const selectionChannelPrefix = 'region-selection:';
/** Sent by the main side after each accepted selection, with the display's index. */
export const activeSelectionEvent = 'region-selection:active';

export type SelectionAction = 'begin' | 'prepare' | 'cancel' | 'clear' | 'select' | 'confirm';

export interface SelectionMessage extends Partial<Rect> {
  action: SelectionAction;
  index?: number;
}

export function selectionChannel(session: string): string {
  return selectionChannelPrefix + session;
}

/** Sends a message of the selection; a missing bridge rejects like a failed send. */
export function sendSelectionMessage(session: string, message: SelectionMessage): Promise<void> {
  return Promise.resolve().then(() => coreBridge.emit(selectionChannel(session), message));
}

/** The display index carried by a "region-selection:active" payload. */
export function activeIndex(payload: unknown): number | null {
  if (typeof payload === 'number') return payload;
  if (payload !== null && typeof payload === 'object' && typeof (payload as { index?: unknown }).index === 'number') {
    return (payload as { index: number }).index;
  }
  return null;
}
