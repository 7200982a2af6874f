import { useEffect } from 'react';
import { coreBridge } from '../lib/coreBridge';
import { loggedAction } from '../diagnostics/loggedAction';
import type { Preset, PresetInput } from '../lib/types';
import { appStore, pushLog, useAppStore } from '../store/appStore';
import { patchWorkspace, useWorkspace, workspace } from '../workspace/workspaceStore';

/** The editor record a preset gives: its seven values, a built-in one under a name of its own. */
export function editorRecordOf(preset: Preset): PresetInput {
  return {
    name: preset.isBuiltin ? `${preset.name} copy` : preset.name,
    overlapPx: preset.overlapPx,
    renderDelayMs: preset.renderDelayMs,
    rowMergeThreshold: preset.rowMergeThreshold,
    confidenceThreshold: preset.confidenceThreshold,
    scrollChunk: preset.scrollChunk,
    maxEmptyFrames: preset.maxEmptyFrames,
  };
}

/** The editor takes the values of the selected preset; without one it stays as it is. */
export function loadSelectedPresetIntoEditor(presets: Preset[], selectedPresetId: number | null): void {
  const preset = presets.find((p) => p.id === selectedPresetId);
  if (preset) patchWorkspace({ presetEditor: editorRecordOf(preset) });
}

/**
 * Keeps the editor on the selected preset for the page's life: whenever the preset list
 * or the selection changes. Mounted once by the workspace, so closing the drawer keeps
 * unsaved edits.
 */
export function usePresetEditorFollowsSelection(): void {
  const presets = useAppStore((s) => s.presets);
  const selectedPresetId = useWorkspace((s) => s.selectedPresetId);
  useEffect(() => loadSelectedPresetIntoEditor(presets, selectedPresetId), [presets, selectedPresetId]);
}

export function editPreset(changes: Partial<PresetInput>): void {
  patchWorkspace({ presetEditor: { ...workspace().presetEditor, ...changes } });
}

/** "保存为模板": stores the editor's record as a user preset and selects it. */
export async function savePresetFromEditor(): Promise<void> {
  await loggedAction('preset', '保存模板失败：', async () => {
    const stored = await coreBridge.savePreset(workspace().presetEditor);
    const presets = await coreBridge.listPresets();
    appStore.getState().setPresets(presets);
    patchWorkspace({ selectedPresetId: stored.id });
    // Also when neither the list nor the selection changed: the editor shows what was stored.
    loadSelectedPresetIntoEditor(presets, stored.id);
    pushLog(`已保存模板：${stored.name}`);
  });
}
