// The page of a region selection's toolbar window. Empty so far.
export function RegionToolbarView() {
  return <div className="region-toolbar-view" />;
}
