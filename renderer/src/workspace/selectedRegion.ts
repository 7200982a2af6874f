import { startCaptureFlow } from '../capture/captureFlow';
import { errorText } from '../lib/errorText';
import type { Region, SelectedRegion } from '../lib/types';
import { saveSettings, settingsFromPage } from '../settings/persistSettings';
import { pushLog } from '../store/appStore';
import { currentCaptureInProgress } from './derived';
import { patchWorkspace } from './workspaceStore';

/**
 * Puts a region on the page (with its preview, or none) and stores it with the settings.
 * The region stays on the page when the save fails; the failure is the caller's to report.
 */
export async function applySelectedRegion(region: Region, preview: string | null): Promise<void> {
  patchWorkspace({ region, preview });
  await saveSettings(settingsFromPage());
  pushLog(`已选择区域: ${region.x},${region.y} ${region.width}x${region.height}`);
}

/**
 * A region selected anywhere (the page's button, the capture shortcut, the tray) arrives
 * here: it is applied, and a run starts after the countdown unless one is already in
 * progress.
 */
export async function handleSelectedRegion(selection: SelectedRegion): Promise<void> {
  try {
    await applySelectedRegion(selection.region, selection.preview ?? null);
  } catch (failure) {
    const line = `设置保存失败：${errorText(failure)}`;
    patchWorkspace({ banner: line });
    pushLog(line);
    return;
  }
  if (currentCaptureInProgress()) {
    pushLog('已有采集流程在进行，自动开始已跳过。');
    return;
  }
  await startCaptureFlow();
}
