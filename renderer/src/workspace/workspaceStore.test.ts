import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetWorkspace } from '../test/reset';
import { useWorkspace, withBusyAction, workspace } from './workspaceStore';

describe('workspace state', () => {
  beforeEach(() => resetWorkspace());

  it('wakes nobody when a patch changes nothing', () => {
    const seen = vi.fn();
    const unsubscribe = useWorkspace.subscribe(seen);
    workspace().patch({ region: { x: 100, y: 100, width: 800, height: 600 }, page: 'capture', banner: '' });
    expect(seen).not.toHaveBeenCalled();
    workspace().patch({ page: 'result', banner: '' });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(workspace().page).toBe('result');
    unsubscribe();
  });

  it('runs one busy action at a time and clears the marker however it ends', async () => {
    let release!: () => void;
    const first = withBusyAction('ping', () => new Promise<void>((resolve) => (release = resolve)));
    expect(workspace().busyAction).toBe('ping');

    const second = vi.fn(async () => undefined);
    await expect(withBusyAction('diagnostics', second)).resolves.toBe(false);
    expect(second).not.toHaveBeenCalled();

    release();
    await expect(first).resolves.toBe(true);
    expect(workspace().busyAction).toBeNull();

    await expect(withBusyAction('preset', () => Promise.reject(new Error('模板名称不能为空')))).rejects.toThrow('模板名称不能为空');
    expect(workspace().busyAction).toBeNull();
  });
});
