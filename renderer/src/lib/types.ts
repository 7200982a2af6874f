// Records exchanged with the core, in the JSON form the commands reply with.

/** The way a run scrolls: "up" collects the history, "down" what follows. */
export type Direction = 'up' | 'down';
export type PermissionKind = 'screenRecording' | 'accessibility';
export type ExportFormat = 'txt' | 'markdown' | 'json';
/** A task's status, and the status of a run's progress events. */
export type TaskStatus = 'running' | 'paused' | 'completed' | 'cancelled' | 'failed';
/** The last status the page knows: the one of the last progress event, "idle" before any. */
export type RunStatus = TaskStatus | 'idle';
/** The requests a running capture takes: the commands pause_capture, resume_capture, cancel_capture. */
export type ControlAction = 'pause' | 'resume' | 'cancel';

/** A rectangle in physical screen pixels. */
export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
  displayId?: string | null;
}

export interface PresetInput {
  name: string;
  overlapPx: number;
  renderDelayMs: number;
  rowMergeThreshold: number;
  confidenceThreshold: number;
  scrollChunk: number;
  maxEmptyFrames: number;
}

export interface Preset extends PresetInput {
  id: number;
  isBuiltin: boolean;
}

export interface Task {
  id: number;
  createdAt: number;
  completedAt: number | null;
  status: TaskStatus;
  appLabel: string | null;
  regionX: number;
  regionY: number;
  regionW: number;
  regionH: number;
  displayId: string | null;
  direction: Direction;
  frameCount: number;
  lineCount: number;
  elapsedMs: number | null;
  outputPath: string;
  presetId: number | null;
  errorMessage: string | null;
}

export interface AppSettings {
  defaultDirection: Direction;
  maxFrames: number;
  scrollUnits: number;
  captureShortcut: string;
  onboardingCompleted: boolean;
  lastRegion: Region | null;
}

export interface PermissionStatus {
  screenRecording: string;
  accessibility: string;
}

export interface CaptureProgress {
  taskId: number;
  frameCount: number;
  lineCount: number;
  dedupCount: number;
  status: TaskStatus;
  message: string | null;
}

export interface DiagnosticCheck {
  name: string;
  status: string;
  detail: string;
}

export interface NativeDiagnostics {
  platform: string;
  appDataDir: string;
  displayCount: number;
  checks: DiagnosticCheck[];
}

export interface CaptureOptions {
  region: Region;
  direction: Direction;
  presetId?: number;
  appLabel?: string;
  maxFrames?: number;
  scrollUnits?: number;
}

/** The outcome of a region selection: the rectangle and, when the snapshot worked, its preview. */
export interface SelectedRegion {
  region: Region;
  preview?: string;
}

export interface PingReply {
  platform?: string;
  version?: string;
  [key: string]: unknown;
}

export interface TaskOutput { path: string; text: string }
export interface CopyResult { copied: number; path: string }
export type OpenResult = { ok: true; path: string } | { ok: false; error: string; path: string };
export interface ReExportResult { lineCount: number; outputPath: string }
export interface StartCaptureResult { outputPath: string; taskId: number }
export interface OkReply { ok: boolean }
export interface PermissionRequestReply { granted?: boolean; [key: string]: unknown }
