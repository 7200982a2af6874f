import { errorText } from './errorText';
import { advanceRegionSelection, selectRegion } from './regionSelection';
import { shell } from './shell';

/**
 * A selection asked for from outside the page (the tray item, the capture shortcut):
 * a selection under way begins drawing; otherwise a new one runs and its outcome is
 * announced to every window ("region:selected", or an "app:log" line when it fails).
 */
export async function selectRegionFromOutside(): Promise<void> {
  if (advanceRegionSelection()) return;
  try {
    const selection = await selectRegion();
    await shell().emit('region:selected', selection);
  } catch (failure) {
    await shell().emit('app:log', `区域选择已取消：${errorText(failure)}`).catch(() => undefined);
  }
}

let traySubscribed = false;

/** Subscribes once per page to the tray's "native:select-region"; later calls do nothing. */
export async function listenTraySelectRegion(): Promise<void> {
  if (traySubscribed) return;
  traySubscribed = true;
  await shell().listen('native:select-region', () => {
    void selectRegionFromOutside();
  });
}
