import { describe, expect, it } from 'vitest';
import { platformLabels, statusLabel } from './labels';

describe('platformLabels', () => {
  it.each(['linux', 'unknown', 'macos', ''])('gives "%s" the generic set', (platform) => {
    expect(platformLabels(platform)).toEqual({
      statusText: '本地 OCR',
      capturePermission: '屏幕采集',
      inputPermission: '输入控制',
      captureAction: '检查屏幕采集',
      inputAction: '检查输入控制',
      permissionHelp: '请确认本机截图和输入控制能力可用，然后回到 Lanternquill 重新检查。',
    });
  });

  it('gives windows its own status text and help', () => {
    expect(platformLabels('windows').statusText).toBe('本地 Windows OCR');
    expect(platformLabels('windows').permissionHelp).toMatch(/^Windows 本机能力/);
  });
});

describe('statusLabel', () => {
  it.each([
    ['idle', '待开始'],
    ['running', '进行中'],
    ['paused', '已暂停'],
    ['completed', '已完成'],
    ['cancelled', '已停止'],
    ['failed', '失败'],
    ['stalled', 'stalled'],
    ['toString', 'toString'],
  ])('%s → %s', (status, label) => expect(statusLabel(status)).toBe(label));
});
