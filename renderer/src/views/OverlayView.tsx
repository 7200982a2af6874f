import clsx from 'clsx';
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Button } from '../components/ui/Button';
import { coreBridge } from '../lib/coreBridge';
import {
  actionBarPlacement,
  bigEnough,
  clampPoint,
  dragRect,
  nudgeRect,
  sizeLabel,
  sizeLabelTop,
  type OverlayScreen,
  type Point,
  type Rect,
} from '../selection/geometry';
import { selectionPageParams } from '../selection/overlayScreen';
import { activeIndex, activeSelectionEvent, sendSelectionMessage, type SelectionMessage } from '../selection/protocol';
import '../selection/selection.css';

interface Drag {
  anchor: Point;
  current: Point;
}

/** A page opened without a usable screen still covers its window and can be cancelled. */
function fallbackScreen(): OverlayScreen {
  const width = window.innerWidth || 1;
  const height = window.innerHeight || 1;
  return {
    index: -1,
    displayId: '',
    physicalX: 0,
    physicalY: 0,
    physicalWidth: width,
    physicalHeight: height,
    width,
    height,
    scale: 1,
  };
}

/** The page of a region selection's overlay window, one per display. */
export function OverlayView() {
  const params = useMemo(() => selectionPageParams(window.location.search), []);
  return <OverlaySurface session={params.session} screen={params.screen ?? fallbackScreen()} />;
}

export function OverlaySurface({ session, screen }: { session: string; screen: OverlayScreen }) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [rect, setRect] = useState<Rect | null>(null);
  // Window listeners read the latest values, written at once so quick key repeats build on each other.
  const latest = useRef({ drag, rect });
  latest.current.drag = drag;
  latest.current.rect = rect;

  const send = useMemo(
    () => (message: Omit<SelectionMessage, 'index'>) => {
      void sendSelectionMessage(session, { ...message, index: screen.index }).catch(() => undefined);
    },
    [session, screen.index],
  );

  const updateDrag = (next: Drag | null) => {
    latest.current.drag = next;
    setDrag(next);
  };
  const updateRect = (next: Rect | null) => {
    latest.current.rect = next;
    setRect(next);
  };

  useEffect(() => {
    const targets = [document.documentElement, document.body];
    for (const t of targets) t.classList.add('is-overlay-view');
    return () => {
      for (const t of targets) t.classList.remove('is-overlay-view');
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        send({ action: 'cancel' });
      } else if (event.key === 'Enter') {
        event.preventDefault();
        send({ action: 'confirm' });
      } else if (event.key.startsWith('Arrow')) {
        const { drag: dragging, rect: current } = latest.current;
        if (dragging || !current) return;
        const next = nudgeRect(current, event, screen);
        if (!next) return;
        event.preventDefault();
        updateRect(next);
        send({ action: 'select', ...next });
      }
    };
    const onBlur = () => updateDrag(null);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', onBlur);
    };
  }, [send, screen]);

  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    Promise.resolve()
      .then(() =>
        coreBridge.listen<unknown>(activeSelectionEvent, (payload) => {
          const index = activeIndex(payload);
          if (index !== null && index !== screen.index) updateRect(null);
        }),
      )
      .then(
        (unlisten) => {
          if (gone) unlisten();
          else stop = unlisten;
        },
        () => undefined,
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [screen.index]);

  const position = (event: ReactPointerEvent) => clampPoint({ x: event.clientX, y: event.clientY }, screen);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const point = position(event);
    updateDrag({ anchor: point, current: point });
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = latest.current.drag;
    if (current) updateDrag({ anchor: current.anchor, current: position(event) });
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = latest.current.drag;
    if (!current) return;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    const next = dragRect(current.anchor, position(event));
    if (bigEnough(next)) {
      updateRect(next);
      send({ action: 'select', ...next });
    } else {
      updateRect(null);
      send({ action: 'clear' });
    }
    updateDrag(null);
  };

  const shown = drag ? dragRect(drag.anchor, drag.current) : rect;
  const bar = rect && !drag ? actionBarPlacement(rect, screen.width, screen.height) : null;

  return (
    <div
      className={clsx('overlay-view', !shown && 'is-dimmed')}
      data-testid="overlay-surface"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => updateDrag(null)}
      onContextMenu={(event) => {
        event.preventDefault();
        send({ action: 'cancel' });
      }}
    >
      <div className="overlay-hint">拖拽框选 · Enter 确认 · 切换应用可继续准备 · Esc 取消</div>
      {shown && (
        <>
          <div
            className="overlay-cutout"
            data-testid="overlay-cutout"
            style={{ left: shown.x, top: shown.y, width: shown.width, height: shown.height }}
          />
          <div className="overlay-size" style={{ left: shown.x, top: sizeLabelTop(shown) }}>
            {sizeLabel(shown, screen.scale)}
          </div>
        </>
      )}
      {rect && bar && (
        <div
          className="overlay-actions"
          style={{ left: bar.left, top: bar.top, width: bar.width }}
          onPointerDown={(event) => event.stopPropagation()}
          onPointerUp={(event) => event.stopPropagation()}
        >
          <Button size="sm" disabled={!bigEnough(rect)} onClick={() => send({ action: 'confirm' })}>
            确认
          </Button>
          <Button
            size="sm"
            variant="outline"
            onClick={() => {
              updateRect(null);
              send({ action: 'clear' });
            }}
          >
            重选
          </Button>
          <Button size="sm" variant="outline" onClick={() => send({ action: 'prepare' })}>
            操作应用
          </Button>
          <span className="overlay-actions__note hide-at-500">方向键微调 · Cmd+方向键调大小</span>
        </div>
      )}
    </div>
  );
}
