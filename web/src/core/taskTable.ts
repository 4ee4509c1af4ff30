// Every task of the page with what the screens ask of them kept ready: tasks by id, each parent's
// children in order, the number of open and done top-level tasks per category, and the display
// list of each category once asked for. A change of one task updates all of it in place (its
// entry leaves the lists and goes back at its sorted place), as the desktop's task table does, so
// a commit at 10,000 tasks costs a few searches instead of a new sort of everything.
import { type Category, type Task, allCategoryId, doneCategoryId, timeValue } from './records';
import type { DisplayEntry, DisplayOptions } from './ordering';

// The fields that decide where a task is listed and counted, as last indexed.
interface Shape {
  pid: string | null;
  category: string;
  done: boolean;
  order: number;
}

const shapeOf = (t: Task): Shape => ({ pid: t.pid, category: t.category, done: t.done, order: t.order });

interface ListState {
  categoryId: string;
  entries: DisplayEntry[];
}

export class TaskTable {
  readonly tasks: Task[] = [];
  private readonly byId = new Map<string, Task>();
  // Arrival order, the tie-break of every ordering (the desktop's list position).
  private readonly seq = new Map<string, number>();
  private nextSeq = 0;
  private readonly kids = new Map<string, Task[]>();
  private readonly shapes = new Map<string, Shape>();
  // Open top-level tasks per category, and the open and done totals.
  private readonly open = new Map<string, number>();
  private openTotal = 0;
  private doneTotal = 0;
  private readonly lists = new Map<string, ListState>();
  private paneKey = '';
  private groupRank = new Map<string, number>();
  private options: DisplayOptions = { orderType: 'createdAt', groupView: true };

  reset(tasks: Task[]) {
    this.tasks.splice(0, this.tasks.length);
    for (const map of [this.byId, this.seq, this.kids, this.shapes, this.open, this.lists] as Map<string, unknown>[]) map.clear();
    this.openTotal = this.doneTotal = 0;
    this.nextSeq = 0;
    for (const t of tasks) {
      this.tasks.push(t);
      if (this.byId.has(t.id)) continue;
      this.byId.set(t.id, t);
      this.seq.set(t.id, this.nextSeq++);
      this.shapes.set(t.id, shapeOf(t));
      this.count(t, 1);
      if (t.pid !== null) {
        const siblings = this.kids.get(t.pid);
        if (siblings) siblings.push(t);
        else this.kids.set(t.pid, [t]);
      }
    }
    for (const siblings of this.kids.values()) siblings.sort(this.bySiblingOrder);
  }

  find(id: string): Task | undefined {
    return this.byId.get(id);
  }

  children(id: string): Task[] {
    return this.kids.get(id) ?? [];
  }

  firstUndoneChild(id: string): Task | undefined {
    return this.children(id).find((t) => !t.done);
  }

  // A task stored or changed: a new object takes the old one's place, a new id is appended.
  put(task: Task) {
    const old = this.byId.get(task.id);
    if (old && old !== task) this.tasks[this.tasks.indexOf(old)] = task;
    else if (!old) {
      this.tasks.push(task);
      this.seq.set(task.id, this.nextSeq++);
    }
    this.byId.set(task.id, task);
    this.reindex(task.id, old ? this.shapes.get(task.id) : undefined, task);
  }

  remove(id: string) {
    const task = this.byId.get(id);
    if (!task) return;
    const at = this.tasks.indexOf(task);
    if (at >= 0) this.tasks.splice(at, 1);
    this.byId.delete(id);
    this.reindex(id, this.shapes.get(id), undefined);
    this.seq.delete(id);
  }

  // The pane categories and the display options the lists follow; a change of either starts
  // the lists anew.
  setOrdering(pane: Category[], options: DisplayOptions) {
    const key = `${options.orderType}|${options.groupView}|${pane.map((c) => c.id).join('|')}`;
    if (key === this.paneKey) return;
    this.paneKey = key;
    this.options = { ...options };
    this.groupRank = new Map(pane.map((c, i) => [c.id, i]));
    this.lists.clear();
  }

  // How many open top-level tasks each pane category holds ("已完成": the done ones).
  counts(pane: Category[]): Map<string, number> {
    return new Map(
      pane.map((c) => [c.id, c.id === allCategoryId ? this.openTotal : c.id === doneCategoryId ? this.doneTotal : this.open.get(c.id) ?? 0]),
    );
  }

  displayList(categoryId: string): DisplayEntry[] {
    let state = this.lists.get(categoryId);
    if (!state) {
      const entries: DisplayEntry[] = [];
      for (const t of this.byId.values()) if (this.listed(t, categoryId)) entries.push(this.entryOf(t));
      entries.sort(this.compare);
      state = { categoryId, entries };
      this.lists.set(categoryId, state);
    }
    return state.entries;
  }

  // ---- keeping it current ----

  private count(t: Shape, sign: 1 | -1) {
    if (t.pid !== null) return;
    if (t.done) this.doneTotal += sign;
    else {
      this.openTotal += sign;
      this.open.set(t.category, (this.open.get(t.category) ?? 0) + sign);
    }
  }

