import { openDemoTarget } from '../demo/demoTarget';
import { errorText } from '../lib/errorText';
import type { SelectedRegion } from '../lib/types';
import { selectRegion } from '../selection/regionSelection';
import { pushLog } from '../store/appStore';
import { applySelectedRegion, handleSelectedRegion } from '../workspace/selectedRegion';
import { patchWorkspace, workspace, withBusyAction } from '../workspace/workspaceStore';

/** "选择区域": runs a selection; its outcome is handled like every other selected region. */
export async function chooseRegion(): Promise<void> {
  if (workspace().busyAction !== null) return;
  patchWorkspace({ busyAction: 'region' });
  let selection: SelectedRegion | null = null;
  try {
    selection = await selectRegion();
  } catch (failure) {
    pushLog(`区域选择已取消：${errorText(failure)}`);
  } finally {
    patchWorkspace({ busyAction: null });
  }
  if (selection) await handleSelectedRegion(selection);
}

/** "打开示例窗口 ": the demo window's area becomes the region, without a preview or a start. */
export async function openDemoRegion(): Promise<void> {
  await withBusyAction('demo', async () => {
    try {
      const region = await openDemoTarget();
      await applySelectedRegion(region, null);
    } catch (failure) {
      pushLog(`示例窗口打开失败：${errorText(failure)}`);
    }
  });
}
