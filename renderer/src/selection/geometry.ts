import type { MonitorInfo } from '../../../src/shell/bridge';
import type { Region } from '../lib/types';

/** Smallest selection, in logical pixels, in both directions. */
export const minSelectionSize = 8;

/** One display as the selection windows see it; sent to its overlay as JSON. */
export interface OverlayScreen {
  index: number;
  displayId: string;
  physicalX: number;
  physicalY: number;
  physicalWidth: number;
  physicalHeight: number;
  /** Logical size: the physical size divided by `scale`, not rounded. */
  width: number;
  height: number;
  scale: number;
}

/** A rectangle in logical pixels relative to the top-left corner of one display. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** A selection stored by the main side: the display's index and the rectangle on it. */
export interface StoredSelection extends Rect {
  index: number;
}

/**
 * The nearest integer, halves away from zero, for every screen value that becomes an
 * integer. (Math.round sends -2.5 to -2, which would shift rectangles on displays left
 * of or above the primary one by a pixel.)
 */
export function roundScreen(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value)) + 0;
}

function usableScale(scale: unknown): number {
  return typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? scale : 1;
}

/** The displays in the shell's order; a display without a name is "display-" + its position from 1. */
export function buildOverlayScreens(monitors: readonly MonitorInfo[]): OverlayScreen[] {
  return monitors.map((monitor, index) => {
    const scale = usableScale(monitor.scaleFactor);
    return {
      index,
      displayId: monitor.name ? monitor.name : `display-${index + 1}`,
      physicalX: monitor.position.x,
      physicalY: monitor.position.y,
      physicalWidth: monitor.size.width,
      physicalHeight: monitor.size.height,
      width: monitor.size.width / scale,
      height: monitor.size.height / scale,
      scale,
    };
  });
}

/** The screen that matches the primary monitor's position and size, else the first. */
export function primaryScreen(screens: readonly OverlayScreen[], primary: MonitorInfo | null): OverlayScreen | undefined {
  const match =
    primary &&
    screens.find(
      (s) =>
        s.physicalX === primary.position.x &&
        s.physicalY === primary.position.y &&
        s.physicalWidth === primary.size.width &&
        s.physicalHeight === primary.size.height,
    );
  return match || screens[0];
}

export const toolbarSize = { width: 420, height: 148 } as const;
const toolbarTop = 60;

/** Where the toolbar goes on the primary display, in physical pixels. */
export function toolbarBounds(screen: OverlayScreen): { x: number; y: number; width: number; height: number } {
  const width = toolbarSize.width * screen.scale;
  return {
    x: roundScreen(screen.physicalX + Math.max(0, (screen.physicalWidth - width) / 2)),
    y: roundScreen(screen.physicalY + toolbarTop * screen.scale),
    width: roundScreen(width),
    height: roundScreen(toolbarSize.height * screen.scale),
  };
}

function finiteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/**
 * A "select" message checked against the displays: a known display, finite numbers, at
 * least the minimum size, and inside the display (one pixel of slack at the far edges).
 */
export function validSelection(message: unknown, screens: readonly OverlayScreen[]): StoredSelection | null {
  if (message === null || typeof message !== 'object') return null;
  const { index, x, y, width, height } = message as Record<string, unknown>;
  const screen = screens.find((s) => s.index === index);
  if (!screen || !finiteNumber(x) || !finiteNumber(y) || !finiteNumber(width) || !finiteNumber(height)) return null;
  if (x < 0 || y < 0 || width < minSelectionSize || height < minSelectionSize) return null;
  if (x + width > screen.width + 1 || y + height > screen.height + 1) return null;
  return { index: screen.index, x, y, width, height };
}

/**
 * The selection in the capture's coordinates. On "macos" these are points: the factor is 1
 * and the display's origin is its physical origin divided by its scale. Everywhere else
 * they are physical pixels of the virtual screen.
 */
export function toCaptureRegion(selection: Rect, screen: OverlayScreen, platform: string): Region {
  const points = platform === 'macos';
  const factor = points ? 1 : screen.scale;
  const originX = points ? screen.physicalX / screen.scale : screen.physicalX;
  const originY = points ? screen.physicalY / screen.scale : screen.physicalY;
  return {
    x: roundScreen(originX + selection.x * factor),
    y: roundScreen(originY + selection.y * factor),
    width: roundScreen(selection.width * factor),
    height: roundScreen(selection.height * factor),
    displayId: screen.displayId,
  };
}

/** A pointer position kept inside the display. */
export function clampPoint(point: Point, screen: Pick<OverlayScreen, 'width' | 'height'>): Point {
  return {
    x: Math.min(Math.max(point.x, 0), screen.width),
    y: Math.min(Math.max(point.y, 0), screen.height),
  };
}

/** The rectangle spanned by a drag from `anchor` to `point`. */
export function dragRect(anchor: Point, point: Point): Rect {
  return {
    x: Math.min(anchor.x, point.x),
    y: Math.min(anchor.y, point.y),
    width: Math.abs(point.x - anchor.x),
    height: Math.abs(point.y - anchor.y),
  };
}

export function bigEnough(rect: Rect): boolean {
  return rect.width >= minSelectionSize && rect.height >= minSelectionSize;
}

/** The rectangle moved or resized into the display, at least the minimum size. */
export function fitRect(rect: Rect, screen: Pick<OverlayScreen, 'width' | 'height'>): Rect {
  const width = Math.max(minSelectionSize, Math.min(rect.width, screen.width));
  const height = Math.max(minSelectionSize, Math.min(rect.height, screen.height));
  return {
    width,
    height,
    x: Math.max(0, Math.min(rect.x, screen.width - width)),
    y: Math.max(0, Math.min(rect.y, screen.height - height)),
  };
}

export interface NudgeKeys {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

/**
 * An arrow key applied to the rectangle: 2 px a press, 10 with Shift; with Ctrl or Cmd
 * the size changes instead of the position. Null for keys that are not arrows.
 */
export function nudgeRect(rect: Rect, keys: NudgeKeys, screen: Pick<OverlayScreen, 'width' | 'height'>): Rect | null {
  const step = keys.shiftKey ? 10 : 2;
  const resize = Boolean(keys.ctrlKey || keys.metaKey);
  const next = { ...rect };
  switch (keys.key) {
    case 'ArrowLeft':
      if (resize) next.width -= step;
      else next.x -= step;
      break;
    case 'ArrowRight':
      if (resize) next.width += step;
      else next.x += step;
      break;
    case 'ArrowUp':
      if (resize) next.height -= step;
      else next.y -= step;
      break;
    case 'ArrowDown':
      if (resize) next.height += step;
      else next.y += step;
      break;
    default:
      return null;
  }
  return fitRect(next, screen);
}

/** The size label's text: the shown size in physical pixels. */
export function sizeLabel(rect: Rect, scale: number): string {
  return `${roundScreen(rect.width * scale)} × ${roundScreen(rect.height * scale)} 像素`;
}

/** The size label sits 34 px above the cut-out, or 10 px below it when the cut-out is near the top. */
export function sizeLabelTop(rect: Rect): number {
  return rect.y > 36 ? rect.y - 34 : rect.y + rect.height + 10;
}

/** Position and width of the action bar under (or above) the rectangle in a window of the given size. */
export function actionBarPlacement(rect: Rect, windowWidth: number, windowHeight: number) {
  const width = Math.min(420, windowWidth - 16);
  return {
    left: Math.max(8, Math.min(rect.x, windowWidth - width - 8)),
    top: rect.y + rect.height + 48 <= windowHeight ? rect.y + rect.height + 8 : Math.max(8, rect.y - 40),
    width,
  };
}
