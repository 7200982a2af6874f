import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Task } from '../lib/types';
import { installMockBridge, removeMockBridge, task } from '../test/mockBridge';
import { deferred } from '../test/deferred';
import '../test/render';

let root: Root;
let container: HTMLElement;

async function show(shown: Task | null, reload = vi.fn(async () => undefined)) {
  const { ResultPage } = await import('../pages/ResultPage');
  await act(async () => root.render(<ResultPage key={shown?.id ?? 'none'} task={shown} reload={reload} />));
  return reload;
}

const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});
const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;
const button = (label: string) =>
  [...container.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label) as HTMLButtonElement;
const click = (label: string) => act(async () => button(label).click());

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  removeMockBridge();
});

describe('ResultPage', () => {
  it('explains the application when there is no task', async () => {
    installMockBridge({});
    await show(null);
    expect(text('.result-empty__title')).toBe('让长内容，成为可用的文本。');
    expect(container.querySelector('.result-empty__text')?.innerHTML).toBe('选择聊天或网页的可滚动区域。采集结束后，<br>在这里查看结果，复制或导出到本机。');
    expect([...container.querySelectorAll('.result-empty__format')].map((e) => e.textContent)).toEqual(['TXT', 'Markdown', 'JSON']);
  });

  it('shows the header, the failure of the run and the text read from its output', async () => {
    const read = deferred<unknown>();
    const mock = installMockBridge({ read_task_output: () => read.promise });
    await show(task(3, { lineCount: 12, status: 'failed', errorMessage: 'X11 截图失败：BadMatch' }));
    expect(text('.page-title')).toBe('未命名采集');
    expect(text('.result-page__meta')).toMatch(/^12 行文本 · \S/);
    expect(text('.result-page__error')).toBe('X11 截图失败：BadMatch');
    expect(text('[aria-label="识别文本预览"]')).toBe('正在读取本机文件…');
    expect(mock.bridge.invoke).toHaveBeenCalledWith('read_task_output', { taskId: 3 });
    read.resolve({ path: '/x.txt', text: '第一行\n第二行\n' });
    await settle();
    expect(text('.result-document__text')).toBe('第一行\n第二行\n');
    expect(text('.result-page__footer')).toContain('文件保存在本机请校对 OCR 识别结果');
  });

  it('says so when the run recognised no text', async () => {
    installMockBridge({ read_task_output: { path: '/x.txt', text: '' } });
    await show(task(3, { appLabel: '飞书对话' }));
    await settle();
    expect(text('.page-title')).toBe('飞书对话');
    expect(text('[aria-label="识别文本预览"]')).toBe('本次采集没有识别到文本。请检查区域与识别语言后重试。');
  });

  it('does not blame the region or the language when the run failed for its own reason', async () => {
    installMockBridge({ read_task_output: { path: '/x.txt', text: '' } });
    const error = '无法写入输出文件 /d/exports/a.txt：没有权限。请检查这个位置的读写权限后重试。';
    await show(task(3, { status: 'failed', errorMessage: error }));
    await settle();
    expect(text('.result-page__error')).toBe(error);
    expect(text('[aria-label="识别文本预览"]')).toBe('采集在识别到文本之前失败了，原因见上方的错误信息。');
  });

  it('shows a failed read with "重试", which reads again', async () => {
    let calls = 0;
    installMockBridge({
      read_task_output: () => (++calls === 1 ? Promise.reject('任务输出文件不存在：/x.txt') : { path: '/x.txt', text: 'ok' }),
    });
    await show(task(3));
    await settle();
    expect(text('.result-document__failure p')).toBe('无法读取结果：任务输出文件不存在：/x.txt');
    expect(button('复制全文').disabled).toBe(false);
    await click('重试');
    await settle();
    expect(text('.result-document__text')).toBe('ok');
    expect(calls).toBe(2);
  });

  it('lets only the newest read land when the task changes under a pending read', async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    const reads = [first, second];
    installMockBridge({ read_task_output: () => reads.shift()!.promise });
    const running = task(3, { status: 'running' });
    const { ResultPage } = await import('../pages/ResultPage');
    await act(async () => root.render(<ResultPage key={3} task={running} />));
    await act(async () => root.render(<ResultPage key={3} task={{ ...running, status: 'completed' }} />));
    second.resolve({ path: '/x.txt', text: 'all rows' });
    await settle();
    first.resolve({ path: '/x.txt', text: 'first rows' });
    await settle();
    expect(text('.result-document__text')).toBe('all rows');
  });

  it.each([
    ['复制全文', { read_task_output: { path: '/x.txt', text: '一二三\n' } }, '已复制 4 个字符'],
    ['打开输出文件', {}, '已在默认应用中打开文件'],
    ['导出文件', { re_export_task: { lineCount: 12, outputPath: '/data/exports/export_3.md' } }, '已导出 12 行：/data/exports/export_3.md'],
    ['导出文件', { re_export_task: () => Promise.reject('写入 Markdown 失败：disk full') }, '操作失败：写入 Markdown 失败：disk full'],
    ['复制全文', { read_task_output: () => Promise.reject('任务输出文件不存在：/x.txt') }, '操作失败：任务输出文件不存在：/x.txt'],
  ])('"%s" leaves its notice', async (label, commands, notice) => {
    const mock = installMockBridge({ read_task_output: { path: '/x.txt', text: 'preview' }, get_task: task(3), ...commands });
    const reload = await show(task(3));
    await settle();
    await click(label);
    await settle();
    expect(text('.result-page__notice')).toBe(notice);
    expect(button(label).disabled).toBe(false);
    if (label === '导出文件') {
      expect(mock.bridge.invoke).toHaveBeenCalledWith('re_export_task', { taskId: 3, format: 'markdown' });
      expect(reload).toHaveBeenCalledTimes(notice.startsWith('已导出') ? 1 : 0);
    }
  });

  it('reports an opener refusal, with a fallback text when it has none', async () => {
    const mock = installMockBridge({ read_task_output: { path: '/x.txt', text: 'preview' }, get_task: task(3) });
    mock.bridge.opener.openPath.mockRejectedValueOnce('no handler for text/plain').mockRejectedValueOnce('');
    await show(task(3));
    await click('打开输出文件');
    await settle();
    expect(text('.result-page__notice')).toBe('操作失败：no handler for text/plain');
    await click('打开输出文件');
    await settle();
    expect(text('.result-page__notice')).toBe('操作失败：无法打开文件');
  });

  it('runs one action at a time and disables the others meanwhile', async () => {
    const exported = deferred<unknown>();
    const mock = installMockBridge({ read_task_output: { path: '/x.txt', text: 'preview' }, re_export_task: () => exported.promise });
    await show(task(3));
    await settle();
    await click('导出文件');
    expect(button('导出文件').getAttribute('aria-busy')).toBe('true');
    expect(button('复制全文').disabled).toBe(true);
    expect(button('打开输出文件').disabled).toBe(true);
    expect((container.querySelector('[aria-label="导出格式"]') as HTMLButtonElement).disabled).toBe(true);
    exported.resolve({ lineCount: 1, outputPath: '/o.md' });
    await settle();
    expect(button('复制全文').disabled).toBe(false);
    expect(mock.bridge.invoke.mock.calls.filter((c) => c[0] === 're_export_task')).toHaveLength(1);
  });

  it('starts clean on another task while an export of the previous one runs', async () => {
    const exported = deferred<unknown>();
    installMockBridge({
      read_task_output: (args: Record<string, unknown> | undefined) => ({ path: '/x.txt', text: `text of ${args?.taskId}` }),
      re_export_task: () => exported.promise,
    });
    await show(task(3));
    await settle();
    await click('导出文件');
    await show(task(4));
    exported.resolve({ lineCount: 1, outputPath: '/o.md' });
    await settle();
    expect(text('.result-document__text')).toBe('text of 4');
    expect(container.querySelector('.result-page__notice')).toBeNull();
    expect(button('导出文件').disabled).toBe(false);
  });
});
