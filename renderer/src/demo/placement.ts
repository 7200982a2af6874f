import type { MonitorInfo } from '../../../src/shell/bridge';
import { coreBridge } from '../lib/coreBridge';
import type { Region } from '../lib/types';
import { roundScreen } from '../selection/geometry';

export const demoSize = { width: 520, height: 700 } as const;
const demoInset = 80;

/**
 * Where the demo window goes: 80 logical pixels in from the top-left corner of the
 * display (the first one; the screen origin without any), as a logical position for the
 * window's creation and as the physical position it is then moved to.
 */
export function placeDemoWindow(monitor: MonitorInfo | null) {
  const scale = monitor && Number.isFinite(monitor.scaleFactor) && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const originX = monitor ? monitor.position.x : 0;
  const originY = monitor ? monitor.position.y : 0;
  const physical = {
    x: roundScreen(originX + demoInset * scale),
    y: roundScreen(originY + demoInset * scale),
  };
  return {
    physical,
    logical: { x: physical.x / scale, y: physical.y / scale, width: demoSize.width, height: demoSize.height },
  };
}

const settleStepMs = 50;
const settleTries = 40;
const focusWaitMs = 2000;

function sameArea(a: Region, b: Region): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

async function readArea(label: string): Promise<Region> {
  const win = coreBridge.window;
  const [position, size] = await Promise.all([win.innerPosition(label), win.innerSize(label)]);
  return {
    x: roundScreen(position.x),
    y: roundScreen(position.y),
    width: roundScreen(size.width),
    height: roundScreen(size.height),
  };
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves when the window reports the focus, or after `limitMs`. */
async function focusedOrLater(label: string, limitMs: number): Promise<void> {
  const win = coreBridge.window;
  let stop: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await new Promise<void>((resolve) => {
      timer = setTimeout(resolve, limitMs);
      win
        .on('focus', (focused) => {
          if (focused === label) resolve();
        })
        .then((unlisten) => {
          stop = unlisten;
          return win.isFocused(label);
        })
        .then((focused) => focused && resolve(), resolve);
    });
  } finally {
    clearTimeout(timer);
    stop?.();
  }
}

/**
 * The window's content area (inside any frame) in physical pixels, read once the window
 * manager has shown and placed it: after the window took the focus, the first of two
 * reads in a row that agree.
 */
export async function demoWindowGeometry(label: string): Promise<Region> {
  await focusedOrLater(label, focusWaitMs);
  let last = await readArea(label);
  for (let i = 0; i < settleTries; i++) {
    await pause(settleStepMs);
    const next = await readArea(label);
    if (sameArea(next, last)) return next;
    last = next;
  }
  return last;
}
