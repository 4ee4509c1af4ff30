// Colours the screens derive from records, and the layout's breakpoint.
import { defaultCategoryColor } from '../core/records';

export const grey = '#808080';
// Three columns from this width; below it one column with pages pushed over the list.
export const wideQuery = '(min-width: 840px)';
// Rows slide to reveal their actions where there is no hover (touch screens).
export const touchQuery = '(hover: none)';

export const rgbOf = (argb: number): [number, number, number] => [(argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255];

const hex = (n: number) => Math.round(n).toString(16).padStart(2, '0');

// The colour at `alpha` over white, as an opaque colour (a row's card takes its category's
// colour at 30 %).
export function tintOf(argb: number, alpha = 0.3): string {
  return '#' + rgbOf(argb).map((c) => hex(c * alpha + 255 * (1 - alpha))).join('');
}

export const isDefaultColor = (argb: number) => argb >>> 0 === defaultCategoryColor;
