import { describe, expect, it } from 'vitest';
import { TaskIndex, categoryCounts, displayList, paneCategories } from './ordering';
import { categoryFromJson, taskFromJson, type Task } from './records';
import { TaskTable } from './taskTable';

// A small random generator with a seed, so a failure repeats.
function random(seed: number) {
  return () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed / 0x7fffffff;
  };
}

const stored = [categoryFromJson({ id: 'a', name: 'A', order: 1 }), categoryFromJson({ id: 'b', name: 'B', order: 0 })];
const pane = paneCategories(stored);
const stamp = (n: number) => `2024-05-${String(1 + (n % 28)).padStart(2, '0')}T09:00:00.000`;

describe('task table', () => {
  // Every list and count the table keeps in place equals the one computed from scratch, after
  // each of a few hundred random puts, in-place changes, batches and removals.
  it.each([
    { orderType: 'createdAt', groupView: true },
    { orderType: 'updatedAt', groupView: false },
    { orderType: 'none', groupView: true },
  ])('agrees with the lists computed anew (%o)', (options) => {
    const next = random(7);
    const pick = <T,>(list: T[]) => list[Math.floor(next() * list.length)];
    const table = new TaskTable();
    const start: Task[] = Array.from({ length: 40 }, (_, i) =>
      taskFromJson({ id: `t${i}`, title: `t${i}`, category: pick(['0', 'a', 'b', 'gone']), createdAt: stamp(i), updatedAt: stamp(i) }),
    );
    table.reset(start);
    table.setOrdering(pane, options);
    const categories = ['-1', '-2', '0', 'a', 'b'];
    for (const c of categories) table.displayList(c);
    let made = 40;
    const changeOne = () => {
      const tasks = table.tasks;
      const roll = next();
      if (roll < 0.2 || tasks.length < 5) {
        const parent = next() < 0.5 ? null : pick(tasks as Task[]).id;
        table.put(taskFromJson({ id: `t${made}`, pid: parent, category: pick(['0', 'a', 'b']), order: Math.floor(next() * 4), createdAt: stamp(made), updatedAt: stamp(made) }));
        ++made;
      } else if (roll < 0.3) {
        const victim = pick(tasks as Task[]);
        if (table.children(victim.id).length === 0) table.remove(victim.id);
      } else if (roll < 0.8) {
        // Changed in place, as the screens do.
        const t = pick(tasks as Task[]);
        const field = pick(['done', 'onTop', 'category', 'order', 'updatedAt']);
        if (field === 'done') t.done = !t.done;
        if (field === 'onTop') t.onTop = !t.onTop;
        if (field === 'category') t.category = pick(['0', 'a', 'b']);
        if (field === 'order') t.order = Math.floor(next() * 4);
        if (field === 'updatedAt') t.updatedAt = stamp(Math.floor(next() * 100));
        table.put(t);
      } else {
        // A new object for the same id, as a commit brings.
        const t = pick(tasks as Task[]);
        table.put({ ...t, done: !t.done, updatedAt: stamp(Math.floor(next() * 100)) });
      }
    };
    for (let step = 0; step < 300; ++step) {
      if (next() < 0.1) table.batch(() => Array.from({ length: 5 }, changeOne));
      else changeOne();
      const tasks = [...table.tasks];
      const index = new TaskIndex(tasks);
      for (const c of categories)
        expect(table.displayList(c).map((e) => e.map((t) => t.id)), `step ${step}, category ${c}`).toEqual(
          displayList(tasks, pane, c, options, index).map((e) => e.map((t) => t.id)),
        );
      expect(table.counts(pane)).toEqual(categoryCounts(tasks, pane));
      for (const t of tasks.slice(0, 10)) expect(table.children(t.id)).toEqual(index.children(t.id));
    }
  });
});
