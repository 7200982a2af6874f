import { afterEach, describe, expect, it, vi } from 'vitest';
import { installMockBridge, removeMockBridge } from '../test/mockBridge';

async function load() {
  vi.resetModules();
  return import('./captureShortcut');
}

afterEach(() => removeMockBridge());

const refusal = 'Escape 是区域选择的取消键，不能设为框选快捷键';

describe('normalizeCaptureShortcut', () => {
  it.each([
    ['CommandOrControl+Shift+X', 'CommandOrControl+Shift+X'],
    ['  Alt+Q\t', 'Alt+Q'],
    ['', 'CommandOrControl+Shift+A'],
    [' \n ', 'CommandOrControl+Shift+A'],
    ['Shift+Escape', 'Shift+Escape'],
    ['ctrl+esc', 'ctrl+esc'],
    ['Escape', refusal],
    ['esc', refusal],
    [' ESC ', refusal],
    ['eScApE', refusal],
  ])('"%s" gives "%s"', async (text, expected) => {
    const { normalizeCaptureShortcut } = await load();
    if (expected === refusal) expect(() => normalizeCaptureShortcut(text)).toThrow(refusal);
    else expect(normalizeCaptureShortcut(text)).toBe(expected);
  });
});

describe('registerCaptureShortcut', () => {
  it('refuses Escape before anything changes', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, registeredCaptureShortcut } = await load();
    await registerCaptureShortcut('Alt+1');
    await expect(registerCaptureShortcut('Esc')).rejects.toThrow(refusal);
    expect(registeredCaptureShortcut()).toBe('Alt+1');
    expect([...mock.shortcuts.keys()]).toEqual(['Alt+1']);
  });

  it('keeps to one shortcut when registrations overlap', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, registeredCaptureShortcut } = await load();
    await Promise.all([registerCaptureShortcut('Alt+1'), registerCaptureShortcut('Alt+2'), registerCaptureShortcut('Alt+3')]);
    expect([...mock.shortcuts.keys()]).toEqual(['Alt+3']);
    expect(registeredCaptureShortcut()).toBe('Alt+3');
  });

  it('tries a refused shortcut again on the next registration', async () => {
    const mock = installMockBridge();
    const { registerCaptureShortcut, registeredCaptureShortcut } = await load();
    mock.bridge.shortcut.register.mockRejectedValueOnce('the shortcut Alt+1 is already taken by another program');
    await expect(registerCaptureShortcut('Alt+1')).rejects.toBe('the shortcut Alt+1 is already taken by another program');
    expect(registeredCaptureShortcut()).toBeNull();
    await registerCaptureShortcut('Alt+1');
    expect(registeredCaptureShortcut()).toBe('Alt+1');
    expect(mock.bridge.shortcut.register).toHaveBeenCalledTimes(2);
  });
});
