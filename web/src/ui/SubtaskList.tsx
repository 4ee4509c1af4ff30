// The direct sub-tasks of a task page by order. Each row: a drag handle, the round check, the
// title over the first line of its description, and its progress ring; a tap opens the
// sub-task's own page. The handle reorders (dragged, or with the arrow keys).
import { useRef } from 'preact/hooks';
import { t } from '../core/texts';
import { firstLine } from './dateLabel';
import { useHub } from './hubContext';
import { touchQuery } from './look';
import { useMediaQuery } from './media';
import { moved, useReorder } from './reorder';
import { confirmDeleteTask } from './TaskList';
import { CheckButton, Icon, IconButton, ProgressRing, named } from './widgets';

export function SubtaskList({ parentId, ringColor, onOpen }: { parentId: string; ringColor: string; onOpen: (id: string) => void }) {
  const hub = useHub();
  const touch = useMediaQuery(touchQuery);
  const list = useRef<HTMLUListElement>(null);
  const subtasks = hub.subTasks(parentId);
  const reorder = useReorder(
    list,
    '.subtask-row',
    subtasks.length,
    (from, gap) => {
      const parent = hub.taskById(parentId);
      if (parent) hub.reorderSubTasks(parent, moved(hub.subTasks(parentId), from, gap));
    },
    (id) => `[data-task-id="${CSS.escape(id)}"] .drag-handle`,
  );

  return (
    <ul class={reorder.dragIndex >= 0 ? 'subtask-list dragging' : 'subtask-list'} ref={list}>
      {subtasks.map((task, index) => {
        const progress = hub.progress(task.id);
        const dragged = reorder.dragIndex === index;
        return (
          <li
            key={task.id}
            class={['subtask-row', task.done && 'done', dragged && 'dragged'].filter(Boolean).join(' ')}
            data-task-id={task.id}
            style={dragged ? { transform: `translateY(${reorder.delta}px)` } : undefined}
          >
            <button type="button" class="drag-handle" aria-label={named(t('移动：%1'), task.title)} title={t('移动')} {...reorder.handleProps(index, task.id)}>
              <Icon name="drag" size={18} />
            </button>
            <div class="subtask-card">
              <CheckButton done={task.done} title={task.title} onClick={() => hub.toggleDone(task)} />
              <button
                type="button"
                class="subtask-open"
                onClick={() => onOpen(task.id)}
                onKeyDown={(event) => {
                  if (event.key === 'Delete') {
                    event.preventDefault();
                    confirmDeleteTask(hub, task);
                  }
                }}
              >
                <span class="subtask-title">{task.title || <span class="placeholder">{t('标题')}</span>}</span>
                {task.content && <span class="subtask-content">{firstLine(task.content)}</span>}
              </button>
              {progress !== undefined && <ProgressRing progress={progress} color={ringColor} />}
              <IconButton
                icon="delete"
                label={named(t('删除：%1'), task.title)}
                size={20}
                class={touch ? 'row-action delete-action shown' : 'row-action delete-action'}
                onClick={() => confirmDeleteTask(hub, task)}
              />
              <Icon name="open" size={18} class="open-mark" />
            </div>
          </li>
        );
      })}
      {reorder.lineTop !== undefined && <li class="drop-line" aria-hidden="true" style={{ top: `${reorder.lineTop}px` }} />}
    </ul>
  );
}
