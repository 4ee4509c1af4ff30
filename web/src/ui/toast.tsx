// The short notice: 2 seconds at the bottom (or the top) centre; a newer one replaces it. It
// takes no input, so everything under it stays usable. A notice with an action ("撤销") stays
// 5 seconds and its button is the one thing in it that takes a click.
import { createStore, useStore } from './store';

interface Toast {
  id: number;
  text: string;
  top: boolean;
  action?: { label: string; run: () => void };
}

const current = createStore<Toast | null>(null);
let counter = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
const plainMs = 2000;
const actionMs = 5000;

export function showToast(text: string, top = false, action?: Toast['action']) {
  clearTimeout(timer);
  const toast = { id: ++counter, text, top, action };
  current.set(toast);
  timer = setTimeout(() => hideToast(toast), action ? actionMs : plainMs);
}

// Takes the notice away (only that one, when given: a newer one stays).
export function hideToast(toast?: Toast) {
  if (!toast || current.get() === toast) current.set(null);
}

export function shownToast() {
  return current.get();
}

export function ToastHost() {
  const toast = useStore(current);
  return (
    <div class={toast?.top ? 'toast-layer top' : 'toast-layer'} role="status" aria-live="polite">
      {toast && (
        <div class={toast.action ? 'toast with-action' : 'toast'} key={toast.id}>
          <span>{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              class="toast-action"
              onClick={() => {
                hideToast(toast);
                toast.action!.run();
              }}
            >
              {toast.action.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
