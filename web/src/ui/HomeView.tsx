// The main screen. Wide: the category pane, the list with its header and input line, and the
// right column with the open page (or an empty grey area). Narrow: the list under a header
// whose category name opens the category pane as a drop-down; a page covers the list, with a
// back button.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { allCategoryId, builtInCategories } from '../core/records';
import { searchTerms } from '../core/search';
import { t } from '../core/texts';
import { categoryName } from './categoryDialogs';
import { CategoryPane } from './CategoryPane';
import { useEscape } from './escape';
import { useHub } from './hubContext';
import { wideQuery } from './look';
import { useMediaQuery } from './media';
import { openModal } from './modal';
import { useNavigation, type Navigation, type Page } from './navigation';
import { SettingsPage } from './SettingsPage';
import { SearchResults, TaskInput, TaskList, type Selection } from './TaskList';
import { moveToCategory } from './categoryDialogs';
import { openConfirm } from './modal';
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

// The search field in the header: what is typed filters the list at once; Escape (see
// HomeView) or the close button ends the search.
function SearchField({ text, onText, onClose }: { text: string; onText: (text: string) => void; onClose: () => void }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <div class="input-card search-field">
      <Icon name="search" size={18} />
      <input
        ref={field}
        type="search"
        enterKeyHint="search"
        aria-label={t('搜索待办')}
        placeholder={t('搜索待办')}
        value={text}
        onInput={(event) => onText(event.currentTarget.value)}
      />
      <IconButton icon="close" label={t('关闭搜索')} size={20} class="close-search" onClick={onClose} />
    </div>
  );
}

function ListHeader({
  name,
  compact,
  selectedId,
  onSelect,
  onSettings,
  search,
  onSearch,
  selected,
  onSelecting,
}: {
  name: string;
  compact: boolean;
  selectedId: string;
  onSelect: (id: string) => void;
  onSettings: () => void;
  // The search's text while it is open.
  search: string | null;
  onSearch: (text: string | null) => void;
  // How many tasks are selected, in selection mode.
  selected: number | null;
  onSelecting: (on: boolean) => void;
}) {
  const [open, setOpen] = useState(false);
  if (selected !== null)
    return (
      <header class="list-header selecting">
        <IconButton icon="close" label={t('结束批量操作')} class="end-selection" onClick={() => onSelecting(false)} />
        <h1 class="selection-title">{t('%1 事项已选中').replace('%1', String(selected))}</h1>
      </header>
    );
  let title;
  if (search !== null) title = <SearchField text={search} onText={onSearch} onClose={() => onSearch(null)} />;
  else if (compact)
    title = (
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
    );
  else title = <h1 class="category-title">{name}</h1>;
  return (
    <header class="list-header">
      {title}
      {search === null && <IconButton icon="search" label={t('搜索待办')} class="search-button" onClick={() => onSearch('')} />}
      {search === null && <IconButton icon="check" label={t('批量操作')} class="select-button" onClick={() => onSelecting(true)} />}
      <IconButton icon="more" label={t('更多设置')} class="settings-button" onClick={onSettings} />
    </header>
  );
}

// Ctrl+F, or "/" outside a text field, opens the search (or puts the keyboard back in it).
function useSearchKeys(open: () => void) {
  const ref = useRef(open);
  ref.current = open;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing || event.altKey) return;
      const target = event.target as HTMLElement | null;
      const typing = target?.closest('input, textarea, [contenteditable="true"]') != null;
      const find = event.key === 'f' && (event.ctrlKey || event.metaKey) && !event.shiftKey;
      const slash = event.key === '/' && !event.ctrlKey && !event.metaKey && !typing;
      if (!find && !slash) return;
      if (document.querySelector('.modal-layer, [role="dialog"]')) return;
      event.preventDefault();
      ref.current();
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, []);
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

