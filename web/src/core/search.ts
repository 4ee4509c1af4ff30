// Searching the tasks by title and content, in every category and done ones too, by the
// desktop's rules (domain/task_search.h): the typed text is split at white space into terms; a
// task matches when every term occurs in its title or its content. Comparison is by each
// character's simple lower-case form, so Latin letters match in any case, Chinese text matches
// as typed, and a position in folded text is the same position in the original.
import type { DisplayEntry, DisplayOptions } from './ordering';
import { timeValue, type Task } from './records';

// What the desktop counts as white space (Qt's QChar::isSpace).
const spaces = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;
// Characters whose lower case depends on the text around them or takes another length.
const irregular = /[\u0130\u03a3\ud800-\udfff]/;

export function folded(text: string): string {
  if (!irregular.test(text)) return text.toLowerCase();
  let out = '';
  for (let i = 0; i < text.length; ) {
    const unit = String.fromCodePoint(text.codePointAt(i)!);
    let lower = unit.toLowerCase();
    if (lower.length !== unit.length) lower = unit.length === 1 ? lower[0] : unit;
    out += lower;
    i += unit.length;
  }
  return out;
}

// The folded terms of a typed text; none for a blank one.
export function searchTerms(query: string): string[] {
  const terms: string[] = [];
  for (const word of query.split(spaces)) {
    if (word === '') continue;
    const term = folded(word);
    if (!terms.includes(term)) terms.push(term);
  }
  return terms;
}

// Where any of the terms occurs in `text`, as sorted, merged [begin, end) ranges.
export function matchRanges(text: string, terms: string[]): Array<[number, number]> {
  if (terms.length === 0 || text === '') return [];
  const haystack = folded(text);
  const ranges: Array<[number, number]> = [];
  for (const term of terms)
    for (let at = haystack.indexOf(term); at >= 0; at = haystack.indexOf(term, at + 1)) ranges.push([at, at + term.length]);
  ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged: Array<[number, number]> = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else merged.push([range[0], range[1]]);
  }
  return merged;
}

// How far into a line the first match may start before the shown line is cut in front of it,
// and how much of the text before the match then stays.
const cutAfter = 12;
const keptBefore = 6;

// The line of `content` shown under a matched title: the first line that holds a term, else
// the first line; a line whose first match lies far from its start begins shortly before it.
export function searchContentLine(content: string, terms: string[]): string {
  const lines = content.split(/[\n\r\u2028\u2029]/);
  for (const line of lines) {
    const ranges = matchRanges(line, terms);
    if (ranges.length === 0) continue;
    let cut = ranges[0][0] > cutAfter ? ranges[0][0] - keptBefore : 0;
    if (cut > 0 && /[\udc00-\udfff]/.test(line[cut])) cut -= 1;
    return cut > 0 ? `…${line.slice(cut)}` : line;
  }
  return lines[0];
}

// Each task's folded title and content, kept while they stay the same.
const foldedTexts = new WeakMap<Task, { title: string; content: string; text: string }>();

function foldedText(task: Task): string {
  const kept = foldedTexts.get(task);
  if (kept && kept.title === task.title && kept.content === task.content) return kept.text;
  // A term holds no white space, so it cannot span title and content.
  const text = folded(`${task.title}\n${task.content}`);
  foldedTexts.set(task, { title: task.title, content: task.content, text });
  return text;
}

// The matching tasks as entries: each top-level task that matches or has matching sub-tasks,
// followed by the matching sub-tasks with the path down to each (parents before children,
// siblings by order). Open entries come before done ones, pinned open ones first, each part
// newest first by the order type, of the top-level task.
export function searchList(tasks: readonly Task[], terms: string[], options: DisplayOptions): DisplayEntry[] {
  const matches = searchMatches(tasks, terms, options);
  return Array.from({ length: matches.count }, (_, i) => matches.entryAt(i));
}

// The matches as a list whose entries are built when asked for (a screenful at a time): the
// sorted top-level tasks are found at once, the rows below each only for the entries drawn.
export interface SearchMatches {
  count: number;
  idAt(i: number): string;
  entryAt(i: number): DisplayEntry;
}

// Where each id first occurs in the list; a caller that keeps it while the list stays the same
// spares every keystroke this pass.
export function taskPositions(tasks: readonly Task[]): Map<string, number> {
  const first = new Map<string, number>();
  tasks.forEach((t, i) => {
    if (!first.has(t.id)) first.set(t.id, i);
  });
  return first;
}

export function searchMatches(
  tasks: readonly Task[],
  terms: string[],
  options: DisplayOptions,
  positions?: Map<string, number>,
): SearchMatches {
  if (terms.length === 0) return { count: 0, idAt: () => '', entryAt: () => [] };
  const n = tasks.length;
  const first = positions ?? taskPositions(tasks);
  const parentOf = (i: number) => {
    const pid = tasks[i].pid;
    return pid === null ? undefined : first.get(pid);
  };

  // Every match and the path up to its top-level task; a walk stops at a task already shown.
  const shown = new Uint8Array(n);
  const roots: number[] = [];
  for (let i = 0; i < n; i++) {
    if (shown[i]) continue;
    const text = foldedText(tasks[i]);
    if (!terms.every((term) => text.includes(term))) continue;
    let slot = i;
    for (let steps = 0; steps <= n; steps++) {
      shown[slot] = 1;
      if (tasks[slot].pid === null) {
        roots.push(slot);
        break;
      }
      const parent = parentOf(slot);
      if (parent === undefined || shown[parent]) break; // an orphan is never listed
      slot = parent;
    }
  }

  const children = new Map<number, number[]>();
  for (let i = 0; i < n; i++) {
    const parent = shown[i] ? parentOf(i) : undefined;
    if (parent === undefined) continue;
    const list = children.get(parent);
    if (list) list.push(i);
    else children.set(parent, [i]);
  }
  for (const list of children.values()) list.sort((a, b) => tasks[a].order - tasks[b].order || a - b);

  const rank = (t: Task) => (t.done ? 2 : t.onTop ? 0 : 1);
  const key = (t: Task) =>
    options.orderType === 'updatedAt' ? timeValue(t.updatedAt) : options.orderType === 'createdAt' ? timeValue(t.createdAt) : 0;
  // Each root's rank and key worked out once, not at every comparison.
  const ranks = new Map(roots.map((r) => [r, rank(tasks[r])]));
  const keys = new Map(roots.map((r) => [r, key(tasks[r])]));
  roots.sort((a, b) => ranks.get(a)! - ranks.get(b)! || keys.get(b)! - keys.get(a)! || a - b);

  const emitted = new Uint8Array(n);
  const built = new Map<number, DisplayEntry>();
  const build = (root: number) => {
    const entry: Task[] = [];
    const stack = [root];
    while (stack.length > 0) {
      const slot = stack.pop()!;
      if (emitted[slot]) continue;
      emitted[slot] = 1;
      entry.push(tasks[slot]);
      const below = children.get(first.get(tasks[slot].id)!) ?? [];
      for (let at = below.length - 1; at >= 0; at--) stack.push(below[at]);
    }
    return entry;
  };
  return {
    count: roots.length,
    idAt: (i) => tasks[roots[i]].id,
    entryAt(i) {
      let entry = built.get(i);
      if (!entry) built.set(i, (entry = build(roots[i])));
      return entry;
    },
  };
}
