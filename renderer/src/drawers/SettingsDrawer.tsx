import { Check, Settings } from 'lucide-react';
import { useId } from 'react';
import { Button } from '../components/ui/Button';
import { Input } from '../components/ui/Input';
import { Field } from '../components/ui/Label';
import { directionLabels } from '../lib/labels';
import type { Direction, PresetInput } from '../lib/types';
import { ChoiceField, type Choice } from '../settings/ChoiceField';
import { NumberField } from '../settings/NumberField';
import { persistSettings } from '../settings/persistSettings';
import { editPreset, savePresetFromEditor } from '../settings/presetEditor';
import { useAppStore } from '../store/appStore';
import { useCaptureInProgress } from '../workspace/derived';
import { patchWorkspace, useWorkspace } from '../workspace/workspaceStore';
import '../settings/settings.css';

const directions: Choice[] = (['up', 'down'] as const).map((value) => ({ value, label: directionLabels[value].setting }));

type EditorNumber = Exclude<keyof PresetInput, 'name'>;

// The preset editor's numbers, in the order of the drawer.
const editorFields: { key: EditorNumber; label: string; step?: number; max?: number }[] = [
  { key: 'overlapPx', label: '重叠像素' },
  { key: 'renderDelayMs', label: '渲染等待（毫秒）' },
  { key: 'rowMergeThreshold', label: '合行阈值' },
  { key: 'confidenceThreshold', label: '置信度', step: 0.05, max: 1 },
  { key: 'scrollChunk', label: '滚动分段' },
  { key: 'maxEmptyFrames', label: '空帧上限' },
];

/** Content of the settings drawer: direction, limits, capture shortcut and the preset editor. */
export function SettingsDrawer() {
  const presets = useAppStore((s) => s.presets);
  const selectedPresetId = useWorkspace((s) => s.selectedPresetId);
  const direction = useWorkspace((s) => s.direction);
  const maxFrames = useWorkspace((s) => s.maxFrames);
  const scrollUnits = useWorkspace((s) => s.scrollUnits);
  const captureShortcut = useWorkspace((s) => s.captureShortcut);
  const editor = useWorkspace((s) => s.presetEditor);
  const busyAction = useWorkspace((s) => s.busyAction);
  const advancedOpen = useWorkspace((s) => s.advancedOpen);
  const captureInProgress = useCaptureInProgress();
  const locked = busyAction !== null || captureInProgress;
  const advancedId = useId();
  const shortcutId = useId();
  const nameId = useId();

  return (
    <div className="settings-drawer">
      <div className="settings-group" aria-label="基本设置" role="group">
        <ChoiceField
          label="模板"
          value={selectedPresetId === null ? '' : String(selectedPresetId)}
          choices={presets.map((preset) => ({ value: String(preset.id), label: preset.name }))}
          placeholder="选择模板"
          disabled={locked}
          onChange={(value) => patchWorkspace({ selectedPresetId: Number(value) })}
        />
        <ChoiceField
          label="方向"
          value={direction}
          choices={directions}
          disabled={locked}
          onChange={(value) => {
            const next = value as Direction;
            patchWorkspace({ direction: next });
            void persistSettings({ direction: next });
          }}
        />
      </div>

      <Button
        variant="link"
        className="settings-advanced-toggle"
        aria-expanded={advancedOpen}
        aria-controls={advancedId}
        onClick={() => patchWorkspace({ advancedOpen: !advancedOpen })}
      >
        <Settings />
        {advancedOpen ? '收起高级设置' : '高级设置'}
      </Button>

      {advancedOpen && (
        <div id={advancedId} className="settings-advanced one-column-at-400" role="group" aria-label="高级设置">
          <Field label="框选快捷键" htmlFor={shortcutId} className="settings-advanced__full">
            <Input
              id={shortcutId}
              value={captureShortcut}
              disabled={locked}
              onChange={(event) => patchWorkspace({ captureShortcut: event.target.value })}
              onBlur={() => void persistSettings()}
            />
          </Field>
          <p className="settings-advanced__full settings-hint">
            快捷键离开输入框后保存。最大帧数为 0 时不限，滚动单位为 0 时自动校准。
          </p>
          <NumberField
            label="最大帧数"
            value={maxFrames}
            max={1000}
            disabled={locked}
            onChange={(value) => {
              patchWorkspace({ maxFrames: value });
              void persistSettings({ maxFrames: value });
            }}
          />
          <NumberField
            label="滚动单位"
            value={scrollUnits}
            max={1000}
            disabled={locked}
            onChange={(value) => {
              patchWorkspace({ scrollUnits: value });
              void persistSettings({ scrollUnits: value });
            }}
          />
          {editorFields.map((item) => (
            <NumberField
              key={item.key}
              label={item.label}
              value={editor[item.key]}
              step={item.step}
              max={item.max}
              disabled={locked}
              onChange={(value) => editPreset({ [item.key]: value })}
            />
          ))}
          <Field label="模板名称" htmlFor={nameId} className="settings-advanced__full">
            <Input id={nameId} value={editor.name} disabled={locked} onChange={(event) => editPreset({ name: event.target.value })} />
          </Field>
          <Button
            variant="outline"
            className="settings-advanced__full"
            busy={busyAction === 'preset'}
            disabled={locked}
            onClick={() => void savePresetFromEditor()}
          >
            <Check />
            保存为模板
          </Button>
        </div>
      )}
    </div>
  );
}