// The bar under the list in selection mode: move, delete, and select all (or none) of the list.
function SelectionBar({
  categoryId,
  ids,
  onChange,
  onDone,
}: {
  categoryId: string;
  ids: string[];
  onChange: (ids: string[]) => void;
  onDone: () => void;
}) {
  const hub = useHub();
  const entries = hub.displayList(categoryId);
  const all = ids.length === entries.length && entries.length > 0;
  // Ids that no longer resolve (deleted meanwhile) are left out.
  const chosen = () => ids.map((id) => hub.taskById(id)).filter((task) => task !== undefined);
  return (
    <div class="selection-bar" role="toolbar" aria-label={t('批量操作')}>
      <button type="button" class="batch-move" disabled={ids.length === 0} onClick={() => void moveToCategory(hub, chosen()).then((moved) => moved && onDone())}>
        <Icon name="move" size={22} />
        {t('移动')}
      </button>
      <button
        type="button"
        class="batch-delete"
        disabled={ids.length === 0}
        onClick={() =>
          void openConfirm(t('确认删除选中事项？')).then(async (ok) => {
            if (!ok) return;
            await hub.deleteTasks(chosen());
            onDone();
          })
        }
      >
        <Icon name="delete" size={22} />
        {t('删除')}
      </button>
      <button type="button" class={all ? 'batch-all all-selected' : 'batch-all'} onClick={() => onChange(all ? [] : entries.map((e) => e[0].id))}>
        <Icon name="check" size={22} />
        {all ? t('取消全选') : t('全选')}
      </button>
    </div>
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

  // Multi-select of top-level tasks: kept across categories, emptied when the mode changes.
  const [selectedIds, setSelectedIds] = useState<string[] | null>(null);
  const selecting = selectedIds !== null;
  const setSelecting = (on: boolean) => setSelectedIds(on ? [] : null);
  const selection: Selection | undefined = selectedIds
    ? { ids: selectedIds, toggle: (id) => setSelectedIds(selectedIds.includes(id) ? selectedIds.filter((x) => x !== id) : [...selectedIds, id]) }
    : undefined;
  useEscape(() => setSelecting(false), selecting && !covered);

  // The search lies over the category's list, which keeps its place for when the search ends.
  const [search, setSearch] = useState<string | null>(null);
  const terms = search === null ? [] : searchTerms(search);
  const listScroll = useRef<HTMLDivElement>(null);
  const keptScroll = useRef(0);
  const searching = terms.length > 0;
  const openSearch = () => {
    if (search === null) setSearch('');
    else document.querySelector<HTMLInputElement>('.search-field input')?.focus();
  };
  const closeSearch = () => {
    setSearch(null);
    document.querySelector<HTMLInputElement>('.task-input input')?.focus({ preventScroll: true });
  };
  useSearchKeys(openSearch);
  useEscape(closeSearch, search !== null && !covered);
  useLayoutEffect(() => {
    if (searching) return;
    if (listScroll.current) listScroll.current.scrollTop = keptScroll.current;
  }, [searching]);

  return (
    <div class={wide ? 'home wide' : 'home narrow'}>
      {wide && (
        <aside class="category-column">
          <CategoryPane selectedId={shown.id} onSelect={select} />
        </aside>
      )}
      <main class="list-column" inert={covered} aria-hidden={covered ? 'true' : undefined}>
        <ListHeader
          name={categoryName(shown)}
          compact={!wide}
          selectedId={shown.id}
          onSelect={select}
          onSettings={openSettings}
          search={search}
          onSearch={(text) => (text === null ? closeSearch() : setSearch(text))}
          selected={selectedIds?.length ?? null}
          onSelecting={(on) => {
            if (on) closeSearch();
            setSelecting(on);
          }}
        />
        <TaskInput categoryId={shown.id} disabled={selecting} />
        <div
          class="list-scroll"
          ref={listScroll}
          hidden={searching}
          onScroll={(event) => {
            if (!searching) keptScroll.current = event.currentTarget.scrollTop;
          }}
        >
          {/* Not drawn under a search: its scroll position is kept for when the search ends. */}
          {!searching && <TaskList categoryId={shown.id} currentId={wide ? topTask : undefined} selection={selection} onOpen={openTask} />}
        </div>
        {searching && (
          <div class="list-scroll search-results">
            <SearchResults terms={terms} currentId={wide ? topTask : undefined} onOpen={openTask} />
          </div>
        )}
        {selectedIds && <SelectionBar categoryId={shown.id} ids={selectedIds} onChange={setSelectedIds} onDone={() => setSelecting(false)} />}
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
