// The capture page: region, preset and direction of the next run, its countdown and live
// status. Only its frame exists so far.
export function CapturePage() {
  return (
    <section className="capture-page scroll-area" aria-label="新建采集">
      <div className="capture-page__inner" />
    </section>
  );
}
