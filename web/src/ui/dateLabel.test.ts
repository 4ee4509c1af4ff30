import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useLanguage } from '../core/texts';
import { firstLine, formatRelativeDate } from './dateLabel';

// The cases the desktop's suite reads too (tst_screen_list dateLabels), in every language.
const shared = JSON.parse(readFileSync(new URL('../../../tests/fixtures/shared_cases.json', import.meta.url), 'utf8'));

interface DateCase {
  name: string;
  at: string;
  [language: string]: string | { list: string; detail: string };
}

describe.each(['zh', 'en'])('formatRelativeDate in %s', (languageName) => {
  const [year, month, day, hour] = shared.dateLabels.now.split(/[-T:]/).map(Number);
  const now = new Date(year, month - 1, day, hour, 0, 0);
  beforeAll(() => useLanguage(languageName));
  afterAll(() => useLanguage('zh'));

  it.each(shared.dateLabels.cases as DateCase[])('$name', (c) => {
    const expected = c[languageName] as { list: string; detail: string };
    expect(formatRelativeDate(c.at, 'list', now)).toBe(expected.list);
    expect(formatRelativeDate(c.at, 'detail', now)).toBe(expected.detail);
  });

  it('labels no text that is no date', () => {
    expect(formatRelativeDate('yesterday', 'list', now)).toBe('');
  });
});

describe('firstLine', () => {
  it.each([
    ['', ''],
    ['one line', 'one line'],
    ['first\nsecond', 'first'],
    ['first\r\nsecond', 'first'],
    ['first\rsecond', 'first'],
    ['first\u2028second', 'first'],
    ['first\u2029second', 'first'],
    ['\nafter an empty first line', ''],
  ])('%j', (text, line) => {
    expect(firstLine(text)).toBe(line);
  });
});
