// What the main view lists, in which order: the same queries the desktop runs over its lists.
import {
  allCategoryId,
  builtInCategories,
  doneCategoryId,
  timeValue,
  type Category,
  type Task,
} from './records';

// A top-level task followed by its chain of next steps.
export type DisplayEntry = Task[];

export interface DisplayOptions {
  orderType: string;
  groupView: boolean;
}

const byOrder = <T extends { order: number }>(items: T[]) =>
  items
    .map((item, position) => ({ item, position }))
    .sort((a, b) => a.item.order - b.item.order || a.position - b.position)
    .map((e) => e.item);

export const allCategories = (stored: Category[]) => [...builtInCategories, ...stored];

export const paneCategories = (stored: Category[]) =>
  byOrder(allCategories(stored).filter((c) => c.pid === null));

export const categoryById = (stored: Category[], id: string) =>
  allCategories(stored).find((c) => c.id === id);

export function inCategory(task: Task, categoryId: string): boolean {
  if (categoryId === doneCategoryId) return task.done;
  if (categoryId === allCategoryId) return !task.done;
  return task.category === categoryId && !task.done;
}

export const topTasks = (tasks: Task[], categoryId: string) =>
  tasks.filter((t) => t.pid === null && inCategory(t, categoryId));

export function categoryCounts(tasks: Task[], pane: Category[]): Map<string, number> {
  const counts = new Map<string, number>(pane.map((c) => [c.id, 0]));
  const bump = (id: string) => {
    const n = counts.get(id);
    if (n !== undefined) counts.set(id, n + 1);
  };
  for (const t of tasks) {
    if (t.pid !== null) continue;
    if (t.done) bump(doneCategoryId);
    else {
      bump(allCategoryId);
      bump(t.category);
    }
  }
  return counts;
}

// What the tree queries need: tasks by id and each parent's children in order.
export interface TaskLookup {
  find(id: string): Task | undefined;
  children(id: string): Task[];
  firstUndoneChild(id: string): Task | undefined;
}

// Tasks by id and the sorted children of each parent, built once per recompute.
export class TaskIndex implements TaskLookup {
  private readonly byId = new Map<string, Task>();
  private readonly childrenOf = new Map<string, Task[]>();

  constructor(tasks: Task[]) {
    for (const t of tasks) {
      if (!this.byId.has(t.id)) this.byId.set(t.id, t);
      if (t.pid === null) continue;
      const siblings = this.childrenOf.get(t.pid);
      if (siblings) siblings.push(t);
      else this.childrenOf.set(t.pid, [t]);
    }
    for (const [id, children] of this.childrenOf) this.childrenOf.set(id, byOrder(children));
  }

  find(id: string): Task | undefined {
    return this.byId.get(id);
  }

  children(id: string): Task[] {
    return this.childrenOf.get(id) ?? [];
  }

  firstUndoneChild(id: string): Task | undefined {
    return this.children(id).find((t) => !t.done);
  }
}

export function subTasks(index: TaskLookup, taskId: string, done?: boolean): Task[] {
  const children = index.children(taskId);
  return done === undefined ? children : children.filter((t) => t.done === done);
}

export function progress(index: TaskLookup, taskId: string): number | undefined {
  const children = index.children(taskId);
  if (children.length === 0) return undefined;
  return children.filter((t) => t.done).length / children.length;
}

// Follows pid upwards; stops at a missing parent or a cycle in damaged data.
export function rootOf(index: TaskLookup, task: Task): Task {
  const seen = new Set<string>([task.id]);
  let current = task;
  while (current.pid !== null) {
    const parent = index.find(current.pid);
    if (!parent || seen.has(parent.id)) break;
    seen.add(parent.id);
    current = parent;
  }
  return current;
}

function entryOf(index: TaskIndex, top: Task): DisplayEntry {
  const entry = [top];
  const seen = new Set([top.id]);
  for (let s = index.firstUndoneChild(top.id); s && !seen.has(s.id); s = index.firstUndoneChild(s.id)) {
    entry.push(s);
    seen.add(s.id);
  }
  return entry;
}

export function displayList(
  tasks: Task[],
  pane: Category[],
  categoryId: string,
  options: DisplayOptions,
  index = new TaskIndex(tasks),
): DisplayEntry[] {
  let entries = topTasks(tasks, categoryId).map((t) => entryOf(index, t));
  const keyed = (key: (e: DisplayEntry) => number) =>
    entries
      .map((entry, position) => ({ entry, position, key: key(entry) }))
      .sort((a, b) => b.key - a.key || a.position - b.position)
      .map((e) => e.entry);
  if (options.orderType === 'createdAt') entries = keyed((e) => timeValue(e[0].createdAt));
  else if (options.orderType === 'updatedAt') entries = keyed((e) => timeValue(e[e.length - 1].updatedAt));
  if (options.groupView) {
    const groups = new Map<string, DisplayEntry[]>(pane.map((c) => [c.id, []]));
    for (const e of entries) groups.get(e[0].category)?.push(e);
    entries = [...groups.values()].flat();
  }
  return [...entries.filter((e) => e[0].onTop), ...entries.filter((e) => !e[0].onTop)];
}

// Drops `dragged` before or after `target` among the stored top-level categories and numbers
// them 0, 1, 2, ...; answers the categories to save together.
export function reorderCategories(pane: Category[], dragged: Category, target: Category, before: boolean) {
  const list = pane.slice(3);
  if (dragged.pid === target.pid) {
    const at = list.indexOf(dragged);
    if (at >= 0) list.splice(at, 1);
  }
  const i = list.indexOf(target);
  dragged.pid = target.pid;
  list.splice(before ? i : i + 1, 0, dragged);
  list.forEach((c, n) => (c.order = n));
  return list;
}
