import { coreBridge } from '../lib/coreBridge';
import type { PermissionKind } from '../lib/types';
import { pushLog } from '../store/appStore';
import { currentLabels } from '../workspace/derived';
import { refreshPermissions } from '../workspace/permissions';
import { patchWorkspace, workspace } from '../workspace/workspaceStore';
import { loggedAction } from './loggedAction';

/** The state line of a permission row. */
export function permissionStateText(status: string | undefined): string {
  if (status === 'granted') return '已就绪，可以采集。';
  if (status === 'denied') return '当前 Lanternquill.app 还未授权。请在系统设置里打开当前应用权限，然后回到这里。';
  return '尚未检查。';
}

export function permissionLabel(kind: PermissionKind): string {
  const labels = currentLabels();
  return kind === 'screenRecording' ? labels.capturePermission : labels.inputPermission;
}

// The one operating system whose permissions are granted in its own settings pages.
const SYSTEM_SETTINGS_PLATFORM = 'macos';

/** A permission row's button: asks for the permission, checks again and logs both outcomes. */
export async function requestPermissionFor(kind: PermissionKind): Promise<void> {
  await loggedAction(kind, '权限请求失败：', async () => {
    const label = permissionLabel(kind);
    const reply = await coreBridge.requestPermission(kind);
    const status = await refreshPermissions(true);
    pushLog(`${label}请求结果：${reply?.granted === true ? '已授权' : '仍未授权'}`);
    if (status?.[kind] !== 'granted') {
      if (workspace().platform === SYSTEM_SETTINGS_PLATFORM) await coreBridge.openPermissionSettings(kind);
      else pushLog(`${label}未就绪；请打开诊断查看 WebView2、OCR 语言包或桌面采集能力。`);
    }
  });
}

/** "本机能力": pings the core and logs its version and platform. */
export async function pingCore(): Promise<void> {
  await loggedAction('ping', '本机能力异常：', async () => {
    const reply = await coreBridge.nativeBackendPing();
    pushLog(`本机能力正常：${reply?.version ?? 'unknown'} · ${reply?.platform ?? 'unknown'}`);
  });
}

/** "刷新诊断": fetches the report; a failure keeps the previous one. */
export async function refreshDiagnostics(): Promise<void> {
  await loggedAction('diagnostics', '诊断失败：', async () => {
    const report = await coreBridge.getNativeDiagnostics();
    patchWorkspace({ diagnostics: report });
    pushLog(`诊断完成：${report.checks.map((check) => `${check.name}:${check.status}`).join('，')}`);
  });
}
