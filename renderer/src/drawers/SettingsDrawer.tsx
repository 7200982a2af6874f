import { Check, Settings } from 'lucide-react';
import { useId } from 'react';
import { Button } from '../components/ui/Button';
import { Input } from '../components/ui/Input';
import { Field } from '../components/ui/Label';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../components/ui/Select';
import type { Direction } from '../lib/types';
import { NumberField } from '../settings/NumberField';
import { persistSettings } from '../settings/persistSettings';
import { editPreset, savePresetFromEditor } from '../settings/presetEditor';
import { useAppStore } from '../store/appStore';
import { useCaptureInProgress } from '../workspace/derived';
import { patchWorkspace, useWorkspace } from '../workspace/workspaceStore';
import '../settings/settings.css';

const directions: { value: Direction; label: string }[] = [
  { value: 'up', label: '向上采集历史' },
  { value: 'down', label: '向下采集后续' },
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
        <Field label="模板">
          <Select
            value={selectedPresetId === null ? '' : String(selectedPresetId)}
            onValueChange={(value) => patchWorkspace({ selectedPresetId: Number(value) })}
            disabled={locked}
          >
            <SelectTrigger aria-label="模板">
              <SelectValue placeholder="选择模板" />
            </SelectTrigger>
            <SelectContent>
              {presets.map((preset) => (
                <SelectItem key={preset.id} value={String(preset.id)}>
                  {preset.name}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Field>
        <Field label="方向">
          <Select
            value={direction}
            onValueChange={(value) => {
              const next = value as Direction;
              patchWorkspace({ direction: next });
              void persistSettings({ direction: next });
            }}
            disabled={locked}
          >
            <SelectTrigger aria-label="方向">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {directions.map((item) => (
                <SelectItem key={item.value} value={item.value}>
                  {item.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Field>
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
          <NumberField label="重叠像素" value={editor.overlapPx} disabled={locked} onChange={(v) => editPreset({ overlapPx: v })} />
          <NumberField
            label="渲染等待（毫秒）"
            value={editor.renderDelayMs}
            disabled={locked}
            onChange={(v) => editPreset({ renderDelayMs: v })}
          />
          <NumberField
            label="合行阈值"
            value={editor.rowMergeThreshold}
            disabled={locked}
            onChange={(v) => editPreset({ rowMergeThreshold: v })}
          />
          <NumberField
            label="置信度"
            value={editor.confidenceThreshold}
            step={0.05}
            max={1}
            disabled={locked}
            onChange={(v) => editPreset({ confidenceThreshold: v })}
          />
          <NumberField label="滚动分段" value={editor.scrollChunk} disabled={locked} onChange={(v) => editPreset({ scrollChunk: v })} />
          <NumberField
            label="空帧上限"
            value={editor.maxEmptyFrames}
            disabled={locked}
            onChange={(v) => editPreset({ maxEmptyFrames: v })}
          />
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
