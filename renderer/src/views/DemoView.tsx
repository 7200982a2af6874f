import { demoMessages } from '../demo/messages';
import '../demo/demo.css';

/** The page of the demo window: a long conversation that scrolls, as a known capture target. */
export function DemoView() {
  return (
    <div className="demo-view scroll-area">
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
