import type { ControlAction, RunStatus } from '../lib/types';
import type { BusyAction } from '../workspace/workspaceStore';

export type FooterButtonKind = 'start' | 'pause' | 'resume' | 'cancelCountdown' | 'end';

export interface FooterButton {
  kind: FooterButtonKind;
  label: string;
  variant: 'default' | 'outline';
  disabled: boolean;
  busy: boolean;
}

export interface FooterInput {
  captureInProgress: boolean;
  lastStatus: RunStatus;
  countdown: number;
  permissionsReady: boolean;
  busyAction: BusyAction | null;
  controlAction: ControlAction | null;
}

/** The buttons at the right of the capture card's footer, in their order. */
export function footerButtons(input: FooterInput): FooterButton[] {
  const buttons: FooterButton[] = [];
  const controlPending = input.controlAction !== null;
  const runActive = input.lastStatus === 'running' || input.lastStatus === 'paused';

  if (!input.captureInProgress) {
    buttons.push({
      kind: 'start',
      label: '开始采集',
      variant: 'default',
      disabled: !input.permissionsReady || input.busyAction !== null || runActive,
      busy: input.busyAction === 'capture',
    });
  }
  if (input.lastStatus === 'running' && input.countdown === 0) {
    buttons.push({ kind: 'pause', label: '暂停', variant: 'outline', disabled: controlPending, busy: input.controlAction === 'pause' });
  }
  if (input.lastStatus === 'paused' && input.countdown === 0) {
    buttons.push({
      kind: 'resume',
      label: '继续采集',
      variant: 'default',
      disabled: controlPending,
      busy: input.controlAction === 'resume',
    });
  }
  if (input.captureInProgress) {
    const counting = input.countdown > 0;
    buttons.push({
      kind: counting ? 'cancelCountdown' : 'end',
      label: counting ? '取消倒计时' : '结束采集',
      variant: 'outline',
      disabled: controlPending,
      busy: input.controlAction === 'cancel',
    });
  }
  return buttons;
}
