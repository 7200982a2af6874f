import { afterEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge } from '../test/mockBridge';
import { render } from '../test/render';
import { installFakeWindows, monitor } from '../test/fakeWindows';
import { DemoView } from '../views/DemoView';
import { demoMessages } from './messages';
import { placeDemoWindow } from './placement';

afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
});

describe('demo messages', () => {
  it('has 48 messages, three minutes apart, sender and text cycling together', () => {
    expect(demoMessages).toHaveLength(48);
    expect(demoMessages[0]).toMatchObject({ id: 1, time: '2026年05月30日 10:00', text: '这是一条用于 OCR 采集的演示消息，包含中文和数字 123。' });
    expect(demoMessages[3].time).toBe('2026年05月30日 10:09');
    expect(demoMessages[19].time).toBe('2026年05月30日 10:57');
    expect(demoMessages[20]).toEqual({ ...demoMessages[0], id: 21 });
    expect(demoMessages[4]).toMatchObject({ sender: 'Lanternquill', text: '如果屏幕录制权限开启，这个窗口可以作为端到端测试目标。' });
    expect(demoMessages[47]).toMatchObject({ id: 48, time: '2026年05月30日 10:21', sender: demoMessages[2].sender });
  });

  it('shows the header and every message', async () => {
    const view = await render(<DemoView />);
    expect(view.container.querySelector('header')?.textContent).toBe('Lanternquill 示例对话可滚动的 OCR 测试目标');
    expect(view.container.querySelectorAll('.demo-message')).toHaveLength(48);
    await view.unmount();
  });

  it('opens scrolled to the newest message, so a run upwards reads the whole conversation', async () => {
    // jsdom lays nothing out: the conversation is given a height of its own.
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockReturnValue(4321);
    const view = await render(<DemoView />);
    const scroller = view.container.querySelector('.demo-view') as HTMLElement;
    expect(scroller.scrollTop).toBe(4321);
    expect(scroller.lastElementChild?.lastElementChild?.textContent).toContain(demoMessages[47].text);
    await view.unmount();
  });

  it('goes back to the newest message when the window grows, until someone scrolls', async () => {
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockReturnValue(4321);
    const view = await render(<DemoView />);
    const scroller = view.container.querySelector('.demo-view') as HTMLElement;
    // A growing window makes the browser lower the scroll position on its own.
    scroller.scrollTop = 3000;
    window.dispatchEvent(new Event('resize'));
    expect(scroller.scrollTop).toBe(4321);
    // Once the person scrolls, the view stays where they put it.
    scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -120 }));
    scroller.scrollTop = 2000;
    window.dispatchEvent(new Event('resize'));
    expect(scroller.scrollTop).toBe(2000);
    await view.unmount();
  });
});

describe('placeDemoWindow', () => {
  it.each([
    ['no monitor', null, { x: 80, y: 80 }, { x: 80, y: 80 }],
    ['a monitor at the origin', monitor('DP-1', 0, 0, 1920, 1080), { x: 80, y: 80 }, { x: 80, y: 80 }],
    ['a scaled monitor left of the primary', monitor('DP-2', -2880, 0, 2880, 1620, 1.5), { x: -2760, y: 120 }, { x: -1840, y: 80 }],
  ])('%s', (_name, m, physical, logical) => {
    const place = placeDemoWindow(m);
    expect(place.physical).toEqual(physical);
    expect(place.logical).toEqual({ ...logical, width: 520, height: 700 });
  });
});

describe('openDemoTarget', () => {
  function setUp() {
    const mock = installMockBridge();
    const shell = installFakeWindows(mock, [monitor('DP-1', 0, 0, 1920, 1080)]);
    // The content area sits inside a frame: 1 px border, 30 px title bar.
    vi.mocked(shell.api.innerPosition).mockImplementation(async (label) => {
      const p = shell.windows.get(label)?.position ?? { x: 0, y: 0 };
      return { x: p.x + 1, y: p.y + 30 };
    });
    vi.mocked(shell.api.innerSize).mockImplementation(async () => ({ width: 520, height: 700 }));
    return { mock, shell };
  }

  async function load() {
    vi.resetModules();
    return import('./demoTarget');
  }

  it('opens the demo window and yields its content area in physical pixels', async () => {
    const { shell } = setUp();
    const { openDemoTarget } = await load();
    await expect(openDemoTarget()).resolves.toEqual({ x: 81, y: 110, width: 520, height: 700, displayId: 'DP-1' });
    expect(shell.windows.get('demo')?.options).toEqual({
      url: 'index.html?view=demo',
      title: 'Lanternquill 示例窗口',
      x: 80,
      y: 80,
      width: 520,
      height: 700,
      resizable: true,
      alwaysOnTop: false,
    });
    expect(shell.windows.get('demo')).toMatchObject({ position: { x: 80, y: 80 }, focused: true });
  });

  it('closes an open demo window and waits until it is gone before making the new one', async () => {
    const { shell } = setUp();
    const { openDemoTarget } = await load();
    await openDemoTarget();
    // The shell takes a moment to destroy the old window.
    vi.mocked(shell.api.close).mockImplementationOnce(async (label) => {
      shell.calls.push(`close ${label}`);
      setTimeout(() => {
        shell.calls.push(`destroyed ${label}`);
        shell.windows.delete(label);
        shell.notify('destroyed', label);
      }, 30);
    });
    await openDemoTarget();
    expect(shell.calls.filter((c) => /^(create|close|destroyed) demo$/.test(c))).toEqual([
      'create demo',
      'close demo',
      'destroyed demo',
      'create demo',
    ]);
    expect(shell.api.create).toHaveBeenCalledTimes(2);
    expect([...shell.windows.keys()].filter((l) => l === 'demo')).toHaveLength(1);
  });

  it.each([
    ['a refused create', 'reject' as const, 'cannot create demo'],
    ['no report within 15 s', 'hang' as const, '示例窗口启动超时'],
  ])('fails on %s', async (_name, behaviour, text) => {
    vi.useFakeTimers();
    const { shell } = setUp();
    shell.setOnCreate(() => behaviour);
    const { openDemoTarget } = await load();
    const failed = expect(openDemoTarget()).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(15000);
    await failed;
  });

  it('fails when the old window cannot be closed', async () => {
    const { shell } = setUp();
    const { openDemoTarget } = await load();
    await openDemoTarget();
    vi.mocked(shell.api.close).mockRejectedValueOnce('close refused');
    await expect(openDemoTarget()).rejects.toBe('close refused');
  });
});
