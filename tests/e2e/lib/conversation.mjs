// The demo window's sample conversation as a capture's TXT output should hold it, and
// the checks of one output against it.
//
// The conversation repeats itself: message i has the time 10:(3i mod 60), sender
// i mod 5 and text i mod 5, so it holds 20 distinct times, 5 senders and 5 texts. A run
// drops only what the previous frame already showed, so a complete capture holds all
// 48 messages, each as its time, its sender and its text on lines of their own, in the
// conversation's order; the window's sticky header may appear once among them.

const demoTexts = [
  '这是一条用于 OCR 采集的演示消息，包含中文和数字 123。',
  '请在 18:00 前确认本周摘要。',
  '滚动导出应该能去重相邻帧里的重复文本。',
  'Apple Vision OCR 会在本机完成文字识别。',
  '如果屏幕录制权限开启，这个窗口可以作为端到端测试目标。',
];
const demoTimes = Array.from({ length: 20 }, (_, k) => `2026年05月30日 10:${String(3 * k).padStart(2, '0')}`);
const demoSenders = ['林晓', '陈默', '周宁', '许安然', 'Lanternquill'];

/** The 48 messages of the demo window (renderer/src/demo/messages.ts), oldest first. */
export const demoMessages = Array.from({ length: 48 }, (_, i) => ({
  time: demoTimes[i % 20],
  sender: demoSenders[i % 5],
  text: demoTexts[i % 5],
}));

/** The sticky header of the demo window, read as one row or as two. */
const isDemoHeader = (line) => /示例对话|可滚动的/.test(line.replace(/\s+/g, ''));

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
 * What is wrong with `text` as the whole demo conversation: read from the top, every
 * message's time, sender and text on lines of their own (times within a character error
 * rate of 0.12, senders 0.34, texts 0.05), all 48 messages once and in order, the
 * header at most once and nothing else. Names the first line that breaks the order, so
 * the list holds at most a few entries; empty when nothing is wrong.
 */
export function conversationFaults(text) {
  const parts = [
    ['time', (m) => m.time, 0.12],
    ['sender', (m) => m.sender, 0.34],
    ['text', (m) => m.text, 0.05],
  ];
  const faults = [];
  let headers = 0;
  let next = 0; // lines of messages read so far: message next / 3, part next % 3
  for (const line of text.split('\n').map((l) => l.trim()).filter(Boolean)) {
    if (isDemoHeader(line)) {
      headers += 1;
      continue;
    }
    const message = demoMessages[Math.floor(next / 3)];
    if (!message) {
      faults.push(`after the last message: "${line}"`);
      break;
    }
    const [name, want, maxCer] = parts[next % 3];
    if (cer(line, want(message)) > maxCer) {
      faults.push(`message ${Math.floor(next / 3) + 1}, its ${name} "${want(message)}": read "${line}"`);
      break;
    }
    next += 1;
  }
  if (faults.length === 0 && next < demoMessages.length * 3) {
    faults.push(`the text ends after ${Math.floor(next / 3)} of ${demoMessages.length} messages`);
  }
  if (headers > 1) faults.push(`the header ${headers} times`);
  return faults;
}

/** The demo conversation as the lines of a TXT output, oldest first. */
const demoLines = demoMessages.flatMap((m) => [
  ['time', m.time, 0.12],
  ['sender', m.sender, 0.34],
  ['text', m.text, 0.05],
]);

/**
 * What is wrong with `text`, the TXT of an "up" run that was cut off before it ended (so
 * before its frames were put back in reading order): every frame's new rows are a run of
 * consecutive lines of the conversation, and each frame's run ends where the run of the
 * frame before it begins, so no line is written twice and none is skipped between two
 * frames. The conversation repeats itself, so equal lines alone are no fault. Empty when
 * nothing is wrong.
 */
export function cutOffUpRunFaults(text) {
  const lines = text.split('\n').map((l) => l.trim()).filter((l) => l && !isDemoHeader(l));
  // The places of the conversation a read line is closest to (a time read right is
  // closest to its own time, even where another time lies within the tolerance), modulo
  // its period: 20 messages, 60 lines, read the same as the 20 before them.
  const period = 60;
  const closest = (line) => {
    let best = new Set();
    let bestCer = Infinity;
    demoLines.forEach(([, want, maxCer], j) => {
      const c = cer(line, want);
      if (c > maxCer || c > bestCer) return;
      if (c < bestCer) best = new Set();
      bestCer = c;
      best.add(j % period);
    });
    return best;
  };
  // Senders and texts repeat every five messages, so where one frame's rows end and the
  // next one's begin is not known from a line alone: follow every way of reading the file
  // at once. A way is the place of the line just read, where its frame's rows began and
  // where the rows of the frame before began (-1 for the first frame).
  let ways = new Map();
  for (const [i, line] of lines.entries()) {
    const places = closest(line);
    const next = new Map();
    const add = (p, start, before) => next.set(`${p},${start},${before}`, [p, start, before]);
    if (i === 0) {
      for (const p of places) add(p, p, -1);
    } else {
      for (const [p, start, before] of ways.values()) {
        const q = (p + 1) % period;
        if (places.has(q)) add(q, start, before); // the same frame goes on
        // A frame of its own begins here, if the one that ends joins the one before it.
        if (before < 0 || q === before) for (const r of places) add(r, r, start);
      }
    }
    if (next.size === 0) return [`the frames' rows do not join at line ${i + 1}, "${line}"`];
    ways = next;
  }
  const joined = [...ways.values()].some(([p, , before]) => before < 0 || (p + 1) % period === before);
  return joined ? [] : ['the last frame\'s rows do not end where those of the frame before begin'];
}
