import type { SelectedRegion } from '../lib/types';
import { pageSession } from '../store/pageSession';
import { RegionSelectionSession } from './session';

/** Runs a region selection, or joins the one under way (at most one runs per page). */
export function selectRegion(): Promise<SelectedRegion> {
  if (pageSession.selection) return pageSession.selection.outcome;
  const session = new RegionSelectionSession();
  const running = {
    outcome: session.run().finally(() => {
      if (pageSession.selection === running) pageSession.selection = null;
    }),
    requestBegin: () => session.requestBegin(),
  };
  pageSession.selection = running;
  return running.outcome;
}

/**
 * Asks a selection under way to begin drawing (once its toolbar is shown; earlier the
 * request is dropped). False when no selection is under way.
 */
export function advanceRegionSelection(): boolean {
  if (!pageSession.selection) return false;
  pageSession.selection.requestBegin();
  return true;
}
