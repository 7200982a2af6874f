import { afterEach, describe, expect, it } from 'vitest';
import { render } from '../../test/render';
import { Button } from './Button';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('Button', () => {
  it('is disabled, marked busy and shows a spinner while busy', async () => {
    const view = await render(
      <Button busy variant="outline" size="sm">
        复制全文
      </Button>,
    );
    const button = view.container.querySelector('button')!;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.className).toBe('btn btn--outline btn--sm is-busy');
    expect(button.querySelector('.btn__spinner svg')).not.toBeNull();
    expect(button.querySelector('.btn__content')?.textContent).toBe('复制全文');
    await view.unmount();
  });

  it('is a plain primary button by default', async () => {
    const view = await render(<Button>开始采集</Button>);
    const button = view.container.querySelector('button')!;
    expect(button.type).toBe('button');
    expect(button.disabled).toBe(false);
    expect(button.className).toBe('btn btn--default');
    expect(button.hasAttribute('aria-busy')).toBe(false);
    await view.unmount();
  });
});
