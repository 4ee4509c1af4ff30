// The names of the project's icons (assets/icons); ui/icons.css holds their shapes.
export const iconNames = [
  'add',
  'arrowDown',
  'back',
  'categoryAll',
  'categoryDone',
  'categoryInbox',
  'check',
  'close',
  'delete',
  'download',
  'drag',
  'file',
  'lock',
  'more',
  'move',
  'open',
  'pin',
  'search',
  'unpin',
] as const;

export type IconName = (typeof iconNames)[number];
