// The list of the selected category: the input line, then each display entry as a block of rows
// (the top-level task and its chain of next steps), or the empty-state picture. A row's card is
// tinted with the category colour of its entry's top-level task. Its actions (pin, move,
// delete) show on hover or keyboard focus, and on touch screens behind the card when it is
// slid to the left.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import emptyState from '../../../docs/images/empty_state.svg?raw';
import type { DisplayEntry } from '../core/ordering';
import { builtInCategories, type Task } from '../core/records';
import { matchRanges, searchContentLine } from '../core/search';
import { t } from '../core/texts';
import { moveToCategory } from './categoryDialogs';
import { firstLine, formatRelativeDate, msToMidnight } from './dateLabel';
import { isConfirmKey } from './escape';
import { useHub } from './hubContext';
import { entryStamp, useWindow } from './windowList';
import { touchQuery } from './look';
import { useMediaQuery } from './media';
import { openConfirm } from './modal';
import { categoryLook, useShade } from './theme';
import { CheckButton, Icon, IconButton, ProgressRing, named } from './widgets';

export function confirmDeleteTask(hub: ReturnType<typeof useHub>, task: Task) {
  void openConfirm(t('确认删除此事项？')).then((ok) => {
    const fresh = ok && hub.taskById(task.id);
    if (fresh) void hub.deleteTask(fresh);
  });
}

// Enter adds a task titled as typed (an empty line adds nothing); the field is empty again and
// keeps the focus.
export function TaskInput({ categoryId, disabled = false }: { categoryId: string; disabled?: boolean }) {
  const hub = useHub();
  const onKeyDown = (event: KeyboardEvent) => {
    if (!isConfirmKey(event)) return;
    const field = event.currentTarget as HTMLInputElement;
    event.preventDefault();
    if (field.value === '') return;
    hub.addTask(field.value, categoryId);
    field.value = '';
  };
  return (
    <div class="input-card task-input">
      <Icon name="add" size={19} />
      <input type="text" disabled={disabled} enterKeyHint="done" aria-label={t('回车添加待办事项')} placeholder={t('回车添加待办事项')} onKeyDown={onKeyDown} />
    </div>
  );
}

