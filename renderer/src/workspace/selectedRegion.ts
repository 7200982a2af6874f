import type { SelectedRegion } from '../lib/types';
import { patchWorkspace } from './workspaceStore';

/**
 * A region selected anywhere (the page's button, the shortcut, the tray) arrives here.
 * For now it is only applied to the page; saving it with the settings and the automatic
 * start belong to the capture page's flow.
 */
export async function handleSelectedRegion(selection: SelectedRegion): Promise<void> {
  patchWorkspace({ region: selection.region, preview: selection.preview ?? null });
}
