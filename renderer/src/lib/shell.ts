import type { LanternquillBridge } from '../../../src/shell/bridge';

/**
 * The object the desktop shell installs in every page. Only coreBridge and the helpers it
 * is built from reach it, and always through here, so a page opened outside the
 * application fails with a readable text instead of a TypeError.
 */
export function shell(): LanternquillBridge {
  const bridge = typeof window === 'undefined' ? undefined : window.lanternquill;
  if (!bridge) throw new Error('本机桥接不可用：请在 Lanternquill 应用内打开此页面');
  return bridge;
}
