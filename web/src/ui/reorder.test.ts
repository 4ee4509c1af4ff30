import { describe, expect, it } from 'vitest';
import { gapFor, moved } from './reorder';

describe('gapFor', () => {
  // Rows 40 pixels high: middles at 20, 60, 100, 140.
  const middles = [20, 60, 100, 140];
  it.each([
    // from, delta, gap
    [0, 0, 1],
    [0, 39, 1],
    [0, 41, 2],
    [0, 121, 4],
    [3, 0, 4],
    [3, -39, 4],
    [3, -41, 2],
    [3, -81, 1],
    [3, -200, 0],
    [1, -41, 0],
    [1, 41, 3],
  ])('row %i moved by %i drops into gap %i', (from, delta, gap) => {
    expect(gapFor(from, middles, delta)).toBe(gap);
  });
});

describe('moved', () => {
  const items = ['a', 'b', 'c', 'd'];
  it.each([
    [0, 0, ['a', 'b', 'c', 'd']],
    [0, 1, ['a', 'b', 'c', 'd']],
    [0, 2, ['b', 'a', 'c', 'd']],
    [0, 4, ['b', 'c', 'd', 'a']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [2, 1, ['a', 'c', 'b', 'd']],
    [1, 3, ['a', 'c', 'b', 'd']],
  ])('item %i into gap %i', (from, gap, order) => {
    expect(moved(items, from, gap)).toEqual(order);
  });
});
