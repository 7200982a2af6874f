// The page of a region selection's overlay window, one per display. Empty so far.
export function OverlayView() {
  return <div className="overlay-view" />;
}
