export interface DemoMessage {
  id: number;
  time: string;
  sender: string;
  text: string;
}

const senders = ['林晓', '陈默', '周宁', '许安然', 'Lanternquill'];

const texts = [
  '这是一条用于 OCR 采集的演示消息，包含中文和数字 123。',
  '请在 18:00 前确认本周摘要。',
  '滚动导出应该能去重相邻帧里的重复文本。',
  'Apple Vision OCR 会在本机完成文字识别。',
  '如果屏幕录制权限开启，这个窗口可以作为端到端测试目标。',
];

/** The sample conversation of the demo window: 48 messages, three minutes apart within one hour. */
export const demoMessages: readonly DemoMessage[] = Array.from({ length: 48 }, (_, i) => ({
  id: i + 1,
  time: `2026年05月30日 10:${String((3 * i) % 60).padStart(2, '0')}`,
  sender: senders[i % 5],
  text: texts[i % 5],
}));
