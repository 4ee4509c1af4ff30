// The short notice: 2 seconds at the bottom (or the top) centre; a newer one replaces it. It
// takes no input, so everything under it stays usable.
import { createStore, useStore } from './store';

interface Toast {
  id: number;
  text: string;
  top: boolean;
}

const current = createStore<Toast | null>(null);
let counter = 0;
let timer: ReturnType<typeof setTimeout> | undefined;

export function showToast(text: string, top = false) {
  clearTimeout(timer);
  const toast = { id: ++counter, text, top };
  current.set(toast);
  timer = setTimeout(() => {
    if (current.get() === toast) current.set(null);
  }, 2000);
}

export function ToastHost() {
  const toast = useStore(current);
  return (
    <div class={toast?.top ? 'toast-layer top' : 'toast-layer'} role="status" aria-live="polite">
      {toast && (
        <div class="toast" key={toast.id}>
          {toast.text}
        </div>
      )}
    </div>
  );
}
