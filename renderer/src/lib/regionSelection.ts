import type { SelectedRegion } from './types';

// Placeholder until the selection windows (toolbar and overlays) exist: selecting
// fails with a readable text and no selection is ever under way.

/** Runs a region selection, or joins the one under way. */
export function selectRegion(): Promise<SelectedRegion> {
  return Promise.reject(new Error('区域选择尚未实现'));
}

/** Asks a selection under way to begin drawing; false when none is under way. */
export function advanceRegionSelection(): boolean {
  return false;
}
