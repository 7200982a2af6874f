import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtinPresets, granted, task } from '../test/mockBridge';
import { resetAppStore } from '../test/reset';
import { appStore, LOG_LIMIT, logTimestamp } from './appStore';

describe('appStore', () => {
  beforeEach(() => resetAppStore());

  it('notifies readers of a changed field and nobody of an equal one', () => {
    const seen = vi.fn();
    const unsubscribe = appStore.subscribe(seen);
    const s = appStore.getState();

    s.setPermissions({ ...granted });
    expect(seen).toHaveBeenCalledTimes(1);
    s.setPermissions({ screenRecording: 'granted', accessibility: 'granted' }); // a fresh but equal reply
    s.setPresets(builtinPresets.map((p) => ({ ...p })));
    expect(seen).toHaveBeenCalledTimes(2);
    s.setPresets(structuredClone(builtinPresets));
    s.setTasks([]);
    s.setProgress(null);
    expect(seen).toHaveBeenCalledTimes(2);

    s.setTasks([task(1)]);
    s.setPermissions({ screenRecording: 'granted', accessibility: 'denied' });
    s.setProgress({ taskId: 1, frameCount: 0, lineCount: 0, dedupCount: 0, status: 'running', message: null });
    expect(seen).toHaveBeenCalledTimes(5);
    unsubscribe();
  });

  it('keeps the other fields when one is replaced', () => {
    const s = appStore.getState();
    s.setTasks([task(1)]);
    s.setPresets(builtinPresets);
    s.setTasks([task(2), task(1)]);
    expect(appStore.getState().presets).toEqual(builtinPresets);
    expect(appStore.getState().tasks.map((t) => t.id)).toEqual([2, 1]);
  });
});

describe('activity log', () => {
  beforeEach(() => resetAppStore());
  afterEach(() => vi.useRealTimers());

  it('prefixes each line with the local time of day and a blank', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 4, 30, 10, 3, 7));
    appStore.getState().pushLog('采集将在 5 秒后开始');
    expect(appStore.getState().log).toEqual([`${logTimestamp(new Date(2026, 4, 30, 10, 3, 7))} 采集将在 5 秒后开始`]);
    expect(logTimestamp(new Date(2026, 4, 30, 10, 3, 7))).toBe(new Date(2026, 4, 30, 10, 3, 7).toLocaleTimeString());
  });

  it('puts the newest line first and drops the oldest beyond 80', () => {
    const { pushLog } = appStore.getState();
    for (let i = 1; i <= LOG_LIMIT; i++) pushLog(`line ${i}`);
    let log = appStore.getState().log;
    expect(log).toHaveLength(80);
    expect(log[0]).toMatch(/ line 80$/);
    expect(log[79]).toMatch(/ line 1$/);

    pushLog('line 81');
    log = appStore.getState().log;
    expect(log).toHaveLength(80);
    expect(log[0]).toMatch(/ line 81$/);
    expect(log[79]).toMatch(/ line 2$/);
    expect(log.some((line) => / line 1$/.test(line))).toBe(false);
  });

  it('keeps a line that repeats the previous one', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 0, 1, 9, 0, 0));
    appStore.getState().pushLog('same');
    appStore.getState().pushLog('same');
    expect(appStore.getState().log).toHaveLength(2);
  });
});
