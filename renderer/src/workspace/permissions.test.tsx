import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { granted, installMockBridge, removeMockBridge } from '../test/mockBridge';
import { render, settle } from '../test/render';

async function load() {
  vi.resetModules();
  const permissions = await import('./permissions');
  const { appStore } = await import('../store/appStore');
  const { useWorkspace } = await import('./workspaceStore');
  return { ...permissions, appStore, useWorkspace };
}

const logText = (log: string[]) => log.map((line) => line.slice(line.indexOf(' 权限') + 1));

afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
});

describe('refreshPermissions', () => {
  it('logs a visible check with the words of both statuses', async () => {
    let seenChecking = false;
    const { refreshPermissions, appStore, useWorkspace } = await load();
    installMockBridge({
      check_permissions: () => {
        seenChecking = useWorkspace.getState().checkingPermissions;
        return { screenRecording: 'granted', accessibility: 'notDetermined' };
      },
    });
    await expect(refreshPermissions(false)).resolves.toEqual({ screenRecording: 'granted', accessibility: 'notDetermined' });
    expect(seenChecking).toBe(true);
    expect(useWorkspace.getState().checkingPermissions).toBe(false);
    expect(logText(appStore.getState().log)).toEqual(['权限状态：屏幕采集已授权，输入控制未检查']);

    installMockBridge({ check_permissions: { screenRecording: 'denied', accessibility: 'granted' } });
    await refreshPermissions(false);
    expect(logText(appStore.getState().log)[0]).toBe('权限状态：屏幕采集未授权，输入控制已授权');
  });

  it('stores a quiet check without logging it', async () => {
    installMockBridge({ check_permissions: granted });
    const { refreshPermissions, appStore } = await load();
    await refreshPermissions(true);
    expect(appStore.getState().permissions).toEqual(granted);
    expect(appStore.getState().log).toEqual([]);
  });

  it('logs a failed check and yields none', async () => {
    installMockBridge({
      check_permissions: () => {
        throw 'poisoned lock: another task failed inside';
      },
    });
    const { refreshPermissions, appStore, useWorkspace } = await load();
    await expect(refreshPermissions(false)).resolves.toBeNull();
    expect(logText(appStore.getState().log)).toEqual(['权限检查失败：poisoned lock: another task failed inside']);
    expect(useWorkspace.getState().checkingPermissions).toBe(false);
  });
});

describe('usePermissionPolling', () => {
  async function mountPolling() {
    const loaded = await load();
    function Poller() {
      loaded.usePermissionPolling();
      return null;
    }
    const view = await render(<Poller />);
    return { ...loaded, view };
  }

  const checks = (mock: ReturnType<typeof installMockBridge>) =>
    mock.bridge.invoke.mock.calls.filter(([name]) => name === 'check_permissions').length;

  it('checks every 5 s while not ready and stops once both are granted', async () => {
    vi.useFakeTimers();
    const mock = installMockBridge({ check_permissions: { screenRecording: 'granted', accessibility: 'denied' } });
    const { view, appStore } = await mountPolling();

    await act(async () => vi.advanceTimersByTime(4999));
    expect(checks(mock)).toBe(0);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(checks(mock)).toBe(1);
    await act(async () => vi.advanceTimersByTime(5000));
    await settle();
    expect(checks(mock)).toBe(2);

    mock.table.check_permissions = granted;
    await act(async () => vi.advanceTimersByTime(5000));
    await settle();
    expect(checks(mock)).toBe(3);
    expect(appStore.getState().permissions).toEqual(granted);
    await act(async () => vi.advanceTimersByTime(30000));
    expect(checks(mock)).toBe(3);

    // A permission that stops being granted starts the timer again.
    await act(async () => appStore.getState().setPermissions({ screenRecording: 'denied', accessibility: 'granted' }));
    await act(async () => vi.advanceTimersByTime(5000));
    expect(checks(mock)).toBe(4);
    await view.unmount();
    await act(async () => vi.advanceTimersByTime(20000));
    expect(checks(mock)).toBe(4);
  });

  it('checks on focus and visibility changes only while the page is visible', async () => {
    const mock = installMockBridge({ check_permissions: granted });
    const { view, appStore } = await mountPolling();
    await act(async () => appStore.getState().setPermissions(granted));

    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(checks(mock)).toBe(2);

    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(checks(mock)).toBe(2);
    visibility.mockRestore();
    await view.unmount();
  });
});
