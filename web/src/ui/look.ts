// The layout's breakpoints and what the screens read off a category colour.
import { defaultCategoryColor } from '../core/records';

// Three columns from this width; below it one column with pages pushed over the list.
export const wideQuery = '(min-width: 840px)';
// Rows slide to reveal their actions where there is no hover (touch screens).
export const touchQuery = '(hover: none)';

export const isDefaultColor = (argb: number) => argb >>> 0 === defaultCategoryColor;
