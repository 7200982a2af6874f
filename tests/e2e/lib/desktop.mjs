// The desktop as a person meets it, seen and driven from outside the program: X windows
// found by their titles, their state as the window manager holds it, and real pointer
// and key input through xdotool.
import { execFileSync } from 'node:child_process';
import { sleep, waitFor } from './webdriver.mjs';

export { sleep };

// The program under test, whose windows alone the searches below find: another instance
// of the program (a person's, another test's) may show windows of the same titles on
// the same display. Set by startApp (lib/app.mjs); none: every window of the title.
let owner = null;
export function setWindowsOwner(pidOf) {
  owner = pidOf;
}
export const windowsOwner = () => owner;

export function xdo(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

function windowsTitled(title, onlyVisible) {
  try {
    // Without --all, xdotool takes any one of --pid and --name as a match.
    const pid = owner ? ['--all', '--pid', String(owner())] : [];
    return xdo('search', ...(onlyVisible ? ['--onlyvisible'] : []), ...pid, '--name', `^${title}$`)
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

/** Ids of the visible X windows with this title (xdotool matches it regardless of case). */
export const visibleWindows = (title) => windowsTitled(title, true);

/**
 * Presses `key` (an xdotool key name) until a window titled `title` is visible, pausing
 * `pauseMs` after each look: a shortcut pressed before the program has grabbed it is
 * lost, so it is pressed again while nothing shows. Fails with `what` after `timeoutMs`.
 */
export const pressUntilShown = (key, title, what, { timeoutMs = 15000, pauseMs = 500 } = {}) =>
  waitFor(async () => {
    if (visibleWindows(title).length === 0) xdo('key', key);
    await sleep(pauseMs);
    return visibleWindows(title).length > 0;
  }, what, timeoutMs);

/**
 * Whether the window manager holds the window with exactly this title minimised (true),
 * shows it (false), or manages no such window (null).
 */
export function minimised(title) {
  for (const id of windowsTitled(title, false)) {
    const props = execFileSync('xprop', ['-id', id, 'WM_NAME', 'WM_STATE'], { encoding: 'utf8' });
    if (!props.includes(`= "${title}"`)) continue;
    const state = props.match(/window state: (\w+)/);
    if (state) return state[1] === 'Iconic';
  }
  return null;
}

/** A drag with the real pointer's first button from (x0, y0) to (x1, y1), screen pixels. */
export function dragPointer([x0, y0], [x1, y1]) {
  xdo('mousemove', String(x0 - 1), String(y0 - 1));
  xdo('mousemove', String(x0), String(y0));
  xdo('mousedown', '1');
  for (let step = 1; step <= 4; step++) {
    xdo('mousemove', String(x0 + (((x1 - x0) * step) >> 2)), String(y0 + (((y1 - y0) * step) >> 2)));
  }
  xdo('mouseup', '1');
}

/**
 * Drags the region (x0, y0)-(x1, y1) over a selection overlay that is up and confirms
 * it with Enter, until `selected()` says it arrived (the overlay may take a moment
 * before it follows the pointer; an unanswered attempt is made again). Yields whether it did.
 */
export async function selectWithPointer(from, to, selected, attempts = 4) {
  for (let attempt = 0; attempt < attempts && !(await selected()); attempt++) {
    await sleep(1000);
    dragPointer(from, to);
    await sleep(300);
    xdo('key', 'Return');
    const deadline = Date.now() + 4000;
    while (Date.now() < deadline && !(await selected())) await sleep(100);
  }
  return Boolean(await selected());
}

/** Whether two rectangles { x, y, width, height } share a pixel. */
export const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
