import type { ComponentType } from 'react';
import { MainWorkspace } from '../workspace/MainWorkspace';
import { DemoView } from './DemoView';
import { OverlayView } from './OverlayView';
import { RegionToolbarView } from './RegionToolbarView';

/** The view a window shows, from the page's query parameter `view`; anything else is the workspace. */
export function chooseView(search: string): ComponentType {
  switch (new URLSearchParams(search).get('view')) {
    case 'region-toolbar':
      return RegionToolbarView;
    case 'overlay':
      return OverlayView;
    case 'demo':
      return DemoView;
    default:
      return MainWorkspace;
  }
}
