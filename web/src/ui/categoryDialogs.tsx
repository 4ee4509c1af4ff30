// The dialogs about categories: "移动待办" (choose where tasks are filed), the chip's small list
// of categories, and the category editor ("新增分类" / "编辑分类").
import { useState } from 'preact/hooks';
import type { Hub } from '../core/hub';
import { allCategoryId, categoryPalette, defaultCategoryColor, doneCategoryId, inboxCategoryId, type Category, type Task } from '../core/records';
import { t } from '../core/texts';
import { useHub } from './hubContext';
import { isDefaultColor } from './look';
import { RadioList, Sheet, openConfirm, openModal, type Choice } from './modal';
import { categoryLook, useShade } from './theme';
import { CategoryIcon, IconButton } from './widgets';

// Where a task can be filed: the inbox and the user's categories ("全部待办" and "已完成" are
// views, no place).
export function moveTargets(hub: Hub): Category[] {
  return hub.paneCategories().filter((c) => c.id !== allCategoryId && c.id !== doneCategoryId);
}

export const categoryName = (category: Category) =>
  category.id === allCategoryId || category.id === doneCategoryId || category.id === inboxCategoryId
    ? t(category.name)
    : category.name;

function MoveSheet({ current, close }: { current: string; close: (id?: string) => void }) {
  const hub = useHub();
  const targets = moveTargets(hub);
  const [chosen, setChosen] = useState(targets.some((c) => c.id === current) ? current : inboxCategoryId);
  const options: Choice<string>[] = targets.map((c) => ({ name: categoryName(c), value: c.id }));
  return (
    <Sheet title={t('移动待办')} class="move-dialog" onOk={() => close(chosen)} onCancel={() => close()}>
      <div class="sheet-list">
        <RadioList
          options={options}
          chosen={chosen}
          onChoose={setChosen}
          label={t('移动待办')}
          render={(option) => {
            const category = targets.find((c) => c.id === option.value)!;
            return (
              <>
                <CategoryIcon id={category.id} color={category.color} />
                <span class="radio-name">{option.name}</span>
              </>
            );
          }}
        />
      </div>
    </Sheet>
  );
}

// Asks where to file the tasks and files them there.
// Answers whether the tasks were moved (false: the sheet was closed).
export async function moveToCategory(hub: Hub, tasks: Task[]): Promise<boolean> {
  if (tasks.length === 0) return false;
  const id = await openModal<string>((close) => <MoveSheet current={tasks[0].category} close={close} />);
  if (id === undefined) return false;
  const fresh = tasks.map((task) => hub.taskById(task.id)).filter((task): task is Task => !!task);
  hub.moveTasks(fresh, id);
  return true;
}

// The chip's drop-down: the move targets in a small card under the chip; a choice files the
// task at once.
export async function chooseCategoryBelow(anchor: HTMLElement): Promise<string | undefined> {
  const box = anchor.getBoundingClientRect();
  return openModal<string>(
    (close) => <CategoryChoices close={close} centreX={box.left + box.width / 2} top={box.bottom + 4} />,
    { dismissible: true, barrier: 'transparent' },
  );
}

function CategoryChoices({ close, centreX, top }: { close: (id?: string) => void; centreX: number; top: number }) {
  const hub = useHub();
  const width = 132;
  const left = Math.max(8, Math.min(innerWidth - width - 8, centreX - width / 2));
  return (
    <div class="popup-card category-choices" role="menu" style={{ left: `${left}px`, top: `${top}px`, width: `${width}px` }}>
      {moveTargets(hub).map((c) => (
        <button type="button" role="menuitem" key={c.id} class="popup-row" onClick={() => close(c.id)}>
          <CategoryIcon id={c.id} color={c.color} size={19} />
          <span class="popup-label">{categoryName(c)}</span>
        </button>
      ))}
    </div>
  );
}

// ---- the editor ----

// The palette's colours by name, for those who do not see the swatch.
const colorNames = (): Record<number, string> => ({
  0xfff44336: t('红色'),
  0xffe91e63: t('粉色'),
  0xff9c27b0: t('紫色'),
  0xff3f51b5: t('靛蓝色'),
  0xff2196f3: t('蓝色'),
  0xff00bcd4: t('青色'),
  0xff009688: t('蓝绿色'),
  0xff4caf50: t('绿色'),
  0xffff9800: t('橙色'),
  0xff795548: t('棕色'),
  0xff607d8b: t('蓝灰色'),
});

function CategoryEditor({ category, close }: { category: Category | undefined; close: (saved?: boolean) => void }) {
  const hub = useHub();
  const [name, setName] = useState(category?.name ?? '');
  const [color, setColor] = useState(category?.color ?? defaultCategoryColor);
  const save = () => {
    if (name === '') return;
    const stored = category && hub.categories.find((c) => c.id === category.id);
    if (stored) hub.editCategory(stored, name, color);
    else hub.addCategory(name, color);
    close(true);
  };
  const remove = () => {
    // The editor closes first; the question decides.
    close(false);
    void openConfirm(t('确认删除此分类及其中事项？')).then((ok) => {
      const stored = ok && category && hub.categories.find((c) => c.id === category.id);
      if (stored) void hub.deleteCategory(stored);
    });
  };
  const plain = isDefaultColor(color);
  const shade = useShade();
  const names = colorNames();
  return (
    <Sheet
      title={category ? t('编辑分类') : t('新增分类')}
      class="category-editor"
      okDisabled={name === ''}
      onOk={save}
      onCancel={() => close(false)}
      extras={category && <IconButton icon="delete" label={t('删除')} class="danger" onClick={remove} />}
    >
      <div class="swatches" role="radiogroup" aria-label={t('颜色')}>
        {categoryPalette.map((swatch) => {
          const chosen = (color >>> 0) === swatch;
          const css = categoryLook(swatch, shade).mark;
          return (
            <button
              type="button"
              role="radio"
              key={swatch}
              class={chosen ? 'swatch chosen' : 'swatch'}
              aria-checked={chosen}
              aria-label={names[swatch] ?? css}
              style={{ '--swatch': css }}
              // Choosing the chosen colour again goes back to the default grey.
              onClick={() => setColor(chosen ? defaultCategoryColor : swatch)}
            />
          );
        })}
      </div>
      <label class="filled-field category-name-field">
        <span
          class={plain ? 'color-mark plain' : 'color-mark'}
          style={plain ? undefined : { background: categoryLook(color, shade).mark }}
          aria-hidden="true"
        />
        <input
          type="text"
          value={name}
          placeholder={t('名称')}
          aria-label={t('名称')}
          data-autofocus=""
          onInput={(event) => setName(event.currentTarget.value)}
        />
      </label>
    </Sheet>
  );
}

// The editor of `category`, or of a new category when there is none.
export function openCategoryEditor(category?: Category) {
  return openModal<boolean>((close) => <CategoryEditor category={category} close={close} />);
}
