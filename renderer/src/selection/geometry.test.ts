import { describe, expect, it } from 'vitest';
import {
  actionBarPlacement,
  buildOverlayScreens,
  nudgeRect,
  primaryScreen,
  roundScreen,
  sizeLabel,
  sizeLabelTop,
  toCaptureRegion,
  toolbarBounds,
  validSelection,
  type OverlayScreen,
} from './geometry';
import { monitor } from '../test/fakeWindows';

function screen(over: Partial<OverlayScreen> = {}): OverlayScreen {
  const scale = over.scale ?? 1;
  const physicalWidth = over.physicalWidth ?? 1920;
  const physicalHeight = over.physicalHeight ?? 1080;
  return {
    index: 0,
    displayId: 'DP-1',
    physicalX: 0,
    physicalY: 0,
    physicalWidth,
    physicalHeight,
    width: physicalWidth / scale,
    height: physicalHeight / scale,
    scale,
    ...over,
  };
}

describe('roundScreen', () => {
  it.each([
    [2.5, 3],
    [-2.5, -3],
    [-1915.5, -1916],
    [2.4999, 2],
    [-2.4999, -2],
    [-0.4, 0],
    [7, 7],
  ])('%d -> %d', (value, rounded) => {
    expect(Object.is(roundScreen(value), rounded)).toBe(true);
  });
});

describe('toCaptureRegion', () => {
  it.each([
    ['a display right of the primary, scale 1.5', screen({ physicalX: 1920, scale: 1.5, displayId: 'HDMI-1' }), { x: 10, y: 20, width: 100, height: 80 }, 'windows',
      { x: 1935, y: 30, width: 150, height: 120, displayId: 'HDMI-1' }],
    ['halves away from zero', screen({ scale: 1.5 }), { x: 1, y: 3, width: 5, height: 7 }, 'windows',
      { x: 2, y: 5, width: 8, height: 11, displayId: 'DP-1' }],
    ['a display left of and above the primary', screen({ physicalX: -1920, physicalY: -1080, scale: 1.5 }), { x: 3, y: 1, width: 9, height: 9 }, 'linux',
      // -1920 + 4.5 = -1915.5 and -1080 + 1.5 = -1078.5 go away from zero
      { x: -1916, y: -1079, width: 14, height: 14, displayId: 'DP-1' }],
    ['points on macos: factor 1, origin divided by the scale', screen({ physicalX: 2880, scale: 2 }), { x: 10.5, y: 20, width: 100, height: 80 }, 'macos',
      { x: 1451, y: 20, width: 100, height: 80, displayId: 'DP-1' }],
  ])('%s', (_name, s, rect, platform, region) => {
    expect(toCaptureRegion(rect, s, platform)).toEqual(region);
  });
});

describe('validSelection', () => {
  const screens = [screen(), screen({ index: 1, physicalX: 1920, physicalWidth: 2880, physicalHeight: 1620, scale: 1.5 })];
  const ok = { index: 1, x: 10, y: 20, width: 100, height: 80 };

  it('keeps a rectangle inside its display', () => {
    expect(validSelection({ action: 'select', ...ok }, screens)).toEqual(ok);
  });

  it.each([
    ['negative x', { x: -1 }],
    ['negative y', { y: -0.5 }],
    ['a non-finite width', { width: Infinity }],
    ['NaN', { height: NaN }],
    ['a text', { x: '10' }],
    ['a missing value', { y: undefined }],
    ['an unknown display', { index: 2 }],
    ['no display index', { index: undefined }],
    ['width below 8', { width: 7.9 }],
    ['height below 8', { height: 7 }],
    ['right edge more than 1 px out', { x: 1920 - 100 + 1.01 }],
    ['bottom edge more than 1 px out', { y: 1080 - 80 + 2 }],
  ])('ignores %s', (_name, change) => {
    expect(validSelection({ ...ok, ...change }, screens)).toBeNull();
  });

  it('allows one pixel of slack at the far edges', () => {
    expect(validSelection({ ...ok, x: 1821, y: 1001 }, screens)).not.toBeNull();
  });

  it.each([null, 'select', 42])('ignores a payload that is not an object (%s)', (payload) => {
    expect(validSelection(payload, screens)).toBeNull();
  });
});

