// The data the browser benchmarks and the large-list test stand on.
import { api, localTimestamp, randomId } from '../e2e/support.mjs';

// The tasks of a heavy user: trees (every fifth task has two steps), a third with content,
// spread over the inbox and the seeded categories, every 50th outside the inbox pinned (so a
// task added to the inbox lands at the top of its list).
export async function seed(origin, count) {
  const categories = ['0', ...(await api(origin, 'category', 'load')).map((c) => c.id)];
  const base = Date.now() - count * 60000;
  const tasks = [];
  for (let i = 0; i < count; ++i) {
    const stamp = localTimestamp(new Date(base + i * 60000));
    const top = i % 5 !== 1 && i % 5 !== 2;
    const parent = tasks[tasks.length - (i % 5)];
    tasks.push({
      id: `${randomId()}${i}`,
      pid: top || !parent ? null : parent.id,
      title: `任务 ${i} 需要完成的事情`,
      content: i % 3 ? '' : '一些说明文字，第二行\n更多内容 meeting notes',
      category: categories[i % categories.length],
      order: i % 5,
      onTop: i % 50 === 0 && categories[i % categories.length] !== '0',
      createdAt: stamp,
      updatedAt: stamp,
    });
  }
  for (let at = 0; at < tasks.length; at += 2000) await api(origin, 'plenk', 'putMany', tasks.slice(at, at + 2000));
  return tasks;
}
