import { coreBridge, type Unlisten } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import { statusLabel } from '../lib/labels';
import type { CaptureProgress } from '../lib/types';
import { selectRegionFromOutside } from '../selection/outsideSelection';
import { appStore, pushLog } from '../store/appStore';
import { handleSelectedRegion } from './selectedRegion';

/** The log line written for one progress event. */
export function progressLogLine(progress: CaptureProgress): string {
  const base = `采集${statusLabel(progress.status)}：${progress.frameCount} 帧，${progress.lineCount} 行`;
  return typeof progress.message === 'string' && progress.message !== '' ? `${base} · ${progress.message}` : base;
}

export function onProgress(progress: CaptureProgress): void {
  appStore.getState().setProgress(progress);
  pushLog(progressLogLine(progress));
}

/**
 * Subscribes the workspace to the core's events, the tray's selection request among them;
 * the returned function ends every subscription, also those whose set-up had not finished
 * yet. A subscription that fails is logged; the others stand.
 */
export function subscribeWorkspaceEvents(): () => void {
  let ended = false;
  const pending: Promise<Unlisten>[] = [
    coreBridge.onCaptureProgress(onProgress),
    coreBridge.onRegionSelected((selection) => {
      void handleSelectedRegion(selection);
    }),
    coreBridge.onAppLog((line) => pushLog(String(line))),
    coreBridge.onTraySelectRegion(() => {
      void selectRegionFromOutside();
    }),
  ];
  const unlistens: Unlisten[] = [];
  for (const subscription of pending) {
    subscription.then(
      (unlisten) => (ended ? unlisten() : unlistens.push(unlisten)),
      (failure) => pushLog(`事件订阅失败：${errorText(failure)}`),
    );
  }
  return () => {
    ended = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}
