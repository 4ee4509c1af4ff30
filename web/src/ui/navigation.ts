// The pages over the home view: the right column's stack on a wide window, pages pushed over
// the list on a narrow one. The stack lives in the browser's history too, so the browser's back
// button closes a page and a reload keeps it.
import { useEffect, useRef, useState } from 'preact/hooks';

export type Page = { kind: 'task'; id: string } | { kind: 'settings' };

interface HistoryState {
  plenkPages?: Page[];
}

const pagesOf = (state: unknown): Page[] => {
  const pages = (state as HistoryState | null)?.plenkPages;
  return Array.isArray(pages) ? pages : [];
};

export interface Navigation {
  pages: Page[];
  // Opens a page above the current ones (a sub-task from its parent's page).
  push(page: Page): void;
  // Opens a page in place of all others (a task from the list, the settings).
  replaceAll(page: Page): void;
  // Closes the top page.
  back(): void;
}

export function useNavigation(): Navigation {
  const [pages, setPages] = useState<Page[]>(() => pagesOf(history.state));
  const current = useRef(pages);
  current.current = pages;

  useEffect(() => {
    const onPop = (event: PopStateEvent) => setPages(pagesOf(event.state));
    addEventListener('popstate', onPop);
    return () => removeEventListener('popstate', onPop);
  }, []);

  const write = (next: Page[], push: boolean) => {
    const state: HistoryState = { plenkPages: next };
    if (push) history.pushState(state, '');
    else history.replaceState(state, '');
    current.current = next;
    setPages(next);
  };

  return {
    pages,
    push: (page) => write([...current.current, page], true),
    replaceAll: (page) => write([page], current.current.length === 0),
    back() {
      const now = current.current;
      if (now.length === 0) return;
      // Our own entry of this depth lies behind the current one: let the browser go back.
      if (pagesOf(history.state).length === now.length && history.length > 1) history.back();
      else write(now.slice(0, -1), false);
    },
  };
}
