// The category pane, beside the list on a wide window or as the header's drop-down: a card with
// the three built-in categories, "分类管理" with its edit switch, then the user's categories and
// "新增". In edit mode a user category opens its editor instead of its list, and its handle
// reorders the user's categories (dragged, or with the arrow keys).
import { useRef, useState } from 'preact/hooks';
import { allCategoryId, doneCategoryId, inboxCategoryId, type Category } from '../core/records';
import { t } from '../core/texts';
import { categoryName, openCategoryEditor } from './categoryDialogs';
import { useHub } from './hubContext';
import { moved, useReorder, type Reorder } from './reorder';
import { CategoryIcon, Icon, TextButton, named } from './widgets';

const builtInIds = new Set([allCategoryId, doneCategoryId, inboxCategoryId]);

function CategoryTile({
  category,
  count,
  selected,
  editMode,
  onTap,
  index = -1,
  reorder,
}: {
  category: Category;
  count: number;
  selected: boolean;
  editMode: boolean;
  onTap: () => void;
  index?: number;
  reorder?: Reorder;
}) {
  const dragged = reorder !== undefined && reorder.dragIndex === index;
  return (
    <li
      class={dragged ? 'tile-row dragged' : 'tile-row'}
      data-category-id={category.id}
      style={dragged ? { transform: `translateY(${reorder.delta}px)` } : undefined}
    >
      <button
        type="button"
        class={selected ? 'category-tile selected' : 'category-tile'}
        aria-current={selected ? 'true' : undefined}
        onClick={onTap}
      >
        <CategoryIcon id={category.id} color={category.color} />
        <span class="tile-name">{categoryName(category)}</span>
        {!editMode && <span class="tile-count">{count}</span>}
      </button>
      {editMode && reorder && (
        <button type="button" class="drag-handle tile-handle" aria-label={named(t('移动：%1'), categoryName(category))} title={t('移动')} {...reorder.handleProps(index, category.id)}>
          <Icon name="drag" size={18} />
        </button>
      )}
    </li>
  );
}

export function CategoryPane({
  selectedId,
  onSelect,
  popup = false,
}: {
  selectedId: string;
  onSelect: (id: string) => void;
  popup?: boolean;
}) {
  const hub = useHub();
  const [editMode, setEditMode] = useState(false);
  const pane = hub.paneCategories();
  const counts = hub.categoryCounts();
  const builtIns = pane.filter((c) => builtInIds.has(c.id));
  const stored = pane.filter((c) => !builtInIds.has(c.id));
  const userList = useRef<HTMLUListElement>(null);
  const reorder = useReorder(
    userList,
    '.tile-row',
    stored.length,
    (from, gap) => {
      const ordered = moved(stored, from, gap);
      ordered.forEach((c, n) => (c.order = n));
      hub.reorderCategories(ordered);
    },
    (id) => `[data-category-id="${CSS.escape(id)}"] .tile-handle`,
  );
  const tap = (category: Category, builtIn: boolean) => {
    if (editMode && !builtIn) void openCategoryEditor(category);
    else onSelect(category.id);
  };
  return (
    <nav class={popup ? 'category-pane popup' : 'category-pane'} aria-label={t('分类管理')}>
      <ul class="pane-card">
        {builtIns.map((c) => (
          <CategoryTile
            key={c.id}
            category={c}
            count={counts.get(c.id) ?? 0}
            selected={c.id === selectedId}
            editMode={false}
            onTap={() => tap(c, true)}
          />
        ))}
      </ul>
      <div class="manage-row">
        <span>{t('分类管理')}</span>
        <TextButton class="edit-categories" aria-pressed={editMode} onClick={() => setEditMode(!editMode)}>
          {editMode ? t('完成') : t('编辑')}
        </TextButton>
      </div>
      <div class="pane-card user-card">
        <ul class={reorder.dragIndex >= 0 ? 'user-categories dragging' : 'user-categories'} ref={userList}>
          {stored.map((c, index) => (
            <CategoryTile
              key={c.id}
              category={c}
              count={counts.get(c.id) ?? 0}
              selected={c.id === selectedId}
              editMode={editMode}
              onTap={() => tap(c, false)}
              index={index}
              reorder={reorder}
            />
          ))}
          {reorder.lineTop !== undefined && <li class="drop-line" aria-hidden="true" style={{ top: `${reorder.lineTop}px` }} />}
        </ul>
        <button type="button" class="category-tile add-tile" onClick={() => void openCategoryEditor()}>
          <Icon name="add" size={21} />
          <span class="tile-name">{t('新增')}</span>
        </button>
      </div>
    </nav>
  );
}
