import { describe, expect, it } from 'vitest';
import { MainWorkspace } from '../workspace/MainWorkspace';
import { chooseView } from './chooseView';
import { DemoView } from './DemoView';
import { OverlayView } from './OverlayView';
import { RegionToolbarView } from './RegionToolbarView';

describe('chooseView', () => {
  it.each([
    ['', MainWorkspace],
    ['?view=region-toolbar&session=abc', RegionToolbarView],
    ['?view=overlay&session=abc&screen=%7B%7D', OverlayView],
    ['?view=demo', DemoView],
    ['?view=settings', MainWorkspace],
    ['?view=Demo', MainWorkspace],
  ])('"%s"', (search, view) => expect(chooseView(search)).toBe(view));
});
