// The deletions and moves of this page that can still be taken back, as the desktop keeps them:
// copies of the records as they were, for 30 seconds. When an entry's time has passed its deleted
// tasks' attachment folders are handed on for removal; taking it back keeps them.
import type { Task } from './records';

export type UndoKind = 'delete' | 'move';

export interface Move {
  before: Task;
  toCategory: string;
  // The task's stamp right after the move: a later one means it was changed since.
  movedAt: string;
}

export interface UndoEntry {
  id: number;
  kind: UndoKind;
  // What the user acted on: the tasks chosen for deletion, or the tasks moved.
  count: number;
  // Every deleted task, parents before their sub-tasks.
  deleted: Task[];
  moves: Move[];
}

export const undoWindowMs = 30000;

export class UndoLog {
  private readonly entries = new Map<number, { entry: UndoEntry; timer: ReturnType<typeof setTimeout> }>();
  private lastId = 0;

  constructor(private readonly expired: (deletedIds: string[]) => void) {}

  record(entry: Omit<UndoEntry, 'id'>): UndoEntry {
    const kept = { ...entry, id: ++this.lastId };
    const timer = setTimeout(() => {
      this.entries.delete(kept.id);
      this.expired(kept.deleted.map((t) => t.id));
    }, undoWindowMs);
    this.entries.set(kept.id, { entry: kept, timer });
    return kept;
  }

  // Takes the entry out, so it never expires; undefined when it is unknown or has expired.
  take(id?: number): UndoEntry | undefined {
    const key = id ?? [...this.entries.keys()].pop();
    const held = key === undefined ? undefined : this.entries.get(key);
    if (!held) return undefined;
    clearTimeout(held.timer);
    this.entries.delete(held.entry.id);
    return held.entry;
  }

  get size() {
    return this.entries.size;
  }
}
