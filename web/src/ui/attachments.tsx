// A task's files: chips under its content that open or download them, "上传附件" (the page's
// own file input), the upload's progress, and "附件管理" — a sheet listing the files with
// download and delete, with "上传" at its foot and a cover while an upload runs.
import { useRef } from 'preact/hooks';
import emptyState from '../../../docs/images/empty_state.svg?raw';
import type { Task } from '../core/records';
import { t } from '../core/texts';
import { useHub } from './hubContext';
import { Sheet, openModal } from './modal';
import { openAttachment, saveAttachment } from './openFile';
import { useStore } from './store';
import { removeAttachment, uploadAttachment, uploadProgress } from './uploads';
import { Icon, IconButton, Spinner, named } from './widgets';

function FileInput({ taskId, inputRef }: { taskId: string; inputRef: { current: HTMLInputElement | null } }) {
  const hub = useHub();
  return (
    <input
      ref={inputRef}
      type="file"
      class="file-input"
      tabIndex={-1}
      aria-hidden="true"
      onChange={(event) => {
        const input = event.currentTarget;
        const file = input.files?.[0];
        input.value = '';
        if (file) void uploadAttachment(hub, taskId, file);
      }}
    />
  );
}

function DownloadButton({ task, name, size }: { task: Task; name: string; size: number }) {
  const hub = useHub();
  return (
    <IconButton
      icon="download"
      label={named(t('下载：%1'), name)}
      size={size}
      class="download-link"
      onClick={() => void saveAttachment(hub, task, name)}
    />
  );
}

const progressText = (percent: number) => t('正在上传中%1%').replace('%1', String(percent));

export function AttachmentStrip({ task }: { task: Task }) {
  const hub = useHub();
  const input = useRef<HTMLInputElement>(null);
  const percent = useStore(uploadProgress).get(task.id);
  return (
    <div class="attachments">
      {task.attachments.map((name) => (
        <span key={name} class="attachment-chip">
          <button type="button" class="attachment-open" onClick={() => void openAttachment(hub, task, name)}>
            {name}
          </button>
          <DownloadButton task={task} name={name} size={16} />
        </span>
      ))}
      {percent === undefined ? (
        <button type="button" class="pill upload-pill" onClick={() => input.current?.click()}>
          <Icon name="add" size={16} />
          {t('上传附件')}
        </button>
      ) : (
        <span class="pill upload-progress" role="status">
          <Spinner size={14} />
          {percent > 0 && progressText(percent)}
        </span>
      )}
      {task.attachments.length > 0 && (
        <button type="button" class="pill" onClick={() => void openAttachmentManager(task.id)}>
          <Icon name="file" size={16} />
          {t('附件管理')}
        </button>
      )}
      <FileInput taskId={task.id} inputRef={input} />
    </div>
  );
}

function AttachmentManager({ taskId, close }: { taskId: string; close: () => void }) {
  const hub = useHub();
  const input = useRef<HTMLInputElement>(null);
  const percent = useStore(uploadProgress).get(taskId);
  const task = hub.taskById(taskId);
  const names = task?.attachments ?? [];
  return (
    <Sheet
      title={t('附件管理')}
      class="attachment-manager"
      footer={null}
      extras={<IconButton icon="close" label={t('完成')} onClick={close} />}
    >
      <div class="attachment-area">
        {names.length === 0 ? (
          <div class="attachments-empty" aria-hidden="true" dangerouslySetInnerHTML={{ __html: emptyState }} />
        ) : (
          <ul class="attachment-list">
            {task &&
              names.map((name) => (
                <li key={name} class="attachment-row" data-name={name}>
                  <Icon name="file" size={18} />
                  <button type="button" class="attachment-name" onClick={() => void openAttachment(hub, task, name)}>
                    {name}
                  </button>
                  <DownloadButton task={task} name={name} size={22} />
                  <IconButton icon="delete" label={named(t('删除：%1'), name)} size={22} class="danger" onClick={() => void removeAttachment(hub, taskId, name)} />
                </li>
              ))}
          </ul>
        )}
        <button type="button" class="upload-button" disabled={!task} onClick={() => input.current?.click()}>
          {t('上传')}
        </button>
        <FileInput taskId={taskId} inputRef={input} />
        {percent !== undefined && (
          <div class="upload-cover" role="status">
            <Spinner />
            {percent > 0 && <span>{progressText(percent)}</span>}
          </div>
        )}
      </div>
    </Sheet>
  );
}

export function openAttachmentManager(taskId: string) {
  return openModal<void>((close) => <AttachmentManager taskId={taskId} close={() => close()} />);
}
