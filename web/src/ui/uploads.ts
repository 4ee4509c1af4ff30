// Uploads run outside the task page (it may be closed meanwhile): the percent of each task's
// upload under way, by task id.
import type { Hub } from '../core/hub';
import { t } from '../core/texts';
import { openConfirm } from './modal';
import { createStore } from './store';
import { showToast } from './toast';

export const uploadProgress = createStore<ReadonlyMap<string, number>>(new Map());

function setProgress(taskId: string, percent: number | undefined) {
  const next = new Map(uploadProgress.get());
  if (percent === undefined) next.delete(taskId);
  else next.set(taskId, percent);
  uploadProgress.set(next);
}

// Uploads `file` to the task's attachments, asking first when a file of that name is there.
export async function uploadAttachment(hub: Hub, taskId: string, file: File) {
  if (uploadProgress.get().has(taskId)) return;
  const before = hub.taskById(taskId);
  if (!before) return;
  if (before.attachments.includes(file.name)) {
    const replace = await openConfirm(t('已存在名为%1的附件，是否进行替换?').replace('%1', file.name));
    if (!replace) return;
  }
  const task = hub.taskById(taskId);
  if (!task) return;
  setProgress(taskId, 0);
  try {
    await hub.uploadAttachment(task, file, (percent) => setProgress(taskId, percent));
  } catch (error) {
    console.warn('plenk: upload', error);
    showToast(t('上传失败，请稍后重试'));
  } finally {
    setProgress(taskId, undefined);
  }
}

export async function removeAttachment(hub: Hub, taskId: string, name: string) {
  if (!(await openConfirm(t('确认删除此附件？')))) return;
  const task = hub.taskById(taskId);
  if (!task) return;
  try {
    await hub.removeAttachment(task, name);
  } catch (error) {
    console.warn('plenk: remove attachment', error);
    showToast(t('删除失败，请稍后重试'));
  }
}
