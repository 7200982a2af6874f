/**
 * A queue of asynchronous jobs that run one at a time in the order they were queued.
 * A failing job rejects its own caller only; the jobs behind it still run.
 */
export function serialQueue(): <T>(job: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T>): Promise<T> => {
    const run = tail.then(job, job);
    tail = run.catch(() => undefined);
    return run;
  };
}
