// The main screen. Wide: the category pane, the list with its header and input line, and the
// right column with the open page (or an empty grey area). Narrow: the list under a header
// whose category name opens the category pane as a drop-down; a page covers the list, with a
// back button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { allCategoryId, builtInCategories } from '../core/records';
import { t } from '../core/texts';
import { categoryName } from './categoryDialogs';
import { CategoryPane } from './CategoryPane';
import { useHub } from './hubContext';
import { wideQuery } from './look';
import { useMediaQuery } from './media';
import { openModal } from './modal';
import { useNavigation, type Navigation, type Page } from './navigation';
import { SettingsPage } from './SettingsPage';
import { TaskInput, TaskList } from './TaskList';
import { TaskPage } from './TaskPage';
import { Icon, IconButton } from './widgets';

const selectedKey = 'plenk.category';

// The selected category outlives a reload of the tab.
function useSelectedCategory(): [string, (id: string) => void] {
  const [id, setId] = useState(() => {
    try {
      return sessionStorage.getItem(selectedKey) ?? allCategoryId;
    } catch {
      return allCategoryId;
    }
  });
  return [
    id,
    (next: string) => {
      try {
        sessionStorage.setItem(selectedKey, next);
      } catch {
        // a tab without storage keeps the choice in memory only
      }
      setId(next);
    },
  ];
}

// The narrow header's drop-down: the category pane under the header, closed by a choice.
function openCategoryDropdown(anchor: HTMLElement, selectedId: string, onSelect: (id: string) => void) {
  const box = anchor.getBoundingClientRect();
  return openModal<void>(
    (close) => (
      <div class="category-dropdown" style={{ top: `${box.bottom}px` }}>
        <CategoryPane
          popup
          selectedId={selectedId}
          onSelect={(id) => {
            onSelect(id);
            close();
          }}
        />
      </div>
    ),
    { dismissible: true, barrier: 'transparent' },
  );
}

function ListHeader({
  name,
  compact,
  selectedId,
  onSelect,
  onSettings,
}: {
  name: string;
  compact: boolean;
  selectedId: string;
  onSelect: (id: string) => void;
  onSettings: () => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <header class="list-header">
      {compact ? (
        <button
          type="button"
          class="category-title"
          aria-haspopup="true"
          aria-expanded={open}
          onClick={(event) => {
            setOpen(true);
            void openCategoryDropdown(event.currentTarget, selectedId, onSelect).then(() => setOpen(false));
          }}
        >
          <span class="category-name">{name}</span>
          <Icon name="arrowDown" size={21} class={open ? 'dropdown-arrow open' : 'dropdown-arrow'} />
        </button>
      ) : (
        <h1 class="category-title">{name}</h1>
      )}
      <IconButton icon="more" label={t('更多设置')} class="settings-button" onClick={onSettings} />
    </header>
  );
}

function PageView({ page, nav, depth, canGoBack }: { page: Page; nav: Navigation; depth: number; canGoBack: boolean }) {
  const common = { canGoBack, onBack: nav.back, top: true };
  if (page.kind === 'settings') return <SettingsPage key={`settings-${depth}`} {...common} />;
  return (
    <TaskPage
      key={`${depth}-${page.id}`}
      taskId={page.id}
      {...common}
      onOpenSubtask={(id) => nav.push({ kind: 'task', id })}
    />
  );
}

export function HomeView() {
  const hub = useHub();
  const wide = useMediaQuery(wideQuery);
  const nav = useNavigation();
  const [selectedId, select] = useSelectedCategory();
  const category = hub.categoryById(selectedId);

  // A category that is gone (deleted here or elsewhere) leaves "全部待办" selected.
  useEffect(() => {
    if (!category) select(allCategoryId);
  }, [category === undefined]);

  const shown = category ?? builtInCategories[0];
  const top = nav.pages[nav.pages.length - 1];
  const topTask = nav.pages[0]?.kind === 'task' ? nav.pages[0].id : undefined;
  const covered = !wide && top !== undefined;
  // What opened a page over the list takes the keyboard back when the list shows again.
  const opener = useRef<HTMLElement | null>(null);
  const open = (page: Page) => {
    opener.current = document.activeElement as HTMLElement | null;
    nav.replaceAll(page);
  };
  const openTask = (id: string) => open({ kind: 'task', id });
  const openSettings = () => open({ kind: 'settings' });
  useEffect(() => {
    if (!covered && opener.current?.isConnected) opener.current.focus({ preventScroll: true });
  }, [covered]);

  return (
    <div class={wide ? 'home wide' : 'home narrow'}>
      {wide && (
        <aside class="category-column">
          <CategoryPane selectedId={shown.id} onSelect={select} />
        </aside>
      )}
      <main class="list-column" inert={covered} aria-hidden={covered ? 'true' : undefined}>
        <ListHeader name={categoryName(shown)} compact={!wide} selectedId={shown.id} onSelect={select} onSettings={openSettings} />
        <TaskInput categoryId={shown.id} />
        <div class="list-scroll">
          <TaskList categoryId={shown.id} currentId={wide ? topTask : undefined} onOpen={openTask} />
        </div>
      </main>
      {wide ? (
        <section class="detail-column">
          {top ? <PageView page={top} nav={nav} depth={nav.pages.length} canGoBack={nav.pages.length > 1} /> : <div class="empty-detail" />}
        </section>
      ) : (
        top && (
          <section class="page-cover">
            <PageView page={top} nav={nav} depth={nav.pages.length} canGoBack />
          </section>
        )
      )}
    </div>
  );
}
