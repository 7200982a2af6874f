import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import { advanceRegionSelection, selectRegion } from './regionSelection';

/**
 * A selection asked for from outside the page (the tray item, the capture shortcut):
 * a selection under way begins drawing; otherwise a new one runs and its outcome is
 * announced to every window ("region:selected", or an "app:log" line when it fails).
 */
export async function selectRegionFromOutside(): Promise<void> {
  if (advanceRegionSelection()) return;
  try {
    const selection = await selectRegion();
    await coreBridge.emit('region:selected', selection);
  } catch (failure) {
    await coreBridge.emit('app:log', `区域选择已取消：${errorText(failure)}`).catch(() => undefined);
  }
}
