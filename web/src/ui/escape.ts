// Escape closes the topmost thing that asked for it: a modal, then a drilled-down page. One
// listener for the window; handlers are kept in the order they were registered.
import { useEffect, useRef } from 'preact/hooks';

const handlers: Array<{ current: () => void }> = [];
let installed = false;

function install() {
  if (installed) return;
  installed = true;
  addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
    const top = handlers[handlers.length - 1];
    if (!top) return;
    event.preventDefault();
    top.current();
  });
}

// While `active`, Escape runs `handler` unless something registered later takes it first.
export function useEscape(handler: () => void, active = true) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!active) return;
    install();
    const entry = { current: () => ref.current() };
    handlers.push(entry);
    return () => {
      const at = handlers.indexOf(entry);
      if (at >= 0) handlers.splice(at, 1);
    };
  }, [active]);
}

// Enter that confirms a one-line field, but not the Enter that ends an input method's composing.
export const isConfirmKey = (event: KeyboardEvent) =>
  event.key === 'Enter' && !event.isComposing && event.keyCode !== 229;
