import type { WindowOptions } from '../../../src/shell/bridge';
import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';

/** How long a new window may take to report that it exists. */
export const windowStartLimitMs = 15000;

/**
 * Creates a window and waits until the shell reports it created: its created notification,
 * or the create call itself answering (the shell builds the window before it answers).
 * A refused create fails with the shell's text; no report within the limit fails with
 * `timeoutText`. The returned promise settles once; late reports are dropped.
 */
export async function createWindowAndWait(label: string, options: WindowOptions, timeoutText: string): Promise<void> {
  const win = coreBridge.window;
  let unlisten: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await new Promise<void>((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(timeoutText)), windowStartLimitMs);
      win
        .on('created', (created) => {
          if (created === label) resolve();
        })
        .then((stop) => {
          unlisten = stop;
          return win.create(label, options);
        })
        .then(resolve, (failure: unknown) => reject(new Error(errorText(failure))));
    });
  } finally {
    clearTimeout(timer);
    unlisten?.();
  }
}

/** Resolves once no window with the label is left (its destroyed notification, or a check finds none). */
export async function waitUntilGone(label: string, limitMs = windowStartLimitMs): Promise<void> {
  const win = coreBridge.window;
  let unlisten: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let poll: ReturnType<typeof setInterval> | undefined;
  try {
    await new Promise<void>((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`窗口 ${label} 未能关闭`)), limitMs);
      const check = () => {
        win.exists(label).then((exists) => {
          if (!exists) resolve();
        }, reject);
      };
      win
        .on('destroyed', (gone) => {
          if (gone === label) resolve();
        })
        .then((stop) => {
          unlisten = stop;
          check();
          poll = setInterval(check, 100);
        }, reject);
    });
  } finally {
    clearTimeout(timer);
    clearInterval(poll);
    unlisten?.();
  }
}
