import clsx from 'clsx';
import { statusLabel } from '../lib/labels';
import type { CaptureProgress, RunStatus } from '../lib/types';
import { lastStatusOf } from '../workspace/derived';

export interface CaptureMeterProps {
  /** The run's last progress record; none outside a run. */
  progress: CaptureProgress | null;
  countdown: number;
}

const dotClass: Partial<Record<RunStatus, string>> = {
  running: 'status-dot--running',
  paused: 'status-dot--paused',
  failed: 'status-dot--failed',
};

/**
 * One line of live status under the capture options. During a run (and its countdown)
 * the message's place stays reserved when there is none, so that the buttons below do
 * not move under the pointer as the run's notices come and go.
 */
export function CaptureMeter({ progress, countdown }: CaptureMeterProps) {
  const status = lastStatusOf(progress);
  const message = typeof progress?.message === 'string' && progress.message !== '' ? progress.message : null;
  const reserved = progress !== null || countdown > 0;
  return (
    <div className="capture-meter" data-status={status}>
      <div className="capture-meter__line">
        <span className={clsx('status-dot', dotClass[status])} aria-hidden="true" />
        <strong className="capture-meter__status">{countdown > 0 ? `${countdown} 秒后开始` : statusLabel(status)}</strong>
        <span className="capture-meter__counts">
          {progress
            ? `${progress.frameCount} 帧 · ${progress.lineCount} 行 · ${progress.dedupCount} 条重复`
            : '权限和区域就绪后即可开始'}
        </span>
      </div>
      {(message !== null || reserved) && (
        <p className={clsx('capture-meter__message', reserved && 'capture-meter__message--reserved')}>{message}</p>
      )}
    </div>
  );
}
