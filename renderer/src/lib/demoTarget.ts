import type { Region } from './types';

// Placeholder until the demo window exists: opening it fails with a readable text.

/** Opens (or reopens) the demo window and yields its area as the capture region. */
export function openDemoTarget(): Promise<Region> {
  return Promise.reject(new Error('示例窗口尚未实现'));
}
