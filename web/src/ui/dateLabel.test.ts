import { describe, expect, it } from 'vitest';
import { firstLine, formatRelativeDate } from './dateLabel';

describe('formatRelativeDate', () => {
  // 15 March 2026, 10:00 local time.
  const now = new Date(2026, 2, 15, 10, 0, 0);

  it.each([
    ['2026-03-15T09:05:00.000', '今天 09:05', '今天 09:05'],
    ['2026-03-15T00:00:00.001', '今天 00:00', '今天 00:00'],
    // Midnight itself is not after midnight: still yesterday.
    ['2026-03-15T00:00:00.000', '昨天 00:00', '昨天 00:00'],
    ['2026-03-14T00:00:00.001', '昨天 00:00', '昨天 00:00'],
    ['2026-03-14T00:00:00.000', '3月14日', '3月14日 00:00'],
    ['2026-01-01T00:00:00.001', '1月01日', '1月01日 00:00'],
    // 1 January 00:00 belongs to the earlier form, with the year.
    ['2026-01-01T00:00:00.000', '2026年1月01日', '2026年1月01日 00:00'],
    ['2025-12-31T23:59:00.000', '2025年12月31日', '2025年12月31日 23:59'],
    ['0987-07-04T08:30:00.000', '0987年7月04日', '0987年7月04日 08:30'],
    // Later than now (a clock ahead elsewhere) is still today.
    ['2026-03-16T08:00:00.000', '今天 08:00', '今天 08:00'],
  ])('%s', (iso, list, detail) => {
    expect(formatRelativeDate(iso, 'list', now)).toBe(list);
    expect(formatRelativeDate(iso, 'detail', now)).toBe(detail);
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