// The text with every match of the terms emphasised; Preact escapes the text itself.
function Marked({ text, terms }: { text: string; terms: string[] }) {
  const parts: ComponentChildren[] = [];
  let at = 0;
  for (const [begin, end] of matchRanges(text, terms)) {
    if (begin > at) parts.push(text.slice(at, begin));
    parts.push(<mark key={begin}>{text.slice(begin, end)}</mark>);
    at = end;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

interface RowProps {
  task: Task;
  // The search's terms, on a row of its matches.
  terms?: string[];
  topLevel: boolean;
  lastInEntry: boolean;
  tint: string;
  ringColor: string;
  progress: number | undefined;
  current: boolean;
  touch: boolean;
  // A top-level row's entry as measured (windowList.ts).
  stamp?: string;
  // In selection mode: whether this row is selected (top-level rows) or false (steps).
  selected?: boolean;
  onToggle?: () => void;
  onOpen: () => void;
  // The entry's next steps, inside the top-level task's row.
  children?: ComponentChildren;
}

// Sliding a card (touch screens): the offset follows the finger once the move is clearly
// sideways; on release the card opens fully or closes.
function useSlide(enabled: boolean, actions: { current: HTMLElement | null }) {
  const [offset, setOffsetState] = useState(0);
  const offsetRef = useRef(0);
  const drag = useRef<{ x: number; y: number; base: number; sliding: boolean } | null>(null);
  const slid = useRef(false);
  const setOffset = (value: number) => {
    offsetRef.current = value;
    setOffsetState(value);
  };
  const openWidth = () => (actions.current?.offsetWidth ?? 0) + 8;
  useEffect(() => {
    if (!enabled) setOffset(0);
  }, [enabled]);
  const settle = () => setOffset(offsetRef.current < -openWidth() / 2 ? -openWidth() : 0);
  const handlers = {
    onPointerDown(event: PointerEvent) {
      if (!enabled || event.pointerType === 'mouse') return;
      drag.current = { x: event.clientX, y: event.clientY, base: offsetRef.current, sliding: false };
    },
    onPointerMove(event: PointerEvent) {
      const d = drag.current;
      if (!d) return;
      const dx = event.clientX - d.x;
      const dy = event.clientY - d.y;
      if (!d.sliding) {
        if (Math.abs(dy) > 10 && Math.abs(dy) > Math.abs(dx)) drag.current = null;
        else if (Math.abs(dx) > 10) {
          d.sliding = true;
          (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
        }
        if (!d.sliding) return;
      }
      setOffset(Math.max(-openWidth(), Math.min(0, d.base + dx)));
    },
    onPointerUp() {
      if (drag.current?.sliding) {
        slid.current = true;
        settle();
      }
      drag.current = null;
    },
    onPointerCancel() {
      if (drag.current?.sliding) settle();
      drag.current = null;
    },
  };
  // A tap right after a slide, or on an open card, only closes it.
  const takeTap = () => {
    if (slid.current) {
      slid.current = false;
      return true;
    }
    if (offsetRef.current < 0) {
      setOffset(0);
      return true;
    }
    return false;
  };
  return { offset, sliding: drag.current?.sliding ?? false, handlers, takeTap, open: () => setOffset(-openWidth()), close: () => setOffset(0) };
}

function TaskRow({ task, terms, topLevel, lastInEntry, tint, ringColor, progress, current, touch, stamp, selected, onToggle, onOpen, children }: RowProps) {
  const hub = useHub();
  const actions = useRef<HTMLDivElement>(null);
  const selecting = selected !== undefined;
  const slide = useSlide(touch && !selecting, actions);
  const contentLine = terms ? searchContentLine(task.content, terms) : firstLine(task.content);
  const run = (action: () => void) => {
    slide.close();
    action();
  };
  const classes = ['task-row', topLevel ? 'top' : 'step', current && 'current', task.done && 'done'].filter(Boolean).join(' ');
  const Row = topLevel ? 'li' : 'div';
  return (
    <Row class={classes} data-task-id={task.id} data-stamp={stamp} style={topLevel ? { '--tint': tint } : undefined}>
      <div class={slide.offset < 0 ? 'row-body open' : 'row-body'}>
        <div
          class={slide.sliding ? 'row-card sliding' : 'row-card'}
          style={slide.offset ? { transform: `translateX(${slide.offset}px)` } : undefined}
          {...slide.handlers}
        >
          <CheckButton
            done={task.done}
            title={task.title}
            onClick={() => {
              if (!slide.takeTap()) hub.toggleDone(task);
            }}
          />
          <button
            type="button"
            class="row-main"
            aria-current={current ? 'true' : undefined}
            aria-pressed={selecting && topLevel ? selected : undefined}
            onClick={() => {
              if (selecting) onToggle?.();
              else if (!slide.takeTap()) onOpen();
            }}
            onKeyDown={(event) => {
              if (event.key === 'Delete') {
                event.preventDefault();
                confirmDeleteTask(hub, task);
              }
            }}
          >
            <span class="row-line">
              <span class="row-title">{terms ? <Marked text={task.title} terms={terms} /> : task.title}</span>
              {progress !== undefined && <ProgressRing progress={progress} color={ringColor} />}
              {task.onTop && !selecting && <Icon name="pin" size={16} class="pin-mark" />}
              {lastInEntry && !selecting && <span class="row-date">{formatRelativeDate(task.updatedAt, 'list')}</span>}
            </span>
            {contentLine && <span class="row-content">{terms ? <Marked text={contentLine} terms={terms} /> : contentLine}</span>}
          </button>
          {selecting && topLevel && <span class={selected ? 'select-mark on' : 'select-mark'} aria-hidden="true" />}
        </div>
        {!selecting && (
        <div
          class="row-actions"
          ref={actions}
          onFocusIn={() => touch && slide.open()}
          onFocusOut={(event) => {
            if (touch && !actions.current?.contains(event.relatedTarget as Node)) slide.close();
          }}
        >
          {topLevel && (
            <IconButton
              icon={task.onTop ? 'unpin' : 'pin'}
              label={named(t('置顶：%1'), task.title)}
              aria-pressed={task.onTop}
              class="row-action pin-action"
              onClick={() => run(() => hub.togglePin(task))}
            />
          )}
          {topLevel && (
            <IconButton icon="move" label={named(t('移动：%1'), task.title)} class="row-action move-action" onClick={() => run(() => void moveToCategory(hub, [task]))} />
          )}
          <IconButton icon="delete" label={named(t('删除：%1'), task.title)} class="row-action delete-action" onClick={() => run(() => confirmDeleteTask(hub, task))} />
        </div>
        )}
      </div>
      {children}
    </Row>
  );
}

// Renders again at midnight: the date labels name the day.
function useMidnight() {
  const [, setDay] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(() => {
        setDay((n) => n + 1);
        arm();
      }, msToMidnight() + 1000);
    };
    arm();
    return () => clearTimeout(timer);
  }, []);
}

