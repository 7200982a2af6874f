import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { installMockBridge, removeMockBridge } from '../test/mockBridge';
import { render, settle } from '../test/render';
import { OverlaySurface } from '../views/OverlayView';
import { RegionToolbarView } from '../views/RegionToolbarView';
import type { OverlayScreen } from './geometry';

const screen: OverlayScreen = {
  index: 1,
  displayId: 'HDMI-1',
  physicalX: 1920,
  physicalY: 0,
  physicalWidth: 1200,
  physicalHeight: 900,
  width: 800,
  height: 600,
  scale: 1.5,
};
const channel = 'region-selection:s1';

function sent(mock: ReturnType<typeof installMockBridge>) {
  return mock.bridge.emit.mock.calls.filter(([event]) => event === channel).map(([, message]) => message);
}

async function pointer(target: Element, type: string, x: number, y: number, button = 0) {
  await act(async () => {
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, button, clientX: x, clientY: y, pointerId: 1 }));
  });
}

async function drag(target: Element, from: [number, number], to: [number, number]) {
  await pointer(target, 'pointerdown', ...from);
  await pointer(target, 'pointermove', ...to);
  await pointer(target, 'pointerup', ...to);
}

async function key(init: KeyboardEventInit) {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
}

async function mountOverlay() {
  const mock = installMockBridge();
  const view = await render(<OverlaySurface session="s1" screen={screen} />);
  await settle();
  const surface = view.container.querySelector('[data-testid="overlay-surface"]')!;
  const button = (text: string) =>
    [...view.container.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  return { mock, view, surface, button };
}

afterEach(() => removeMockBridge());

describe('OverlayView', () => {
  it('marks the page transparent while mounted and dims the window without a rectangle', async () => {
    const { view, surface } = await mountOverlay();
    expect(document.documentElement.classList.contains('is-overlay-view')).toBe(true);
    expect(document.body.classList.contains('is-overlay-view')).toBe(true);
    expect(surface.classList.contains('is-dimmed')).toBe(true);
    expect(surface.textContent).toContain('拖拽框选 · Enter 确认 · 切换应用可继续准备 · Esc 取消');
    await view.unmount();
    expect(document.documentElement.classList.contains('is-overlay-view')).toBe(false);
  });

  it('sends a dragged rectangle, clamped to the display, with its size in physical pixels', async () => {
    const { mock, view, surface, button } = await mountOverlay();
    await drag(surface, [700, 500], [900, 650]);
    expect(sent(mock)).toEqual([{ action: 'select', index: 1, x: 700, y: 500, width: 100, height: 100 }]);
    const cutout = view.container.querySelector<HTMLElement>('[data-testid="overlay-cutout"]')!;
    expect([cutout.style.left, cutout.style.top, cutout.style.width, cutout.style.height]).toEqual(['700px', '500px', '100px', '100px']);
    expect(view.container.textContent).toContain('150 × 150 像素');
    expect(surface.classList.contains('is-dimmed')).toBe(false);
    expect(button('确认')?.disabled).toBe(false);
    await view.unmount();
  });

  it.each([
    ['7 px wide', [100, 100], [107, 200]],
    ['7 px high', [100, 100], [200, 93]],
  ] as const)('sends "clear" for a drag %s and shows no action bar', async (_name, from, to) => {
    const { mock, view, surface, button } = await mountOverlay();
    await drag(surface, [...from], [...to]);
    expect(sent(mock)).toEqual([{ action: 'clear', index: 1 }]);
    expect(button('确认')).toBeUndefined();
    await key({ key: 'Enter' });
    expect(sent(mock)).toEqual([{ action: 'clear', index: 1 }, { action: 'confirm', index: 1 }]);
    await view.unmount();
  });

  it('starts no drag with another button and cancels on a right click', async () => {
    const { mock, view, surface } = await mountOverlay();
    await pointer(surface, 'pointerdown', 10, 10, 2);
    await pointer(surface, 'pointerup', 300, 300, 2);
    await act(async () => {
      surface.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    });
    expect(sent(mock)).toEqual([{ action: 'cancel', index: 1 }]);
    await view.unmount();
  });

  it('confirms with Enter, cancels with Escape and nudges with the arrow keys', async () => {
    const { mock, view, surface } = await mountOverlay();
    await key({ key: 'ArrowLeft' }); // no rectangle yet: nothing
    await drag(surface, [10, 10], [60, 40]);
    await key({ key: 'ArrowLeft', shiftKey: true });
    await key({ key: 'ArrowRight', ctrlKey: true });
    await key({ key: 'Enter' });
    await key({ key: 'Escape' });
    expect(sent(mock)).toEqual([
      { action: 'select', index: 1, x: 10, y: 10, width: 50, height: 30 },
      { action: 'select', index: 1, x: 0, y: 10, width: 50, height: 30 },
      { action: 'select', index: 1, x: 0, y: 10, width: 52, height: 30 },
      { action: 'confirm', index: 1 },
      { action: 'cancel', index: 1 },
    ]);
    await view.unmount();
  });

  it('drops its rectangle when another display becomes the active selection, and a drag when it loses the focus', async () => {
    const { mock, view, surface } = await mountOverlay();
    await drag(surface, [10, 10], [60, 40]);
    await act(async () => mock.fire('region-selection:active', { index: 1 }));
    expect(view.container.querySelector('[data-testid="overlay-cutout"]')).not.toBeNull();
    await act(async () => mock.fire('region-selection:active', { index: 0 }));
    expect(view.container.querySelector('[data-testid="overlay-cutout"]')).toBeNull();

    await pointer(surface, 'pointerdown', 100, 100);
    await pointer(surface, 'pointermove', 200, 200);
    await act(async () => {
      window.dispatchEvent(new Event('blur'));
    });
    await pointer(surface, 'pointerup', 200, 200);
    expect(sent(mock)).toHaveLength(1);
    await view.unmount();
  });

  it('acts from the action bar without starting a drag', async () => {
    const { mock, view, surface, button } = await mountOverlay();
    await drag(surface, [10, 10], [60, 40]);
    await pointer(button('操作应用')!, 'pointerdown', 20, 60);
    await act(async () => button('操作应用')!.click());
    await act(async () => button('确认')!.click());
    await act(async () => button('重选')!.click());
    expect(sent(mock).slice(1)).toEqual([
      { action: 'prepare', index: 1 },
      { action: 'confirm', index: 1 },
      { action: 'clear', index: 1 },
    ]);
    expect(view.container.querySelector('[data-testid="overlay-cutout"]')).toBeNull();
    await view.unmount();
  });
});

describe('RegionToolbarView', () => {
  it('begins, cancels, and cancels on Escape', async () => {
    const mock = installMockBridge();
    window.history.replaceState(null, '', '/index.html?view=region-toolbar&session=s1');
    const view = await render(<RegionToolbarView />);
    const [begin, cancel] = [...view.container.querySelectorAll('button')];
    expect([begin.textContent, cancel.textContent]).toEqual(['开始框选', '取消']);
    expect(view.container.textContent).toContain('先切换到微信，打开需要采集的聊天，再开始框选。');
    await act(async () => begin.click());
    await act(async () => cancel.click());
    await key({ key: 'Escape' });
    expect(sent(mock)).toEqual([{ action: 'begin' }, { action: 'cancel' }, { action: 'cancel' }]);
    expect(view.container.querySelector('[role="alert"]')).toBeNull();
    await view.unmount();
  });

  it('shows its alert when a send fails', async () => {
    const mock = installMockBridge();
    mock.bridge.emit.mockRejectedValue('refused');
    window.history.replaceState(null, '', '/index.html?view=region-toolbar&session=s1');
    const view = await render(<RegionToolbarView />);
    await act(async () => view.container.querySelector('button')!.click());
    await settle();
    expect(view.container.querySelector('[role="alert"]')?.textContent).toBe('操作失败，请关闭此窗口后重试。');
    await view.unmount();
  });
});
