// The browser's iCalendar and Markdown writers against the C++ side: the file this page writes is
// imported by the real `plenk-server --import` (PLENK_SERVER_BINARY; skipped without one), and
// what the server then exports of those tasks is, line for line, what this page wrote. Folding
// and escaping are checked on their own below.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { escapeText, foldLine, toICalendar, toMarkdown } from './calendar';
import { type Category, type Task, categoryFromJson, taskFromJson } from './records';

const binary = process.env.PLENK_SERVER_BINARY;

const category = categoryFromJson({
  id: 'cat-work',
  name: '工作, 项目',
  color: 0xff3f51b5,
  order: 7,
  createdAt: '2024-02-01T08:00:00.000001',
  updatedAt: '2024-02-02T08:00:00.500',
});
const longTitle = '一个很长的标题，'.repeat(6) + '😀 end';
const tasks: Task[] = [
  taskFromJson({
    id: 'task-parent',
    title: longTitle,
    content: '第一行\n第二行, 带逗号; 分号 和反斜杠 \\',
    category: 'cat-work',
    order: 3,
    onTop: true,
    attachments: ['报告 "终稿"; v2^.pdf', 'plain.txt'],
    createdAt: '2024-05-01T09:30:15.123456',
    updatedAt: '2024-05-02T10:00:00.000',
  }),
  taskFromJson({
    id: 'task-child',
    pid: 'task-parent',
    title: '子任务',
    category: 'cat-work',
    done: true,
    doneAt: '2024-05-03T11:12:13.999',
    createdAt: '2024-05-01T09:31:00.000',
    updatedAt: '2024-05-03T11:12:13.999',
  }),
  taskFromJson({
    id: 'task-inbox',
    title: 'Inbox; plain',
    category: '0',
    createdAt: '2024-05-04T00:00:00.000',
    updatedAt: '2024-05-04T00:00:00.000',
  }),
];

// The logical lines of a file: folds undone, CRLF line ends.
const unfold = (text: string) => text.replace(/\r\n[ \t]/g, '').split('\r\n').filter((l) => l !== '');

// Each VTODO's lines by UID, without DTSTAMP (the moment of writing).
function todosByUid(text: string): Map<string, string[]> {
  const todos = new Map<string, string[]>();
  let current: string[] | undefined;
  for (const line of unfold(text)) {
    if (line === 'BEGIN:VTODO') current = [];
    else if (line === 'END:VTODO' && current) {
      todos.set(current.find((l) => l.startsWith('UID:'))!.slice(4), current);
      current = undefined;
    } else if (current && !line.startsWith('DTSTAMP:')) current.push(line);
  }
  return todos;
}

describe('line folding and escaping', () => {
  it.each([
    ['short', 'SUMMARY:abc'],
    ['ASCII beyond 75 octets', 'DESCRIPTION:' + 'x'.repeat(200)],
    ['three-octet characters across the fold', 'SUMMARY:' + '中'.repeat(60)],
    ['four-octet characters across the fold', 'SUMMARY:a' + '😀'.repeat(40)],
  ])('%s: lines of at most 75 octets, no character cut, unfolded back', (_, line) => {
    const folded = foldLine(line);
    const decoder = new TextDecoder('utf-8', { fatal: true });
    for (const physical of folded.split('\r\n')) {
      const bytes = new TextEncoder().encode(physical);
      expect(bytes.length).toBeLessThanOrEqual(75);
      expect(decoder.decode(bytes)).toBe(physical);
    }
    expect(unfold(folded + '\r\n')).toEqual([line]);
  });

  it('escapes what a TEXT value must', () => {
    expect(escapeText('a\\b;c,d\ne\r\nf')).toBe('a\\\\b\\;c\\,d\\ne\\nf');
  });
});

describe('the Markdown checklist', () => {
  it('has the inbox first, then the categories by order, sub-tasks indented', () => {
    const other = categoryFromJson({ id: 'cat-a', name: '早的\n分类', order: 1 });
    const lone = taskFromJson({ id: 'lone', title: '另一个', category: 'cat-a' });
    const lost = taskFromJson({ id: 'lost', title: '分类已删', category: 'gone' });
    expect(toMarkdown([...tasks, lone, lost], [category, other], '收集箱')).toBe(
      '## 收集箱\n\n- [ ] Inbox; plain\n- [ ] 分类已删\n\n' +
        '## 早的 分类\n\n- [ ] 另一个\n\n' +
        `## 工作, 项目\n\n- [ ] ${longTitle}\n  - [x] 子任务\n\n`,
    );
  });
});

describe.skipIf(!binary)('the C++ import of the browser export', () => {
  const folder = mkdtempSync(join(tmpdir(), 'plenk-calendar-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const run = (...args: string[]) =>
    execFileSync(binary!, ['--data-dir', join(folder, 'data'), ...args], {
      env: { ...process.env, LC_ALL: 'C.UTF-8', QT_QPA_PLATFORM: 'offscreen' },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
    });

  it('brings every field back exactly', () => {
    const written = toICalendar(tasks, [category]);
    for (const line of written.split('\r\n')) expect(new TextEncoder().encode(line).length).toBeLessThanOrEqual(75);
    const file = join(folder, 'tasks.ics');
    writeFileSync(file, written);
    expect(run('--import', file)).toMatch(/3 tasks added, 0 updated, 0 unchanged, 1 categories added, 0 items skipped/);

    const exported = run('--export', '-');
    // libical writes a caret in a parameter bare where RFC 6868 doubles it (it reads both); the
    // name itself is the same, as the percent-encoded reference beside it shows.
    const ours = todosByUid(written.replaceAll('^^', '^'));
    const theirs = todosByUid(exported);
    for (const task of tasks) expect(theirs.get(task.id)).toEqual(ours.get(task.id));
    // The category record, exact, in its definition.
    const definitions = unfold(exported)
      .filter((l) => l.startsWith('X-PLENK-CATEGORY:'))
      .map((l) => categoryFromJson(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(l.slice(17)), (c) => c.charCodeAt(0))))));
    expect(definitions.find((c: Category) => c.id === category.id)).toEqual(category);

    // The same file again changes nothing.
    expect(run('--import', file)).toMatch(/0 tasks added, 0 updated, 3 unchanged, 0 categories added/);
  });
});
