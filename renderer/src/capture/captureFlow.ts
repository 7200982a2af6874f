import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import { controlActionLabels } from '../lib/labels';
import type { CaptureProgress, ControlAction, OkReply } from '../lib/types';
import { appStore, pushLog } from '../store/appStore';
import { currentLabels, isPermissionsReady, presetNameOf } from '../workspace/derived';
import { loadWorkspace } from '../workspace/loadWorkspace';
import { refreshPermissions } from '../workspace/permissions';
import { patchWorkspace, workspace } from '../workspace/workspaceStore';
import { buildCaptureOptions } from './captureOptions';

export const COUNTDOWN_SECONDS = 5;
export const COUNTDOWN_STEP_MS = 1000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Counts down from `seconds`, one second a step, showing each second on the page and in
 * the log. A cancel shows at once (the display drops to 0) and takes effect at the end of
 * the running second.
 */
export async function runCountdown(seconds: number, wait: (ms: number) => Promise<void> = sleep): Promise<'done' | 'cancelled'> {
  for (let t = seconds; t >= 1; t--) {
    if (workspace().countdownCancelled) return 'cancelled';
    patchWorkspace({ countdown: t });
    pushLog(`采集将在 ${t} 秒后开始`);
    await wait(COUNTDOWN_STEP_MS);
    if (workspace().countdownCancelled) return 'cancelled';
  }
  patchWorkspace({ countdown: 0 });
  return 'done';
}

/** "取消倒计时": no command goes out; the countdown sees the flag at its next step. */
export function cancelCountdown(): void {
  patchWorkspace({ countdownCancelled: true, countdown: 0 });
}

/**
 * The page's window brought up and in front for the countdown: a start from the tray or
 * the shortcut may find it minimised, and the countdown and its cancel are on it. A run
 * under way may have minimised it since, and no countdown runs then.
 */
async function bringWindowUp(): Promise<void> {
  try {
    const win = coreBridge.window;
    await win.setFocus(win.current());
  } catch {
    // The countdown runs all the same.
  }
}

/** The history fetched again; a failure is only logged (with `logFailure`) and keeps the list shown. */
async function refreshHistory(logFailure: boolean): Promise<void> {
  try {
    appStore.getState().setTasks(await coreBridge.listTasks());
  } catch (failure) {
    if (logFailure) pushLog(`采集记录刷新失败：${errorText(failure)}`);
  }
}

/**
 * After a run answered, the workspace is loaded again. A failing reload is no failed
 * capture: it is reported on its own, and the task list alone is fetched again so the
 * result page can still show the new task.
 */
async function reloadAfterRun(): Promise<void> {
  try {
    await loadWorkspace();
  } catch (failure) {
    const line = `采集记录刷新失败：${errorText(failure)}`;
    patchWorkspace({ banner: line });
    pushLog(line);
    await refreshHistory(false);
  }
}

/**
 * Once `start_capture` has answered with an error, the run it started is over, whatever
 * its last progress event said (the core's "failed" event may never have come): a run of
 * this start still shown as going on is shown failed with the answer's text. Progress of
 * another run (a refused start starts none) is left alone.
 */
function endRunProgress(before: CaptureProgress | null, text: string): void {
  const now = appStore.getState().progress;
  if (!now || now.taskId === before?.taskId) return;
  if (now.status !== 'running' && now.status !== 'paused') return;
  appStore.getState().setProgress({ ...now, status: 'failed', message: text });
}

/**
 * Starts a run with the page's values: permission check, five-second countdown, then
 * `start_capture`, whose reply comes when the run has ended and opens its result. A run
 * that fails stands in the banner, and the history is fetched again to show its task.
 * `busyAction` "capture" and the start-under-way flag keep every other start out meanwhile.
 */
export async function startCaptureFlow(): Promise<void> {
  patchWorkspace({ banner: '' });
  const page = workspace();
  if (page.busyAction !== null || page.startUnderWay) return;
  patchWorkspace({ startUnderWay: true, busyAction: 'capture', countdownCancelled: false });
  let runSent = false;
  let progressBefore: CaptureProgress | null = null;
  try {
    const status = await refreshPermissions(true);
    if (!isPermissionsReady(status)) {
      const labels = currentLabels();
      pushLog(
        `采集已阻止：请先确认${labels.capturePermission}和${labels.inputPermission}可用，再回到 Lanternquill 点击重新检查`,
      );
      return;
    }

    const now = workspace();
    const options = buildCaptureOptions({
      region: now.region,
      direction: now.direction,
      selectedPresetId: now.selectedPresetId,
      presetName: presetNameOf(appStore.getState().presets, now.selectedPresetId),
      maxFrames: now.maxFrames,
      scrollUnits: now.scrollUnits,
    });

    // The countdown and its cancel button live on the capture page: a start from the
    // tray or the shortcut while the result page is open must show them too.
    patchWorkspace({ page: 'capture' });
    await bringWindowUp();
    if ((await runCountdown(COUNTDOWN_SECONDS)) === 'cancelled') {
      pushLog('采集倒计时已取消');
      return;
    }

    runSent = true;
    progressBefore = appStore.getState().progress;
    const reply = await coreBridge.startCapture(options);
    pushLog(`采集文件已生成：${reply.outputPath}`);
    await reloadAfterRun();
    patchWorkspace({ selectedTaskId: reply.taskId, page: 'result' });
  } catch (failure) {
    const line = `采集失败：${errorText(failure)}`;
    patchWorkspace({ banner: line });
    pushLog(line);
    if (runSent) endRunProgress(progressBefore, errorText(failure));
    // A run that failed has its task too: the history shows it now, not after a restart.
    if (runSent) await refreshHistory(true);
  } finally {
    patchWorkspace({ startUnderWay: false, countdown: 0, busyAction: null });
  }
}

/**
 * One pause, resume or end request at a time. The buttons change only when the next
 * progress event brings the run's new status.
 */
export async function requestCaptureControl(action: ControlAction, operation: () => Promise<OkReply>): Promise<void> {
  if (workspace().controlAction !== null) return;
  patchWorkspace({ controlAction: action, banner: '' });
  const label = controlActionLabels[action];
  try {
    const reply = await operation();
    if (reply?.ok !== true) throw new Error('本机采集引擎未接受操作');
    pushLog(`已请求${label}采集`);
  } catch (failure) {
    const line = `${label}采集失败：${errorText(failure)}`;
    patchWorkspace({ banner: line });
    pushLog(line);
  } finally {
    patchWorkspace({ controlAction: null });
  }
}

export const pauseRun = () => requestCaptureControl('pause', coreBridge.pauseCapture);
export const resumeRun = () => requestCaptureControl('resume', coreBridge.resumeCapture);
export const endRun = () => requestCaptureControl('cancel', coreBridge.cancelCapture);
