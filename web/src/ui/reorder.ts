// Reordering a list by its rows' handles: dragged with a pointer the row follows it and a line
// shows the gap it will drop into; with the arrow keys the focused handle's row moves one place
// and its handle keeps the focus.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

// The gap (counted before the row leaves: 0 above the first row, n below the last) that the
// dragged row's middle lies in, from each row's middle when the drag began.
export function gapFor(from: number, middles: number[], delta: number): number {
  const middle = middles[from] + delta;
  let above = 0;
  middles.forEach((m, i) => {
    if (i !== from && m < middle) ++above;
  });
  return above >= from ? above + 1 : above;
}

// The order after moving the item at `from` into `gap`.
export function moved<T>(items: T[], from: number, gap: number): T[] {
  const list = items.slice();
  const [item] = list.splice(from, 1);
  list.splice(gap > from ? gap - 1 : gap, 0, item);
  return list;
}

interface Drag {
  from: number;
  startY: number;
  delta: number;
  middles: number[];
  tops: number[];
  bottoms: number[];
}

export interface Reorder {
  // The row being dragged and how far, for its transform.
  dragIndex: number;
  delta: number;
  // Where the drop line goes (relative to the list), or undefined while it would not move.
  lineTop: number | undefined;
  handleProps(index: number, id: string): Record<string, unknown>;
}

// `rows` holds the row elements in order; `onMove(from, gap)` applies a move that changes the
// order; `handleSelector(id)` finds a row's handle again after the move.
export function useReorder(
  list: { current: HTMLElement | null },
  rowSelector: string,
  count: number,
  onMove: (from: number, gap: number) => void,
  handleSelector: (id: string) => string,
): Reorder {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [refocus, setRefocus] = useState<string | null>(null);
  const move = useRef(onMove);
  move.current = onMove;

  // Before the next key arrives: moving the row's element in the page drops its focus.
  useLayoutEffect(() => {
    if (refocus === null) return;
    list.current?.querySelector<HTMLElement>(handleSelector(refocus))?.focus();
    setRefocus(null);
  }, [refocus]);

  const gap = drag ? gapFor(drag.from, drag.middles, drag.delta) : -1;
  let lineTop: number | undefined;
  if (drag && gap !== drag.from && gap !== drag.from + 1 && list.current) {
    const origin = list.current.getBoundingClientRect().top - list.current.scrollTop;
    const y = gap >= drag.tops.length ? drag.bottoms[drag.bottoms.length - 1] : drag.tops[gap];
    lineTop = y - origin - 2;
  }
  const apply = (from: number, to: number) => {
    if (to !== from && to !== from + 1) move.current(from, to);
  };

  return {
    dragIndex: drag?.from ?? -1,
    delta: drag?.delta ?? 0,
    lineTop,
    handleProps: (index: number, id: string) => ({
      onPointerDown(event: PointerEvent) {
        if (event.button !== 0 || !list.current) return;
        const rows = [...list.current.querySelectorAll(rowSelector)].map((row) => row.getBoundingClientRect());
        (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
        event.preventDefault();
        setDrag({
          from: index,
          startY: event.clientY,
          delta: 0,
          middles: rows.map((r) => r.top + r.height / 2),
          tops: rows.map((r) => r.top),
          bottoms: rows.map((r) => r.bottom),
        });
      },
      onPointerMove(event: PointerEvent) {
        setDrag((d) => (d ? { ...d, delta: event.clientY - d.startY } : d));
      },
      onPointerUp() {
        if (!drag) return;
        setDrag(null);
        apply(drag.from, gap);
      },
      onPointerCancel() {
        setDrag(null);
      },
      onKeyDown(event: KeyboardEvent) {
        const to = event.key === 'ArrowUp' ? index - 1 : event.key === 'ArrowDown' ? index + 2 : -1;
        if (to < 0 || to > count) return;
        event.preventDefault();
        apply(index, to);
        setRefocus(id);
      },
    }),
  };
}
