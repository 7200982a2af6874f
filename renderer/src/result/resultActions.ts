import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import type { ExportFormat } from '../lib/types';
import { loadWorkspace } from '../workspace/loadWorkspace';
import { patchWorkspace } from '../workspace/workspaceStore';

export type ResultActionKind = 'copy' | 'open' | 'export';

/** The workspace reload after an export; its failure stands in the banner as its bare text. */
export async function reloadAfterExport(): Promise<void> {
  try {
    await loadWorkspace();
  } catch (failure) {
    patchWorkspace({ banner: errorText(failure) });
  }
}

/**
 * Runs one action of the result page on a task. `notify` gets the notice it leaves: its
 * result line, or "操作失败：{text}" when it fails. After an export the notice stands
 * while the workspace is reloaded.
 */
export async function runResultAction(
  kind: ResultActionKind,
  taskId: number,
  format: ExportFormat,
  notify: (notice: string) => void,
  reload: () => Promise<void>,
): Promise<void> {
  let exported = false;
  try {
    switch (kind) {
      case 'copy': {
        const { copied } = await coreBridge.copyTaskOutput(taskId);
        notify(`已复制 ${copied} 个字符`);
        break;
      }
      case 'open': {
        const opened = await coreBridge.openTaskOutput(taskId);
        if (!opened.ok) throw new Error(opened.error || '无法打开文件');
        notify('已在默认应用中打开文件');
        break;
      }
      case 'export': {
        const reply = await coreBridge.reExportTask(taskId, format);
        notify(`已导出 ${reply.lineCount} 行：${reply.outputPath}`);
        exported = true;
        break;
      }
    }
  } catch (failure) {
    notify(`操作失败：${errorText(failure)}`);
  }
  if (exported) await reload();
}
