// A long list drawn in part: only the entries in view and a margin above and below are in the
// page; the rest is padding of the list's height. Each entry's height is measured once it is
// drawn and kept by its top-level task's id with a stamp of what it shows, so scrolling back
// finds it; an entry never drawn counts as the average of those measured.
import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { DisplayEntry } from '../core/ordering';

interface Source {
  count: number;
  idAt(i: number): string;
}

// The space below each entry (.task-list > .task-row in styles.css) and under the list.
const rowGap = 9;
const listEnd = 14;
// How far beyond the view entries are drawn, so a quick scroll does not show blank space.
const margin = 400;
const firstGuess = 67;

// The heights of each way of drawing (the category lists, a search's matches), the last few.
class Heights {
  readonly byId = new Map<string, { stamp: string; height: number }>();
  sum = 0;

  average() {
    return this.byId.size > 0 ? this.sum / this.byId.size : firstGuess;
  }

  keep(id: string, stamp: string, height: number) {
    const kept = this.byId.get(id);
    if (kept && kept.stamp === stamp && Math.abs(kept.height - height) < 0.5) return false;
    this.sum += height - (kept?.height ?? 0);
    this.byId.set(id, { stamp, height });
    return true;
  }
}

const keptModes = 4;
const modes = new Map<string, Heights>();
let widthMeasured = 0;

function heightsOf(mode: string): Heights {
  let heights = modes.get(mode);
  if (heights) modes.delete(mode);
  else heights = new Heights();
  modes.set(mode, heights);
  if (modes.size > keptModes) modes.delete(modes.keys().next().value!);
  return heights;
}

// What an entry's height depends on besides the way it is drawn: its tasks as last changed.
export function entryStamp(entry: DisplayEntry): string {
  let stamp = '';
  for (const t of entry) stamp += `|${t.id}${t.updatedAt}${t.done ? 1 : 0}`;
  return stamp;
}

// The first index whose offset is above `y`.
function search(offsets: Float64Array, count: number, y: number) {
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1] <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

export function useWindow(source: Source, mode: string) {
  const ref = useRef<HTMLUListElement>(null);
  const [view, setView] = useState({ top: 0, height: typeof innerHeight === 'number' ? innerHeight : 800 });
  const [, remeasured] = useState(0);

  const heights = heightsOf(mode);
  const n = source.count;
  const offsets = new Float64Array(n + 1);
  const guess = heights.average();
  for (let i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + (heights.byId.get(source.idAt(i))?.height ?? guess);
  const first = Math.min(n, search(offsets, n, view.top - margin));
  const last = Math.min(n, search(offsets, n, view.top + view.height + margin) + 1);
  const range: number[] = [];
  for (let i = first; i < last; ++i) range.push(i);

  // Follows the scroll and the size of the scrolling box around the list.
  useEffect(() => {
    const list = ref.current;
    const scroller = list?.closest<HTMLElement>('.list-scroll');
    if (!list || !scroller) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      const top = scroller.scrollTop - list.offsetTop;
      const height = scroller.clientHeight;
      setView((v) => (v.top === top && v.height === height ? v : { top, height }));
    };
    const onScroll = () => {
      frame ||= requestAnimationFrame(read);
    };
    const resize = new ResizeObserver(() => {
      // Another width wraps the texts anew: every kept height is void.
      if (scroller.clientWidth !== widthMeasured) {
        widthMeasured = scroller.clientWidth;
        modes.clear();
        remeasured((k) => k + 1);
      }
      read();
    });
    resize.observe(scroller);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    read();
    return () => {
      cancelAnimationFrame(frame);
      resize.disconnect();
      scroller.removeEventListener('scroll', onScroll);
    };
  }, []);

  // Measures the entries just drawn; a height that differs from the one assumed draws again.
  useLayoutEffect(() => {
    const list = ref.current;
    // A list kept under another (the category's under a search) is not laid out.
    if (!list || list.offsetParent === null) return;
    let changed = false;
    for (const row of list.children as HTMLCollectionOf<HTMLElement>) {
      const { taskId, stamp } = row.dataset;
      if (taskId && stamp) changed = heights.keep(taskId, stamp, row.getBoundingClientRect().height + rowGap) || changed;
    }
    if (changed) remeasured((k) => k + 1);
  });

  const padding: JSX.CSSProperties = {
    paddingTop: `${offsets[first]}px`,
    paddingBottom: `${offsets[n] - offsets[last] + listEnd}px`,
  };
  return { ref, range, padding };
}