// The entries a list shows: how many, the top-level task's id of one without building it (a
// search builds its entries only as they are drawn), and the entry itself.
export interface EntrySource {
  count: number;
  idAt(i: number): string;
  entryAt(i: number): DisplayEntry;
}

export const arraySource = (entries: DisplayEntry[]): EntrySource => ({
  count: entries.length,
  idAt: (i) => entries[i][0].id,
  entryAt: (i) => entries[i],
});

// Each entry as a block of rows (the top-level task's row holding the rows of its chain), drawn
// only for the entries in view and a margin around them (windowList.ts).
function EntryRows({
  source,
  allRows,
  terms,
  currentId,
  selection,
  onOpen,
}: {
  source: EntrySource;
  // Every row of an entry, not only the top-level one, also without the detail view.
  allRows: boolean;
  terms?: string[];
  currentId?: string;
  selection?: Selection;
  onOpen: (id: string) => void;
}) {
  const hub = useHub();
  const touch = useMediaQuery(touchQuery);
  const shade = useShade();
  const detailView = hub.setting.detailView;
  const colors = new Map<string, number>();
  for (const c of [...builtInCategories, ...hub.categories]) if (!colors.has(c.id)) colors.set(c.id, c.color);
  // Each category's colours, worked out once per drawing rather than once per entry.
  const looks = new Map<string, { tint: string; ring: string }>();
  // What decides an entry's height besides its tasks' stamps.
  const mode = `${detailView || allRows}|${selection ? 'selecting' : ''}|${terms?.join(' ') ?? ''}`;
  const list = useWindow(source, mode);
  return (
    <ul class="task-list" ref={list.ref} style={list.padding}>
      {list.range.map((i) => {
        const entry = source.entryAt(i);
        const top = entry[0];
        let look = looks.get(top.category);
        if (!look) {
          look = categoryLook(colors.get(top.category), shade);
          looks.set(top.category, look);
        }
        const { tint, ring: ringColor } = look;
        const row = (task: Task, topLevel: boolean, last: boolean, steps?: ComponentChildren) => (
          <TaskRow
            key={task.id}
            task={task}
            terms={terms}
            topLevel={topLevel}
            lastInEntry={last}
            tint={tint}
            ringColor={ringColor}
            progress={detailView ? hub.progress(task.id) : undefined}
            current={task.id === currentId}
            touch={touch}
            stamp={topLevel ? entryStamp(entry) : undefined}
            selected={selection ? topLevel && selection.ids.includes(task.id) : undefined}
            onToggle={topLevel ? () => selection?.toggle(task.id) : undefined}
            onOpen={() => onOpen(task.id)}
          >
            {steps}
          </TaskRow>
        );
        // Without the detail view only the top-level row is drawn.
        const steps = detailView || allRows ? entry.slice(1) : [];
        return row(
          top,
          true,
          entry.length === 1,
          steps.map((step, i) => row(step, false, i === steps.length - 1)),
        );
      })}
    </ul>
  );
}

// The main list's multi-selection: the ids picked (top-level tasks) and how a row tap changes them.
export interface Selection {
  ids: string[];
  toggle: (id: string) => void;
}

export function TaskList({
  categoryId,
  currentId,
  selection,
  onOpen,
}: {
  categoryId: string;
  currentId?: string;
  selection?: Selection;
  onOpen: (id: string) => void;
}) {
  const hub = useHub();
  useMidnight();
  const entries = hub.displayList(categoryId);
  if (entries.length === 0)
    return <div class="empty-state" aria-hidden="true" dangerouslySetInnerHTML={{ __html: emptyState }} />;
  return <EntryRows key={categoryId} source={arraySource(entries)} allRows={false} currentId={currentId} selection={selection} onOpen={onOpen} />;
}

// The matches of a search over every category, matched text emphasised, done tasks shown as
// done; a calm line when there are none.
export function SearchResults({ terms, currentId, onOpen }: { terms: string[]; currentId?: string; onOpen: (id: string) => void }) {
  const hub = useHub();
  const source = hub.searchList(terms);
  if (source.count === 0) return <p class="no-results">{t('没有找到相关待办')}</p>;
  return <EntryRows source={source} allRows terms={terms} currentId={currentId} onOpen={onOpen} />;
}
