import { Clipboard, Download, ExternalLink, FileText, RefreshCw } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button } from '../components/ui/Button';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../components/ui/Select';
import { coreBridge } from '../lib/coreBridge';
import { errorText } from '../lib/errorText';
import { formatDateTime } from '../lib/format';
import type { ExportFormat, Task } from '../lib/types';
import { reloadAfterExport, runResultAction, type ResultActionKind } from '../result/resultActions';
import './pages.css';
import '../result/result.css';

export interface ResultPageProps {
  /** The shown task; none while the history is empty. */
  task: Task | null;
  /** Reloads the workspace after an export. */
  reload?: () => Promise<void>;
}

/** The result page of one task: its text, copy, open and export; built anew for each task. */
export function ResultPage({ task, reload = reloadAfterExport }: ResultPageProps) {
  return task ? <TaskResult task={task} reload={reload} /> : <EmptyResult />;
}

const exportFormats: { value: ExportFormat; label: string }[] = [
  { value: 'txt', label: 'TXT' },
  { value: 'markdown', label: 'Markdown' },
  { value: 'json', label: 'JSON' },
];

function TaskResult({ task, reload }: { task: Task; reload: () => Promise<void> }) {
  const [preview, setPreview] = useState<{ taskId: number; text: string } | null>(null);
  const [readFailure, setReadFailure] = useState('');
  const [notice, setNotice] = useState('');
  const [format, setFormat] = useState<ExportFormat>('markdown');
  const [pending, setPending] = useState<ResultActionKind | null>(null);
  const [loading, setLoading] = useState(false);
  const [retryCount, setRetryCount] = useState(0);

  const { id, status, outputPath } = task;

  // The text is read again whenever the task's status or output changes, and on "重试".
  // Only the newest read lands: an overtaken one is dropped by its clean-up.
  useEffect(() => {
    let current = true;
    setReadFailure('');
    setNotice('');
    setPreview(null);
    setLoading(true);
    coreBridge.readTaskOutput(id).then(
      (output) => {
        if (!current) return;
        setPreview({ taskId: id, text: output.text });
        setReadFailure('');
      },
      (failure) => {
        if (current) setReadFailure(errorText(failure));
      },
    ).finally(() => {
      if (current) setLoading(false);
    });
    return () => {
      current = false;
    };
  }, [id, status, outputPath, retryCount]);

  const act = async (kind: ResultActionKind) => {
    if (pending !== null) return;
    setPending(kind);
    setNotice('');
    try {
      await runResultAction(kind, id, format, setNotice, reload);
    } finally {
      setPending(null);
    }
  };

  const retry = () => {
    setLoading(true);
    setRetryCount((n) => n + 1);
  };

  const busy = pending !== null;

  return (
    <section className="result-page" aria-label="采集结果" data-task-id={task.id}>
      <header className="result-page__header">
        <div className="result-page__heading">
          <div className="page-kicker">采集结果</div>
          <h1 className="page-title">{task.appLabel || '未命名采集'}</h1>
          <div className="result-page__meta">
            {task.lineCount} 行文本 · {formatDateTime(task.createdAt)}
          </div>
        </div>
        <div className="result-page__actions">
          <Button variant="outline" busy={pending === 'copy'} disabled={busy} onClick={() => void act('copy')}>
            <Clipboard />
            复制全文
          </Button>
          <Button
            variant="outline"
            size="icon"
            aria-label="打开输出文件"
            title="打开输出文件"
            busy={pending === 'open'}
            disabled={busy}
            onClick={() => void act('open')}
          >
            <ExternalLink />
          </Button>
        </div>
      </header>

      {task.errorMessage && (
        <p className="result-page__error" role="alert">
          {task.errorMessage}
        </p>
      )}

      <div className="result-document scroll-area scroll-area--focus" tabIndex={0} aria-label="识别文本预览">
        {readFailure !== '' ? (
          <div className="result-document__failure">
            <p role="alert">无法读取结果：{readFailure}</p>
            <Button variant="outline" busy={loading} onClick={retry}>
              <RefreshCw />
              重试
            </Button>
          </div>
        ) : preview !== null && preview.taskId === task.id ? (
          preview.text === '' ? (
            task.status === 'failed' ? (
              // The run failed for its own reason, shown above; the region and the language are not to blame.
              <p className="result-document__empty">采集在识别到文本之前失败了，原因见上方的错误信息。</p>
            ) : (
              <p className="result-document__empty">本次采集没有识别到文本。请检查区域与识别语言后重试。</p>
            )
          ) : (
            <pre className="result-document__text">{preview.text}</pre>
          )
        ) : (
          <p className="result-document__loading" role="status">
            正在读取本机文件…
          </p>
        )}
      </div>

      <footer className="result-page__footer">
        <div className="result-page__where">
          <FileText aria-hidden="true" />
          <div>
            <div>文件保存在本机</div>
            <div className="result-page__hint">请校对 OCR 识别结果</div>
          </div>
        </div>
        <div className="result-page__export">
          <Select value={format} onValueChange={(value) => setFormat(value as ExportFormat)} disabled={busy}>
            <SelectTrigger className="result-page__format" aria-label="导出格式">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {exportFormats.map((item) => (
                <SelectItem key={item.value} value={item.value}>
                  {item.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          <Button busy={pending === 'export'} disabled={busy} onClick={() => void act('export')}>
            <Download />
            导出文件
          </Button>
        </div>
      </footer>

      {notice !== '' && (
        <p className="result-page__notice" role="status">
          {notice}
        </p>
      )}
    </section>
  );
}

function EmptyResult() {
  return (
    <section className="result-page result-page--empty" aria-label="采集结果">
      <div className="result-empty">
        <FileText className="result-empty__icon" strokeWidth={1.25} aria-hidden="true" />
        <h1 className="result-empty__title">让长内容，成为可用的文本。</h1>
        <p className="result-empty__text">
          选择聊天或网页的可滚动区域。采集结束后，
          <br />
          在这里查看结果，复制或导出到本机。
        </p>
        <div className="result-empty__formats">
          {['TXT', 'Markdown', 'JSON'].map((label) => (
            <span key={label} className="result-empty__format mono">
              {label}
            </span>
          ))}
        </div>
      </div>
    </section>
  );
}