  private readonly bySiblingOrder = (a: Task, b: Task) => a.order - b.order || this.seq.get(a.id)! - this.seq.get(b.id)!;

  private rootId(id: string | null): string | undefined {
    const seen = new Set<string>();
    let current = id === null ? undefined : this.byId.get(id);
    while (current && current.pid !== null && !seen.has(current.id)) {
      seen.add(current.id);
      const parent = this.byId.get(current.pid);
      if (!parent) return undefined; // an orphan belongs to no entry
      current = parent;
    }
    return current?.id;
  }

  private reindex(id: string, before: Shape | undefined, task: Task | undefined) {
    const after = task && shapeOf(task);
    // The entries this change touches: the old and the new top of the task's chain.
    const roots = new Set<string>();
    if (before) {
      const root = before.pid === null ? id : this.rootId(before.pid);
      if (root) roots.add(root);
      this.count(before, -1);
    }
    if (after) this.count(after, 1);
    if (before?.pid !== after?.pid) {
      if (before?.pid != null) {
        const siblings = this.kids.get(before.pid);
        const at = siblings?.findIndex((t) => t.id === id) ?? -1;
        if (at >= 0) siblings!.splice(at, 1);
      }
      if (task && task.pid !== null) this.insertChild(task.pid, task);
    } else if (task && task.pid !== null) {
      // The same place; the object may be new.
      const siblings = this.kids.get(task.pid)!;
      const at = siblings.findIndex((t) => t.id === id);
      if (at >= 0) siblings[at] = task;
      if (at < 0 || before?.order !== after?.order) this.insertChild(task.pid, at < 0 ? task : undefined);
    }
    if (after) this.shapes.set(id, after);
    else this.shapes.delete(id);
    if (task) {
      const root = task.pid === null ? id : this.rootId(task.pid);
      if (root) roots.add(root);
    }
    // A removed task's children keep their place in `kids` until they go themselves.
    if (!task) this.kids.delete(id);
    if (this.batched) for (const root of roots) this.batched.add(root);
    else for (const state of this.lists.values()) this.patch(state, roots);
  }

  // Changes of many tasks at once (a batch move, a putMany commit): the lists are patched once.
  private batched: Set<string> | undefined;
  batch(work: () => void) {
    if (this.batched) return work();
    const roots = (this.batched = new Set());
    try {
      work();
    } finally {
      this.batched = undefined;
      if (roots.size > 0) for (const state of this.lists.values()) this.patch(state, roots);
    }
  }

  // Sorted whole: a batch may have renumbered the siblings before any of them is reindexed.
  private insertChild(pid: string, task: Task | undefined) {
    const siblings = this.kids.get(pid) ?? [];
    if (!this.kids.has(pid)) this.kids.set(pid, siblings);
    if (task) siblings.push(task);
    siblings.sort(this.bySiblingOrder);
  }

  private insertionPoint<T>(list: T[], item: T, compare: (a: T, b: T) => number) {
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (compare(list[mid], item) <= 0) low = mid + 1;
      else high = mid;
    }
    return low;
  }

  private patch(state: ListState, roots: Set<string>) {
    const { entries, categoryId } = state;
    let write = 0;
    for (let read = 0; read < entries.length; ++read) if (!roots.has(entries[read][0].id)) entries[write++] = entries[read];
    entries.length = write;
    for (const id of roots) {
      const top = this.byId.get(id);
      if (top && top.pid === null && this.listed(top, categoryId)) {
        const entry = this.entryOf(top);
        entries.splice(this.insertionPoint(entries, entry, this.compare), 0, entry);
      }
    }
  }

  private listed(t: Task, categoryId: string): boolean {
    if (t.pid !== null) return false;
    const inCategory = categoryId === doneCategoryId ? t.done : !t.done && (categoryId === allCategoryId || t.category === categoryId);
    return inCategory && (!this.options.groupView || this.groupRank.has(t.category));
  }

  private entryOf(top: Task): DisplayEntry {
    const entry = [top];
    const seen = new Set([top.id]);
    for (let s = this.firstUndoneChild(top.id); s && !seen.has(s.id); s = this.firstUndoneChild(s.id)) {
      entry.push(s);
      seen.add(s.id);
    }
    return entry;
  }

  private key(e: DisplayEntry): number {
    const { orderType } = this.options;
    if (orderType === 'createdAt') return timeValue(e[0].createdAt);
    if (orderType === 'updatedAt') return timeValue(e[e.length - 1].updatedAt);
    return 0;
  }

  // Pinned first; then by category in pane order when grouped; newest first by the order type;
  // then in arrival order (also for a task without a readable date).
  private readonly compare = (a: DisplayEntry, b: DisplayEntry) => {
    const pin = Number(b[0].onTop) - Number(a[0].onTop);
    if (pin) return pin;
    if (this.options.groupView) {
      const group = this.groupRank.get(a[0].category)! - this.groupRank.get(b[0].category)!;
      if (group) return group;
    }
    const ka = this.key(a);
    const kb = this.key(b);
    const byKey = kb - ka;
    if (byKey) return byKey;
    return this.seq.get(a[0].id)! - this.seq.get(b[0].id)!;
  };
}
