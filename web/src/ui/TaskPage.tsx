// The page of one task: its title, creation date, category (top-level tasks), content,
// attachments and sub-tasks, all edited in place and saved as typed. A task that is gone closes
// its page.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import type { Task } from '../core/records';
import { t } from '../core/texts';
import { AttachmentStrip } from './attachments';
import { categoryName, chooseCategoryBelow } from './categoryDialogs';
import { formatRelativeDate } from './dateLabel';
import { isConfirmKey, useEscape } from './escape';
import { useHub } from './hubContext';
import { isDefaultColor, touchQuery } from './look';
import { categoryLook, useShade } from './theme';
import { SubtaskList } from './SubtaskList';
import { Icon, IconButton } from './widgets';

// A field edited in place: every change goes to `onText` (the text an input method is still
// composing goes when it is done, as on the desktop), and a text changed elsewhere is taken over
// without moving the caret more than it must; a field that already shows the text, or is
// composing, is left alone.
function useTextField<E extends HTMLInputElement | HTMLTextAreaElement>(text: string, onText: (text: string) => void) {
  const ref = useRef<E>(null);
  const composing = useRef(false);
  useLayoutEffect(() => {
    const field = ref.current;
    if (!field || composing.current || field.value === text) return;
    const focused = document.activeElement === field;
    const caret = field.selectionStart ?? text.length;
    field.value = text;
    if (focused) {
      const at = Math.min(caret, text.length);
      field.setSelectionRange(at, at);
    }
  });
  const props = {
    onInput(event: Event) {
      if (!(event as InputEvent).isComposing) onText((event.currentTarget as E).value);
    },
    onCompositionStart() {
      composing.current = true;
    },
    onCompositionEnd(event: CompositionEvent) {
      composing.current = false;
      onText((event.currentTarget as E).value);
    },
  };
  return { ref, props };
}


export interface PageProps {
  canGoBack: boolean;
  onBack: () => void;
  // The page is the top one of its column (Escape is its own).
  top: boolean;
}

export function BackButton({ onBack }: { onBack: () => void }) {
  return <IconButton icon="back" label={t('返回')} class="back-button" onClick={onBack} />;
}

export function TaskPage({ taskId, canGoBack, onBack, top, onOpenSubtask }: PageProps & { taskId: string; onOpenSubtask: (id: string) => void }) {
  const hub = useHub();
  const shade = useShade();
  const task = hub.taskById(taskId);
  const root = useRef<HTMLDivElement>(null);
  const edit = (change: (task: Task) => void) => {
    const fresh = hub.taskById(taskId);
    if (!fresh) return;
    change(fresh);
    hub.saveTask(fresh);
  };
  const title = useTextField<HTMLInputElement>(task?.title ?? '', (text) => edit((t) => (t.title = text)));
  const content = useTextField<HTMLTextAreaElement>(task?.content ?? '', (text) => edit((t) => (t.content = text)));
  useEscape(onBack, top && canGoBack);

  useEffect(() => {
    if (!task && hub.ready) onBack();
  }, [task === undefined]);

  // The page takes the keyboard when it opens; on a touch screen only the page, so no on-screen
  // keyboard pops up unasked.
  useEffect(() => {
    if (matchMedia(touchQuery).matches) root.current?.focus({ preventScroll: true });
    else title.ref.current?.focus({ preventScroll: true });
  }, []);

  if (!task) return <div class="task-page missing" ref={root} tabIndex={-1} />;

  const topTask = hub.rootOf(task);
  const category = hub.categoryById(topTask.category);
  const look = categoryLook(category?.color, shade);

  return (
    <div class="task-page page" ref={root} tabIndex={-1} data-task-id={task.id}>
      <header class="page-header">
        {canGoBack && <BackButton onBack={onBack} />}
        <input
          ref={title.ref}
          class="title-field"
          type="text"
          aria-label={t('标题')}
          placeholder={t('标题')}
          {...title.props}
          onKeyDown={(event) => {
            if (isConfirmKey(event)) {
              event.preventDefault();
              content.ref.current?.focus();
            }
          }}
        />
      </header>
      <div class="page-body">
        <div class="date-row">
          <span class="created-date">{formatRelativeDate(task.createdAt, 'detail')}</span>
          {task.pid === null && (
            <button
              type="button"
              class="category-chip"
              style={category && !isDefaultColor(category.color) ? { background: look.tint } : undefined}
              onClick={(event) => {
                void chooseCategoryBelow(event.currentTarget).then((id) => {
                  const fresh = id !== undefined && hub.taskById(taskId);
                  if (fresh) hub.moveTasks([fresh], id);
                });
              }}
            >
              <span>{category ? categoryName(category) : ''}</span>
              <Icon name="arrowDown" size={16} />
            </button>
          )}
        </div>
        <div class="content-card">
          <textarea
            ref={content.ref}
            class="content-field"
            aria-label={t('待办详情...')}
            placeholder={t('待办详情...')}
            {...content.props}
          />
        </div>
        <AttachmentStrip task={task} />
        <div class="input-card subtask-input">
          <Icon name="add" size={19} />
          <input
            type="text"
            enterKeyHint="done"
            aria-label={t('回车添加待办事项')}
            placeholder={t('回车添加待办事项')}
            onKeyDown={(event) => {
              if (!isConfirmKey(event)) return;
              event.preventDefault();
              const parent = hub.taskById(taskId);
              const field = event.currentTarget;
              if (parent && hub.addSubTask(parent, field.value)) field.value = '';
            }}
          />
        </div>
        <SubtaskList parentId={task.id} ringColor={look.ring} onOpen={onOpenSubtask} />
      </div>
    </div>
  );
}
