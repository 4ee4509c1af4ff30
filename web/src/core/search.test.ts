// The search's cases the desktop's suite reads too (tests/fixtures/shared_cases.json), so both
// clients find, chain and emphasise the same tasks.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { taskFromJson } from './records';
import { folded, matchRanges, searchContentLine, searchList, searchTerms } from './search';

const shared = JSON.parse(readFileSync(new URL('../../../tests/fixtures/shared_cases.json', import.meta.url), 'utf8')).search;

describe('search', () => {
  const tasks = shared.tasks.map(taskFromJson);

  it.each(shared.cases)('$name', ({ query, entries }) => {
    expect(searchList(tasks, searchTerms(query), shared.setting).map((e) => e.map((t) => t.id))).toEqual(entries);
  });

  it.each(shared.highlights)('emphasises "$query" in $text', ({ text, query, ranges }) => {
    expect(matchRanges(text, searchTerms(query))).toEqual(ranges);
  });

  it.each(shared.contentLines)('shows the line of "$query"', ({ content, query, line }) => {
    expect(searchContentLine(content, searchTerms(query))).toBe(line);
  });

  it('folds without moving a character', () => {
    for (const text of ['İSTANBUL', 'ΟΔΟΣ', 'Straße', '\u{10400}x', 'Ǆ']) expect(folded(text)).toHaveLength(text.length);
    expect(folded('ΟΔΟΣ')).toBe('οδοσ');
  });

  it('finds a task by its new text after an edit', () => {
    const edited = tasks.map((t: ReturnType<typeof taskFromJson>) => ({ ...t }));
    expect(searchList(edited, searchTerms('milk'), shared.setting)).toEqual([]);
    edited[0].title = 'Buy milk';
    expect(searchList(edited, searchTerms('MILK'), shared.setting).map((e) => e[0].id)).toEqual([edited[0].id]);
  });
});
