import { RegionSelectionSession } from '../selection/session';
import type { SelectedRegion } from './types';

// At most one selection runs per page; callers that arrive while it runs share its outcome.
let current: { session: RegionSelectionSession; outcome: Promise<SelectedRegion> } | null = null;

/** Runs a region selection, or joins the one under way. */
export function selectRegion(): Promise<SelectedRegion> {
  if (current) return current.outcome;
  const session = new RegionSelectionSession();
  const entry = {
    session,
    outcome: session.run().finally(() => {
      if (current === entry) current = null;
    }),
  };
  current = entry;
  return entry.outcome;
}

/**
 * Asks a selection under way to begin drawing (once its toolbar is shown; earlier the
 * request is dropped). False when no selection is under way.
 */
export function advanceRegionSelection(): boolean {
  if (!current) return false;
  const { session } = current;
  if (session.toolbarShown) session.enqueue(() => session.begin());
  return true;
}
