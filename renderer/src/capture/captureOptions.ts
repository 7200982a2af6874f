import type { CaptureOptions, Direction, Region } from '../lib/types';

/** The page values a run is started with. */
export interface CaptureOptionsInput {
  region: Region;
  direction: Direction;
  selectedPresetId: number | null;
  presetName: string | null;
  maxFrames: number;
  scrollUnits: number;
}

/**
 * The options of one run. The frame limit always goes (0 means no limit to the core);
 * the preset, its name and the scroll units only when there is one.
 */
export function buildCaptureOptions(input: CaptureOptionsInput): CaptureOptions {
  const options: CaptureOptions = { region: input.region, direction: input.direction };
  if (input.selectedPresetId !== null) options.presetId = input.selectedPresetId;
  if (input.presetName !== null) options.appLabel = input.presetName;
  options.maxFrames = input.maxFrames;
  if (input.scrollUnits > 0) options.scrollUnits = input.scrollUnits;
  return options;
}
