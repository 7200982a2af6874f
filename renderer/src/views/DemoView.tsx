// The page of the demo window. Empty so far.
export function DemoView() {
  return <div className="demo-view" />;
}
