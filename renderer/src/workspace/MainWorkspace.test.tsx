import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { logTexts } from '../test/log';
import { installMockBridge, removeMockBridge, task, workspaceCommands } from '../test/mockBridge';
import { render, settle } from '../test/render';

async function mount(commands: Record<string, unknown>) {
  vi.resetModules();
  const mock = installMockBridge(commands);
  const { MainWorkspace } = await import('./MainWorkspace');
  const { useWorkspace } = await import('./workspaceStore');
  const { useAppStore } = await import('../store/appStore');
  const view = await render(<MainWorkspace />);
  await settle();
  return { mock, view, useWorkspace, useAppStore };
}

const byLabel = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLElement | null;
const buttonByText = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.includes(text)) as HTMLButtonElement | undefined;

afterEach(() => {
  removeMockBridge();
  document.body.innerHTML = '';
});

describe('MainWorkspace frame', () => {
  it('shows an empty history and the generic status text on linux', async () => {
    const { view } = await mount(workspaceCommands());
    expect(byLabel('任务导航')?.textContent).toContain('Lanternquill');
    expect(byLabel('任务导航')?.textContent).toContain('本地文字采集 · 1.1.0');
    expect(byLabel('历史记录')?.textContent).toBe('完成的采集会保存在这里');
    expect(document.querySelector('.history-label .badge')?.textContent).toBe('0');
    expect(document.querySelector('.topbar')?.textContent).toBe('工作台 / 新建采集本地 OCR');
    expect(document.querySelector('.banner')).toBeNull();
    expect(buttonByText('新建采集')?.getAttribute('aria-current')).toBe('page');
    await view.unmount();
  });

  it('lists the tasks and opens one on the result page', async () => {
    const { view, useWorkspace } = await mount({
      ...workspaceCommands(),
      list_tasks: [task(2, { appLabel: '飞书对话', status: 'failed', lineCount: 7 }), task(1)],
    });
    const entries = [...byLabel('历史记录')!.querySelectorAll('button')];
    expect(entries.map((b) => b.querySelector('.history__title')?.textContent)).toEqual(['飞书对话', '未命名采集']);
    expect(entries[0].querySelector('.history__meta')?.textContent).toMatch(/ · 7 行 · 失败$/);

    await act(async () => entries[1].click());
    expect(useWorkspace.getState()).toMatchObject({ page: 'result', selectedTaskId: 1 });
    expect(entries[1].getAttribute('aria-current')).toBe('true');
    expect(entries[0].getAttribute('aria-current')).toBeNull();
    expect(document.querySelector('.topbar')?.textContent).toContain('工作台 / 采集结果');
    expect(document.querySelector('.result-page')?.getAttribute('data-task-id')).toBe('1');
    await view.unmount();
  });

  it('shows a failed first load in the banner until it is closed', async () => {
    const { view } = await mount({
      ...workspaceCommands(),
      list_tasks: () => {
        throw '数据库打开失败：disk I/O error';
      },
    });
    expect(document.querySelector('.banner__text')?.textContent).toBe('初始化失败：数据库打开失败：disk I/O error');
    expect(byLabel('历史记录')?.textContent).toBe('完成的采集会保存在这里');
    await act(async () => byLabel('关闭提示')!.click());
    expect(document.querySelector('.banner')).toBeNull();
    await view.unmount();
  });

  it.each(['list_tasks', 'check_permissions'])(
    'answers the capture shortcut and the tray item after %s failed at start-up',
    async (failing) => {
      const { mock, view, useAppStore } = await mount({
        ...workspaceCommands(),
        [failing]: () => {
          throw `${failing} failed`;
        },
      });
      expect(document.querySelector('.banner__text')?.textContent).toBe(`初始化失败：${failing} failed`);
      // No display here: each request ends in the log, which shows that it was heard.
      const cancelled = () => logTexts(useAppStore.getState().log).filter((line) => line === '区域选择已取消：未找到可用显示器');
      await act(async () => mock.pressShortcut('CommandOrControl+Shift+A'));
      await vi.waitFor(() => expect(cancelled()).toHaveLength(1));
      await act(() => mock.fire('native:select-region', null));
      await vi.waitFor(() => expect(cancelled()).toHaveLength(2));
      await view.unmount();
    },
  );

  it('opens and closes the drawers', async () => {
    const { view, useWorkspace } = await mount(workspaceCommands());
    await act(async () => buttonByText('诊断与权限')!.click());
    expect(document.querySelector('[role="dialog"] .dialog__title')?.textContent).toBe('诊断');
    expect(document.querySelector('[role="dialog"] .diagnostics-drawer')).not.toBeNull();
    await act(async () => (document.querySelector('[role="dialog"] [aria-label="关闭"]') as HTMLElement).click());
    expect(useWorkspace.getState().drawer).toBeNull();

    await act(async () => buttonByText('设置')!.click());
    expect(document.querySelector('[role="dialog"] .dialog__title')?.textContent).toBe('采集设置');
    await act(async () => {
      document.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(useWorkspace.getState().drawer).toBeNull();
    await view.unmount();
  });

  it('says a capture is under way while a run is running', async () => {
    const { mock, view } = await mount(workspaceCommands());
    await act(() => mock.fire('capture:progress', { taskId: 1, frameCount: 0, lineCount: 0, dedupCount: 0, status: 'running', message: null }));
    await settle();
    expect(document.querySelector('.topbar')?.textContent).toContain('采集进行中');
    expect(document.querySelector('.topbar .status-dot--running')).not.toBeNull();
    expect(buttonByText('查看当前采集')).toBeDefined();
    await view.unmount();
  });
});
