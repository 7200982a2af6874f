// The demo window's sample conversation as a capture's TXT output should hold it, and
// the checks of one output against it.
//
// The conversation repeats itself: message i has the time 10:(3i mod 60), sender
// i mod 5 and text i mod 5, so it holds 20 distinct times, 5 senders and 5 texts. A run
// drops every row it has seen before, so a complete capture holds each distinct time
// and text exactly once, and reading the output from the top they follow the
// conversation: each the next one of its cycle (10:57 is followed by 10:00).

export const demoTexts = [
  '这是一条用于 OCR 采集的演示消息，包含中文和数字 123。',
  '请在 18:00 前确认本周摘要。',
  '滚动导出应该能去重相邻帧里的重复文本。',
  'Apple Vision OCR 会在本机完成文字识别。',
  '如果屏幕录制权限开启，这个窗口可以作为端到端测试目标。',
];
export const demoTimes = Array.from({ length: 20 }, (_, k) => `2026年05月30日 10:${String(3 * k).padStart(2, '0')}`);

/** Texts of the application's own pages: none may be in a capture of the demo. */
const ownPageTexts = ['完成的采集会保存在这里', '采集记录', '新建采集', '工作台', '本地文字采集', '开始一次新采集'];

/** The texts of the application's own pages that `text` holds (white space ignored); none in a good capture. */
export const ownPageTextsIn = (text) => ownPageTexts.filter((t) => text.replace(/\s+/g, '').includes(t));

const squeeze = (s) => [...s.replace(/\s+/g, '')];

function editDistance(a, b) {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    for (let j = 1; j <= b.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[b.length];
}

/** Character error rate of a recognised line against the expected text (white space ignored). */
export function cer(line, expected) {
  const e = squeeze(expected);
  return editDistance(squeeze(line), e) / e.length;
}

/**
 * Every line of `text` that reads as one of `expected` within `maxCer`, in output order:
 * { index, line, cer }. A line matches the closest expected entry only, and none when
 * two entries are equally close (a misread digit of a time can make it either).
 */
export function matches(text, expected, maxCer) {
  const out = [];
  for (const line of text.split('\n').filter((l) => l.trim())) {
    let best = { index: -1, cer: Infinity };
    let tied = false;
    expected.forEach((e, index) => {
      const c = cer(line, e);
      if (c < best.cer) {
        best = { index, cer: c };
        tied = false;
      } else if (c === best.cer) {
        tied = true;
      }
    });
    if (best.cer <= maxCer && !tied) out.push({ ...best, line });
  }
  return out;
}

/**
 * What is wrong with the lines of `found` (from `matches`) as a complete reading of a
 * cycle of `count` entries: entries missing or there twice, and places where the next
 * one is not the successor of the one before. Empty when nothing is wrong.
 */
export function cycleFaults(found, count, name) {
  const faults = [];
  const seen = new Map();
  for (const f of found) seen.set(f.index, (seen.get(f.index) ?? 0) + 1);
  for (let k = 0; k < count; k++) {
    const n = seen.get(k) ?? 0;
    if (n !== 1) faults.push(`${name(k)} found ${n} times`);
  }
  for (let i = 1; i < found.length; i++) {
    if (found[i].index !== (found[i - 1].index + 1) % count) {
      faults.push(`${name(found[i].index)} follows ${name(found[i - 1].index)}`);
    }
  }
  return faults;
}
