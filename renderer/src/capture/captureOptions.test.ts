import { describe, expect, it } from 'vitest';
import { buildCaptureOptions, type CaptureOptionsInput } from './captureOptions';

const region = { x: 10, y: 20, width: 520, height: 700, displayId: 'screen-0' };
const base: CaptureOptionsInput = {
  region,
  direction: 'up',
  selectedPresetId: 2,
  presetName: '飞书对话',
  maxFrames: 40,
  scrollUnits: 3,
};

describe('buildCaptureOptions', () => {
  it.each([
    ['every value', {}, { region, direction: 'up', presetId: 2, appLabel: '飞书对话', maxFrames: 40, scrollUnits: 3 }],
    ['no preset: neither id nor label', { selectedPresetId: null, presetName: null }, { region, direction: 'up', maxFrames: 40, scrollUnits: 3 }],
    ['a selected id whose preset is gone keeps the id only', { presetName: null }, { region, direction: 'up', presetId: 2, maxFrames: 40, scrollUnits: 3 }],
    ['scroll units 0 are left out, max frames 0 is sent', { maxFrames: 0, scrollUnits: 0 }, { region, direction: 'up', presetId: 2, appLabel: '飞书对话', maxFrames: 0 }],
    ['negative scroll units are left out', { scrollUnits: -1, direction: 'down' }, { region, direction: 'down', presetId: 2, appLabel: '飞书对话', maxFrames: 40 }],
  ] as const)('%s', (_name, changes, expected) => {
    const options = buildCaptureOptions({ ...base, ...changes });
    expect(options).toStrictEqual(expected);
    expect('outputBasename' in options).toBe(false);
  });
});
