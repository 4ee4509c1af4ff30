// The project's icons (assets/icons). Each becomes one stylesheet rule that paints the text
// colour through the icon's shape (a CSS mask), so an icon on a row costs one empty element
// instead of a parsed SVG: a list of a thousand rows draws several thousand of them.
import addSvg from '@assets/icons/add.svg?raw';
import arrowDownSvg from '@assets/icons/arrow_down.svg?raw';
import backSvg from '@assets/icons/back.svg?raw';
import categoryAllSvg from '@assets/icons/category_all.svg?raw';
import categoryDoneSvg from '@assets/icons/category_done.svg?raw';
import categoryInboxSvg from '@assets/icons/category_inbox.svg?raw';
import checkSvg from '@assets/icons/check.svg?raw';
import closeSvg from '@assets/icons/close.svg?raw';
import deleteSvg from '@assets/icons/delete.svg?raw';
import downloadSvg from '@assets/icons/download.svg?raw';
import dragSvg from '@assets/icons/drag.svg?raw';
import fileSvg from '@assets/icons/file.svg?raw';
import lockSvg from '@assets/icons/lock.svg?raw';
import moreSvg from '@assets/icons/more.svg?raw';
import moveSvg from '@assets/icons/move.svg?raw';
import openSvg from '@assets/icons/open.svg?raw';
import pinSvg from '@assets/icons/pin.svg?raw';
import searchSvg from '@assets/icons/search.svg?raw';
import unpinSvg from '@assets/icons/unpin.svg?raw';

const icons = {
  add: addSvg,
  arrowDown: arrowDownSvg,
  back: backSvg,
  categoryAll: categoryAllSvg,
  categoryDone: categoryDoneSvg,
  categoryInbox: categoryInboxSvg,
  check: checkSvg,
  close: closeSvg,
  delete: deleteSvg,
  download: downloadSvg,
  drag: dragSvg,
  file: fileSvg,
  lock: lockSvg,
  more: moreSvg,
  move: moveSvg,
  open: openSvg,
  pin: pinSvg,
  search: searchSvg,
  unpin: unpinSvg,
};

export type IconName = keyof typeof icons;

const maskOf = (svg: string) => `url("data:image/svg+xml,${encodeURIComponent(svg.trim())}")`;

// Adds the icons' rules to the document once.
export function installIcons(doc: Document = document) {
  const rules = Object.entries(icons).map(
    ([name, svg]) => `.icon-${name}{-webkit-mask-image:${maskOf(svg)};mask-image:${maskOf(svg)}}`,
  );
  const style = doc.createElement('style');
  style.textContent = rules.join('\n');
  doc.head.appendChild(style);
}
