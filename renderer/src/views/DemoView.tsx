import { useLayoutEffect, useRef } from 'react';
import { demoMessages } from '../demo/messages';
import '../demo/demo.css';

/**
 * Opens the conversation at its newest message, the last one, as a chat shows it, so a run
 * in the default direction ("up") reads all of it back to the first. Until someone scrolls,
 * the view stays there when its size or its content's changes (the window placed, the web
 * fonts in).
 */
function useOpensAtNewest() {
  const view = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = view.current;
    if (!element) return;
    let pinned = 0;
    const toNewest = () => {
      element.scrollTop = element.scrollHeight;
      pinned = element.scrollTop;
    };
    toNewest();
    if (typeof ResizeObserver === 'undefined') return;
    const follow = new ResizeObserver(() => {
      if (element.scrollTop === pinned) toNewest();
    });
    follow.observe(element);
    for (const child of element.children) follow.observe(child);
    return () => follow.disconnect();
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
