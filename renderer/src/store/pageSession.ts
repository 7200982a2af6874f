import { serialQueue } from '../lib/serialQueue';
import type { SelectedRegion } from '../lib/types';

/** A region selection under way, as the page's other flows see it. */
export interface RunningSelection {
  /** What every caller of this selection gets: the region, or the failure. */
  outcome: Promise<SelectedRegion>;
  /** Begins drawing once the toolbar is shown; earlier the request is dropped. */
  requestBegin(): void;
}

/**
 * What one page holds beside its stores, for as long as it lives: things that are no
 * state to show (queues, promises), gathered here instead of in module variables.
 */
export interface PageSession {
  /** The capture shortcut the shell accepted last; none before the first registration. */
  captureShortcut: string | null;
  /** Capture shortcut registrations, one at a time, so an unregister never interleaves with a register. */
  shortcutTurns: ReturnType<typeof serialQueue>;
  /** Settings saves, one at a time in the order they were made, so the one stored last is the one edited last. */
  settingsSaves: ReturnType<typeof serialQueue>;
  /** At most one region selection per page; callers that arrive while it runs share it. */
  selection: RunningSelection | null;
}

/** This page's session. */
export const pageSession: PageSession = {
  captureShortcut: null,
  shortcutTurns: serialQueue(),
  settingsSaves: serialQueue(),
  selection: null,
};
