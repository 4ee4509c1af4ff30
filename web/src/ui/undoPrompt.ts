// A deletion or a move says so in a notice with "撤销" (undo); Ctrl+Z outside a text field takes
// the latest one back while it can be (30 seconds), as on the desktop.
import type { Hub } from '../core/hub';
import { t } from '../core/texts';
import type { UndoEntry } from '../core/undo';
import { showToast } from './toast';

export function describeUndoable(entry: UndoEntry): string {
  if (entry.kind === 'move') return t('已移动%1项').replace('%1', String(entry.count));
  return entry.count === 1 ? t('已删除') : t('已删除%1项').replace('%1', String(entry.count));
}

function report(restored: number) {
  showToast(restored > 0 ? t('已撤销') : t('已有新的更改，未能撤销'));
}

export function offerUndo(hub: Hub) {
  hub.onUndoable = (entry) => showToast(describeUndoable(entry), false, { label: t('撤销'), run: () => report(hub.undo(entry.id)) });
  addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.key.toLowerCase() !== 'z' || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
    const target = event.target as HTMLElement | null;
    // A text field's own Ctrl+Z undoes typing; an open dialog keeps the keys.
    if (target?.closest('input, textarea, [contenteditable="true"]')) return;
    if (document.querySelector('.modal-layer, [role="dialog"], .connection-banner')) return;
    if (hub.undoLog.size === 0) return;
    event.preventDefault();
    report(hub.undo());
  });
}
