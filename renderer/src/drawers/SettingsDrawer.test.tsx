import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Preset, PresetInput } from '../lib/types';
import { usePresetEditorFollowsSelection } from '../settings/presetEditor';
import { appStore } from '../store/appStore';
import { resetAppStore, resetWorkspace } from '../test/reset';
import { logTexts } from '../test/log';
import { builtinPresets, installMockBridge, preset, removeMockBridge } from '../test/mockBridge';
import { render, settle } from '../test/render';
import { buttonByText, inputLabelled, leave, typeInto } from '../test/dom';
import { patchWorkspace, useWorkspace } from '../workspace/workspaceStore';
import { SettingsDrawer } from './SettingsDrawer';

function Host() {
  usePresetEditorFollowsSelection();
  return <SettingsDrawer />;
}

let unmount: (() => Promise<void>) | undefined;

async function mount(commands: Record<string, unknown> = {}) {
  const mock = installMockBridge({
    save_settings: (args: Record<string, unknown> | undefined) => args?.settings,
    list_presets: builtinPresets,
    ...commands,
  });
  appStore.getState().setPresets(builtinPresets);
  patchWorkspace({ selectedPresetId: 1 });
  unmount = (await render(<Host />)).unmount;
  return { mock };
}

const button = buttonByText;
const click = (element: HTMLElement) => act(async () => element.click());
const savedSettings = (mock: ReturnType<typeof installMockBridge>) =>
  mock.bridge.invoke.mock.calls.filter(([name]) => name === 'save_settings').map(([, args]) => args?.settings as Record<string, unknown>);

afterEach(async () => {
  await unmount?.();
  removeMockBridge();
  resetWorkspace();
  resetAppStore();
});

describe('SettingsDrawer', { timeout: 30000 }, () => {
  it('opens and closes the advanced group', async () => {
    await mount();
    expect(document.querySelector('.settings-advanced')).toBeNull();
    await click(button('高级设置'));
    expect(button('收起高级设置').getAttribute('aria-expanded')).toBe('true');
    expect(document.querySelector('.settings-advanced')).not.toBeNull();
    await click(button('收起高级设置'));
    expect(document.querySelector('.settings-advanced')).toBeNull();
  });

  it('saves the settings with every committed frame limit', async () => {
    const { mock } = await mount();
    await click(button('高级设置'));
    const input = inputLabelled('最大帧数');
    await typeInto(input, '1', '15', '150', '1500');
    await leave(input);
    await settle();
    expect(savedSettings(mock).map((s) => s.maxFrames)).toEqual([1, 15, 150, 1000]);
    expect(useWorkspace.getState().maxFrames).toBe(1000);
    expect(input.value).toBe('1000');
  });

  it('saves the shortcut when its input is left, not while typing', async () => {
    const { mock } = await mount();
    await click(button('高级设置'));
    const input = inputLabelled('框选快捷键');
    await typeInto(input, '  Alt+', '  Alt+S  ');
    expect(savedSettings(mock)).toEqual([]);
    await leave(input);
    await settle();
    expect(savedSettings(mock).map((s) => s.captureShortcut)).toEqual(['Alt+S']);
    expect(mock.shortcuts.has('Alt+S')).toBe(true);
    expect(useWorkspace.getState().captureShortcut).toBe('  Alt+S  ');
  });

  it('fills the editor from the selected preset, a built-in one under a copy name', async () => {
    const user: Preset = { ...preset(7, '我的模板', false), overlapPx: 40 };
    await mount();
    expect(useWorkspace.getState().presetEditor.name).toBe('微信聊天记录面板 copy');
    await act(async () => {
      appStore.getState().setPresets([...builtinPresets, user]);
      patchWorkspace({ selectedPresetId: 7 });
    });
    expect(useWorkspace.getState().presetEditor).toMatchObject({ name: '我的模板', overlapPx: 40 });
    await act(async () => patchWorkspace({ selectedPresetId: 99 }));
    expect(useWorkspace.getState().presetEditor.name).toBe('我的模板');
  });

  it('saves the edited preset under its name and selects it', async () => {
    const stored: Preset = { ...preset(5, '微信聊天记录面板 copy', false), renderDelayMs: 1200, confidenceThreshold: 0.33 };
    let sent: PresetInput | undefined;
    const { mock } = await mount({
      save_preset: (args: Record<string, unknown> | undefined) => {
        sent = args?.preset as PresetInput;
        return stored;
      },
    });
    mock.table.list_presets = [...builtinPresets, stored];
    await click(button('高级设置'));
    await typeInto(inputLabelled('渲染等待（毫秒）'), '1', '12', '120', '1200');
    await typeInto(inputLabelled('置信度'), '', '0', '', '0.3', '0.33');
    await leave(inputLabelled('置信度'));
    await click(button('保存为模板'));
    await settle();
    expect(sent).toMatchObject({ name: '微信聊天记录面板 copy', renderDelayMs: 1200, confidenceThreshold: 0.33 });
    expect(appStore.getState().presets).toHaveLength(5);
    expect(useWorkspace.getState().selectedPresetId).toBe(5);
    expect(useWorkspace.getState().presetEditor.name).toBe('微信聊天记录面板 copy');
    expect(logTexts(appStore.getState().log)).toEqual(['已保存模板：微信聊天记录面板 copy']);
    expect(useWorkspace.getState().busyAction).toBeNull();
  });

  it('logs a refused preset and keeps the editor', async () => {
    await mount({
      save_preset: () => {
        throw '模板名称不能为空';
      },
    });
    await click(button('高级设置'));
    await typeInto(inputLabelled('模板名称'), '  ');
    await click(button('保存为模板'));
    await settle();
    expect(logTexts(appStore.getState().log)).toEqual(['保存模板失败：模板名称不能为空']);
    expect(useWorkspace.getState().presetEditor.name).toBe('  ');
    expect(useWorkspace.getState().busyAction).toBeNull();
  });

  it.each([
    ['a countdown', { countdown: 3 }],
    ['another action', { busyAction: 'diagnostics' as const }],
  ])('disables both groups during %s; the advanced toggle still works', async (_name, state) => {
    await mount();
    await act(async () => patchWorkspace(state));
    await click(button('高级设置'));
    const controls = [...document.querySelectorAll<HTMLInputElement | HTMLButtonElement>('.settings-drawer input, .settings-drawer [role="combobox"], .settings-advanced button')];
    expect(controls.length).toBe(13);
    expect(controls.every((control) => control.disabled)).toBe(true);
    expect(button('收起高级设置').disabled).toBe(false);
  });
});
