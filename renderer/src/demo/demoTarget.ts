import { coreBridge } from '../lib/coreBridge';
import type { Region } from '../lib/types';
import { createWindowAndWait, waitUntilGone } from '../selection/windows';
import { demoWindowGeometry, placeDemoWindow } from './placement';

export const demoLabel = 'demo';
export const demoTimeoutText = '示例窗口启动超时';

/**
 * Opens (or reopens) the demo window near the top-left corner of the first display and
 * yields its content area as the capture region, in physical pixels.
 */
export async function openDemoTarget(): Promise<Region> {
  const win = coreBridge.window;
  if (await win.exists(demoLabel)) {
    await win.close(demoLabel);
    await waitUntilGone(demoLabel);
  }
  const monitors = await coreBridge.monitors.available();
  const monitor = monitors?.[0] ?? null;
  const place = placeDemoWindow(monitor);
  await createWindowAndWait(
    demoLabel,
    {
      url: 'index.html?view=demo',
      title: 'Lanternquill 示例窗口',
      x: place.logical.x,
      y: place.logical.y,
      width: place.logical.width,
      height: place.logical.height,
      resizable: true,
      alwaysOnTop: false,
    },
    demoTimeoutText,
  );
  await win.setPosition(demoLabel, place.physical);
  await win.setFocus(demoLabel);
  const area = await demoWindowGeometry(demoLabel);
  return monitor?.name ? { ...area, displayId: monitor.name } : area;
}
