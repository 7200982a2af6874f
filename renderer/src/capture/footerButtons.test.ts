import { describe, expect, it } from 'vitest';
import { footerButtons, type FooterInput } from './footerButtons';

const idle: FooterInput = {
  captureInProgress: false,
  lastStatus: 'idle',
  countdown: 0,
  permissionsReady: true,
  busyAction: null,
  controlAction: null,
};

// Each row: situation, inputs, the buttons as "label[:disabled][:busy]".
const rows: [string, Partial<FooterInput>, string[]][] = [
  ['idle, ready', {}, ['开始采集']],
  ['after a completed run', { lastStatus: 'completed' }, ['开始采集']],
  ['after a failed run', { lastStatus: 'failed' }, ['开始采集']],
  ['permissions not ready', { permissionsReady: false }, ['开始采集:disabled']],
  ['another action runs', { busyAction: 'preset' }, ['开始采集:disabled']],
  ['the start checks permissions', { busyAction: 'capture' }, ['开始采集:disabled:busy']],
  ['countdown running', { captureInProgress: true, countdown: 3, busyAction: 'capture' }, ['取消倒计时']],
  ['run running', { captureInProgress: true, lastStatus: 'running', busyAction: 'capture' }, ['暂停', '结束采集']],
  ['run paused', { captureInProgress: true, lastStatus: 'paused', busyAction: 'capture' }, ['继续采集', '结束采集']],
  ['pause in flight', { captureInProgress: true, lastStatus: 'running', controlAction: 'pause' }, ['暂停:disabled:busy', '结束采集:disabled']],
  ['resume in flight', { captureInProgress: true, lastStatus: 'paused', controlAction: 'resume' }, ['继续采集:disabled:busy', '结束采集:disabled']],
  ['end in flight', { captureInProgress: true, lastStatus: 'running', controlAction: 'cancel' }, ['暂停:disabled', '结束采集:disabled:busy']],
  ['a stale running status during a countdown', { captureInProgress: true, lastStatus: 'running', countdown: 2 }, ['取消倒计时']],
];

describe('footerButtons', () => {
  it.each(rows)('%s', (_name, changes, expected) => {
    const shown = footerButtons({ ...idle, ...changes }).map(
      (b) => b.label + (b.disabled ? ':disabled' : '') + (b.busy ? ':busy' : ''),
    );
    expect(shown).toEqual(expected);
  });

  it('styles the primary actions and the outline ones', () => {
    expect(footerButtons(idle)[0].variant).toBe('default');
    const paused = footerButtons({ ...idle, captureInProgress: true, lastStatus: 'paused' });
    expect(paused.map((b) => b.variant)).toEqual(['default', 'outline']);
    const running = footerButtons({ ...idle, captureInProgress: true, lastStatus: 'running' });
    expect(running.map((b) => b.variant)).toEqual(['outline', 'outline']);
  });
});
