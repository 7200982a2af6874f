import { AlertCircle, Check, Terminal } from 'lucide-react';
import type { NativeDiagnostics } from '../lib/types';

/** The last diagnostics report, or the hint to fetch one. */
export function DiagnosticsSummary({ report }: { report: NativeDiagnostics | null }) {
  if (report === null) {
    return (
      <div className="diagnostics-summary diagnostics-summary--empty">
        <Terminal aria-hidden="true" />
        <span>点击刷新诊断，检查当前平台、显示器、OCR 和应用数据目录。</span>
      </div>
    );
  }
  return (
    <div className="diagnostics-summary">
      <div className="diagnostics-summary__head">
        <div className="diagnostics-summary__platform">{report.platform}</div>
        <div className="diagnostics-summary__meta">{report.displayCount} 个显示器</div>
        <div className="diagnostics-summary__meta diagnostics-summary__path">{report.appDataDir}</div>
      </div>
      {report.checks.map((check, index) => (
        <div className="diagnostics-check" key={index} data-status={check.status}>
          <span className="diagnostics-check__badge" aria-hidden="true">
            {check.status === 'ok' ? <Check /> : <AlertCircle />}
          </span>
          <div className="diagnostics-check__text">
            <div className="diagnostics-check__name">{check.name}</div>
            <div className="diagnostics-check__detail">{check.detail}</div>
          </div>
        </div>
      ))}
    </div>
  );
}
