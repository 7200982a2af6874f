import type { Task } from '../lib/types';

export interface ResultPageProps {
  /** The shown task; none while the history is empty. */
  task: Task | null;
}

// The result page of one task: its text, copy, open and export. Only its frame exists so far.
export function ResultPage({ task }: ResultPageProps) {
  return <section className="result-page" aria-label="采集结果" data-task-id={task?.id} />;
}
