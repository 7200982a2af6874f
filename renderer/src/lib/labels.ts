import type { ControlAction, Direction, RunStatus } from './types';

// The user-visible words of the core's words: platforms, statuses, directions and the
// requests a running capture takes. Logic works on the core's words; only views and log
// lines turn them into these.

export interface PlatformLabels {
  statusText: string;
  capturePermission: string;
  inputPermission: string;
  captureAction: string;
  inputAction: string;
  permissionHelp: string;
}

const windowsLabels: PlatformLabels = {
  statusText: '本地 Windows OCR',
  capturePermission: '屏幕采集',
  inputPermission: '输入控制',
  captureAction: '检查屏幕采集',
  inputAction: '检查输入控制',
  permissionHelp:
    'Windows 本机能力会在启动采集前检查。当前版本先支持普通桌面可见内容；受保护窗口或被遮挡窗口可能无法采集。',
};

// Every other platform word ("linux", "unknown" until the first load) gets these.
// This build carries no label set of its own for "macos"; it gets these as well.
const genericLabels: PlatformLabels = {
  statusText: '本地 OCR',
  capturePermission: '屏幕采集',
  inputPermission: '输入控制',
  captureAction: '检查屏幕采集',
  inputAction: '检查输入控制',
  permissionHelp: '请确认本机截图和输入控制能力可用，然后回到 Lanternquill 重新检查。',
};

export function platformLabels(platform: string): PlatformLabels {
  if (platform === 'windows') return windowsLabels;
  return genericLabels;
}

const statusLabels: Record<RunStatus, string> = {
  idle: '待开始',
  running: '进行中',
  paused: '已暂停',
  completed: '已完成',
  cancelled: '已停止',
  failed: '失败',
};

/** The label of a status; a word the table does not know is shown unchanged. */
export function statusLabel(status: string): string {
  return Object.prototype.hasOwnProperty.call(statusLabels, status) ? statusLabels[status as RunStatus] : status;
}

export interface DirectionLabels {
  /** The item of the capture page's select. */
  option: string;
  /** The item of the settings drawer's select. */
  setting: string;
  /** In the capture footer during a run, before "采集". */
  short: string;
}

export const directionLabels: Record<Direction, DirectionLabels> = {
  up: { option: '向上 · 采集历史内容', setting: '向上采集历史', short: '向上' },
  down: { option: '向下 · 采集后续内容', setting: '向下采集后续', short: '向下' },
};

/** The word of a control request in its log and banner lines ("已请求暂停采集", "结束采集失败：…"). */
export const controlActionLabels: Record<ControlAction, string> = {
  pause: '暂停',
  resume: '继续',
  cancel: '结束',
};

/** The word shown for one permission status in the log. */
export function permissionWord(status: string | undefined): string {
  if (status === 'granted') return '已授权';
  if (status === 'denied') return '未授权';
  return '未检查';
}
