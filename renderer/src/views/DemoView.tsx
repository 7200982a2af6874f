import { useLayoutEffect, useRef } from 'react';
import { demoMessages } from '../demo/messages';
import '../demo/demo.css';

/**
 * Opens the conversation at its newest message, the last one, as a chat shows it, so a run
 * in the default direction ("up") reads all of it back to the first. Until someone scrolls
 * (wheel, pointer or key), the view stays there whenever its size or its content's changes
 * (the window placed and resized, the web fonts in). The browser's own adjustments of the
 * scroll position while the window grows do not count as someone scrolling.
 */
function useOpensAtNewest() {
  const view = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = view.current;
    if (!element) return;
    let following = true;
    const toNewest = () => {
      if (following) element.scrollTop = element.scrollHeight;
    };
    const stop = () => {
      following = false;
    };
    const interactions = ['wheel', 'pointerdown', 'keydown', 'touchstart'] as const;
    for (const name of interactions) element.addEventListener(name, stop, { passive: true });
    window.addEventListener('resize', toNewest);
    toNewest();
    void document.fonts?.ready.then(toNewest);
    const follow = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(toNewest);
    if (follow) {
      follow.observe(element);
      for (const child of element.children) follow.observe(child);
    }
    return () => {
      follow?.disconnect();
      window.removeEventListener('resize', toNewest);
      for (const name of interactions) element.removeEventListener(name, stop);
    };
  }, []);
  return view;
}

/** The page of the demo window: a long conversation that scrolls, as a known capture target. */
export function DemoView() {
  const view = useOpensAtNewest();
  return (
    <div className="demo-view scroll-area" ref={view}>
      <header className="demo-view__header">
        <strong className="demo-view__title">Lanternquill 示例对话</strong>
        <span className="demo-view__subtitle">可滚动的 OCR 测试目标</span>
      </header>
      <ol className="demo-view__list">
        {demoMessages.map((message) => (
          <li key={message.id} className="demo-message">
            <time className="demo-message__time">{message.time}</time>
            <h3 className="demo-message__sender">{message.sender}</h3>
            <p className="demo-message__text">{message.text}</p>
          </li>
        ))}
      </ol>
    </div>
  );
}