describe('nudgeRect', () => {
  const display = { width: 200, height: 100 };
  const rect = { x: 50, y: 40, width: 60, height: 30 };
  it.each([
    ['ArrowLeft moves left by 2', { key: 'ArrowLeft' }, { x: 48, y: 40, width: 60, height: 30 }],
    ['ArrowRight moves right by 2', { key: 'ArrowRight' }, { x: 52, y: 40, width: 60, height: 30 }],
    ['ArrowUp with Shift moves up by 10', { key: 'ArrowUp', shiftKey: true }, { x: 50, y: 30, width: 60, height: 30 }],
    ['ArrowDown moves down by 2', { key: 'ArrowDown' }, { x: 50, y: 42, width: 60, height: 30 }],
    ['Ctrl+ArrowLeft narrows', { key: 'ArrowLeft', ctrlKey: true }, { x: 50, y: 40, width: 58, height: 30 }],
    ['Cmd+Shift+ArrowRight widens by 10', { key: 'ArrowRight', metaKey: true, shiftKey: true }, { x: 50, y: 40, width: 70, height: 30 }],
    ['Ctrl+ArrowUp lowers the height', { key: 'ArrowUp', ctrlKey: true }, { x: 50, y: 40, width: 60, height: 28 }],
    ['Ctrl+ArrowDown raises the height', { key: 'ArrowDown', ctrlKey: true }, { x: 50, y: 40, width: 60, height: 32 }],
  ])('%s', (_name, keys, expected) => {
    expect(nudgeRect(rect, keys, display)).toEqual(expected);
  });

  it.each([
    ['never past the left edge', { x: 1, y: 0, width: 20, height: 20 }, { key: 'ArrowLeft', shiftKey: true }, { x: 0, y: 0, width: 20, height: 20 }],
    ['never past the bottom edge', { x: 0, y: 75, width: 20, height: 20 }, { key: 'ArrowDown', shiftKey: true }, { x: 0, y: 80, width: 20, height: 20 }],
    ['never below 8 wide', { x: 0, y: 0, width: 9, height: 20 }, { key: 'ArrowLeft', ctrlKey: true, shiftKey: true }, { x: 0, y: 0, width: 8, height: 20 }],
    ['never below 8 high', { x: 0, y: 0, width: 20, height: 8 }, { key: 'ArrowUp', ctrlKey: true }, { x: 0, y: 0, width: 20, height: 8 }],
    ['never wider than the display, moved back inside', { x: 10, y: 0, width: 195, height: 20 }, { key: 'ArrowRight', ctrlKey: true, shiftKey: true }, { x: 0, y: 0, width: 200, height: 20 }],
    ['a grown rectangle at the far edge moves in', { x: 150, y: 70, width: 50, height: 30 }, { key: 'ArrowDown', ctrlKey: true }, { x: 150, y: 68, width: 50, height: 32 }],
  ])('fits into the display: %s', (_name, start, keys, expected) => {
    expect(nudgeRect(start, keys, display)).toEqual(expected);
  });

  it('leaves other keys alone', () => {
    expect(nudgeRect(rect, { key: 'Enter' }, display)).toBeNull();
  });
});

describe('overlay screens', () => {
  it('builds one per monitor with logical sizes and a fallback name', () => {
    const screens = buildOverlayScreens([monitor('DP-1', 0, 0, 1920, 1080), monitor(null, 1920, 0, 2880, 1620, 1.5)]);
    expect(screens).toEqual([
      { index: 0, displayId: 'DP-1', physicalX: 0, physicalY: 0, physicalWidth: 1920, physicalHeight: 1080, width: 1920, height: 1080, scale: 1 },
      { index: 1, displayId: 'display-2', physicalX: 1920, physicalY: 0, physicalWidth: 2880, physicalHeight: 1620, width: 1920, height: 1080, scale: 1.5 },
    ]);
    expect(Object.keys(screens[0])).toEqual(['index', 'displayId', 'physicalX', 'physicalY', 'physicalWidth', 'physicalHeight', 'width', 'height', 'scale']);
  });

  it('treats an unusable scale factor as 1', () => {
    expect(buildOverlayScreens([monitor('X', 0, 0, 800, 600, 0)])[0]).toMatchObject({ scale: 1, width: 800 });
  });

  it('finds the primary display by position and size, else takes the first', () => {
    const screens = buildOverlayScreens([monitor('A', 0, 0, 1920, 1080), monitor('B', 1920, 0, 1280, 1024)]);
    expect(primaryScreen(screens, monitor('B', 1920, 0, 1280, 1024))?.displayId).toBe('B');
    expect(primaryScreen(screens, monitor('B', 1920, 0, 1280, 1000))?.displayId).toBe('A');
    expect(primaryScreen(screens, null)?.displayId).toBe('A');
  });

  it.each([
    ['scale 1', screen(), { x: 750, y: 60, width: 420, height: 148 }],
    ['scale 1.5, odd width, left of the origin', screen({ physicalX: -2881, physicalWidth: 2881, scale: 1.5 }), { x: -2881 + 1125.5, y: 90, width: 630, height: 222 }],
    ['a display narrower than the toolbar', screen({ physicalWidth: 400 }), { x: 0, y: 60, width: 420, height: 148 }],
  ])('places the toolbar on the primary display: %s', (_name, s, expected) => {
    const bounds = toolbarBounds(s);
    expect(bounds).toEqual({ ...expected, x: roundScreen(expected.x) });
    expect(Number.isInteger(bounds.x)).toBe(true);
  });
});

describe('overlay drawing', () => {
  it.each([
    ['below the cut-out', { x: 100, y: 100, width: 200, height: 100 }, 1000, 800, { left: 100, top: 208, width: 420 }],
    ['above it when there is no room below', { x: 100, y: 700, width: 200, height: 80 }, 1000, 800, { left: 100, top: 660, width: 420 }],
    ['kept inside on the right', { x: 900, y: 100, width: 50, height: 50 }, 1000, 800, { left: 572, top: 158, width: 420 }],
    ['narrow windows', { x: 0, y: 0, width: 300, height: 295 }, 300, 300, { left: 8, top: 8, width: 284 }],
  ])('places the action bar %s', (_name, rect, w, h, expected) => {
    expect(actionBarPlacement(rect, w, h)).toEqual(expected);
  });

  it('labels the size in physical pixels and keeps the label on screen', () => {
    expect(sizeLabel({ x: 0, y: 0, width: 100.3, height: 33 }, 1.5)).toBe('150 × 50 像素');
    expect(sizeLabelTop({ x: 0, y: 37, width: 10, height: 10 })).toBe(3);
    expect(sizeLabelTop({ x: 0, y: 36, width: 10, height: 10 })).toBe(56);
  });
});
