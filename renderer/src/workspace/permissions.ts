import { useEffect } from 'react';
import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import { permissionWord } from '../lib/labels';
import type { PermissionStatus } from '../lib/types';
import { appStore, pushLog } from '../store/appStore';
import { currentLabels, usePermissionsReady } from './derived';
import { patchWorkspace } from './workspaceStore';

export const PERMISSION_POLL_MS = 5000;

/**
 * Checks the permissions and stores the answer. A visible check sets the checking flag and
 * logs the outcome; a quiet one only stores it. A failure is logged and yields null.
 */
export async function refreshPermissions(quiet: boolean): Promise<PermissionStatus | null> {
  if (!quiet) patchWorkspace({ checkingPermissions: true });
  try {
    const status = await coreBridge.checkPermissions();
    appStore.getState().setPermissions(status);
    if (!quiet) {
      const labels = currentLabels();
      pushLog(
        `权限状态：${labels.capturePermission}${permissionWord(status.screenRecording)}，` +
          `${labels.inputPermission}${permissionWord(status.accessibility)}`,
      );
    }
    return status;
  } catch (failure) {
    pushLog(`权限检查失败：${errorText(failure)}`);
    return null;
  } finally {
    if (!quiet) patchWorkspace({ checkingPermissions: false });
  }
}

/**
 * Quiet permission checks: when the window gains the focus or the page's visibility
 * changes (while it is visible), and every 5 s while the permissions are not ready.
 */
export function usePermissionPolling(): void {
  const ready = usePermissionsReady();

  useEffect(() => {
    const check = () => {
      if (document.visibilityState === 'visible') void refreshPermissions(true);
    };
    window.addEventListener('focus', check);
    document.addEventListener('visibilitychange', check);
    return () => {
      window.removeEventListener('focus', check);
      document.removeEventListener('visibilitychange', check);
    };
  }, []);

  useEffect(() => {
    if (ready) return;
    const timer = window.setInterval(() => void refreshPermissions(true), PERMISSION_POLL_MS);
    return () => window.clearInterval(timer);
  }, [ready]);
}
