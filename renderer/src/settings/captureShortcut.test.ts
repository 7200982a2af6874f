import { afterEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge } from '../test/mockBridge';
import { normalizeCaptureShortcut } from './captureShortcutText';

// Fresh modules per test: the page's session (the shortcut it holds) starts empty.
async function load() {
  vi.resetModules();
  const { registerCaptureShortcut } = await import('./captureShortcut');
  const { pageSession } = await import('../store/pageSession');
  return { registerCaptureShortcut, held: () => pageSession.captureShortcut };
}

afterEach(() => removeMockBridge());

const refusal = 'Escape 是区域选择的取消键，不能设为框选快捷键';

describe('normalizeCaptureShortcut', () => {
  it.each([
    ['CommandOrControl+Shift+X', 'CommandOrControl+Shift+X'],
    ['  Alt+Q\t', 'Alt+Q'],
    ['', 'CommandOrControl+Shift+A'],
    ['   ', 'CommandOrControl+Shift+A'],
    [' \n ', 'CommandOrControl+Shift+A'],
    ['Shift+Escape', 'Shift+Escape'],
    ['ctrl+esc', 'ctrl+esc'],
    ['Escape', refusal],
    ['esc', refusal],
    [' ESC ', refusal],
    ['eScApE', refusal],
  ])('"%s" gives "%s"', (text, expected) => {
    if (expected === refusal) expect(() => normalizeCaptureShortcut(text)).toThrow(refusal);
    else expect(normalizeCaptureShortcut(text)).toBe(expected);
  });
});

describe('registerCaptureShortcut', () => {
  it('refuses Escape before anything changes', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, held } = await load();
    await registerCaptureShortcut('Alt+1');
    await expect(registerCaptureShortcut('Esc')).rejects.toThrow(refusal);
    expect(held()).toBe('Alt+1');
    expect([...mock.shortcuts.keys()]).toEqual(['Alt+1']);
  });

  it('replaces the shortcut it held; a refused one leaves none registered', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, held } = await load();
    await registerCaptureShortcut('Alt+1');
    await registerCaptureShortcut('Alt+2');
    expect([...mock.shortcuts.keys()]).toEqual(['Alt+2']);
    expect(mock.bridge.shortcut.unregister).toHaveBeenCalledWith('Alt+1');

    mock.bridge.shortcut.register.mockRejectedValueOnce('HotKey already registered');
    await expect(registerCaptureShortcut('Alt+3')).rejects.toBe('HotKey already registered');
    expect(mock.shortcuts.size).toBe(0);
    expect(held()).toBeNull();
  });

  it('leaves an unchanged shortcut registered as it is', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut } = await load();
    await registerCaptureShortcut('CommandOrControl+Shift+A');
    await registerCaptureShortcut(' CommandOrControl+Shift+A ');
    expect([...mock.shortcuts.keys()]).toEqual(['CommandOrControl+Shift+A']);
    expect(mock.bridge.shortcut.register).toHaveBeenCalledTimes(1);
    expect(mock.bridge.shortcut.unregister).not.toHaveBeenCalled();
  });

  it('keeps to one shortcut when registrations overlap', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, held } = await load();
    await Promise.all([registerCaptureShortcut('Alt+1'), registerCaptureShortcut('Alt+2'), registerCaptureShortcut('Alt+3')]);
    expect([...mock.shortcuts.keys()]).toEqual(['Alt+3']);
    expect(held()).toBe('Alt+3');
  });

  it('tries a refused shortcut again on the next registration', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, held } = await load();
    mock.bridge.shortcut.register.mockRejectedValueOnce('the shortcut Alt+1 is already taken by another program');
    await expect(registerCaptureShortcut('Alt+1')).rejects.toBe('the shortcut Alt+1 is already taken by another program');
    expect(held()).toBeNull();
    await registerCaptureShortcut('Alt+1');
    expect(held()).toBe('Alt+1');
    expect(mock.bridge.shortcut.register).toHaveBeenCalledTimes(2);
  });

  it('a press asks for a selection and logs one that cannot run', async () => {
    const mock = installMockBridge({ native_backend_ping: { platform: 'linux' } }); // and no display
    const { registerCaptureShortcut } = await load();
    await registerCaptureShortcut('Alt+1');
    const logged = vi.fn();
    await mock.bridge.listen('app:log', logged);
    mock.pressShortcut('Alt+1');
    await vi.waitFor(() => expect(logged).toHaveBeenCalledWith('区域选择已取消：未找到可用显示器'));
  });
});
