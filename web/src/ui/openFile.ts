// Opening and saving a task's files. The bytes are fetched with the code in a header and handed
// to the browser as a `blob:` address of this page, so no address with the code lands in the
// history or another tab. Only types that cannot carry script are shown (a blob of this page
// runs with its rights); everything else is saved.
import type { Task } from '../core/records';
import { t } from '../core/texts';
import type { Hub } from '../core/hub';
import { showToast } from './toast';

const inertTypes: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  avif: 'image/avif',
  ico: 'image/x-icon',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  flac: 'audio/flac',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  pdf: 'application/pdf',
  txt: 'text/plain;charset=utf-8',
};

// The type a file is shown as, by its name's ending; nothing for a file that is only saved.
export function inertTypeOf(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? undefined : inertTypes[name.slice(dot + 1).toLowerCase()];
}

// A blob address lives as long as the page unless revoked; a minute is enough for a tab to load it.
const blobLifetimeMs = 60_000;

// Hands the bytes to the browser as a download of that name.
export function saveBlob(blob: Blob, name: string) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), blobLifetimeMs);
}

// Shows the file in a new tab when it is inert, saves it otherwise.
export async function openAttachment(hub: Hub, task: Task, name: string) {
  const type = inertTypeOf(name);
  // The tab is opened now, while the click still counts as the user's; it gets the file when
  // the bytes are here.
  const tab = type ? window.open('', '_blank') : null;
  if (tab) tab.opener = null;
  try {
    const bytes = await hub.fetchAttachment(task, name);
    // The type comes from the name, never from the bytes or the server: a script named
    // "photo.png" is shown as a (broken) picture, not run.
    const blob = new Blob([bytes], { type: type ?? 'application/octet-stream' });
    if (!tab) {
      saveBlob(blob, name);
      return;
    }
    const url = URL.createObjectURL(blob);
    tab.location.href = url;
    setTimeout(() => URL.revokeObjectURL(url), blobLifetimeMs);
  } catch (error) {
    tab?.close();
    console.warn('plenk: open attachment', error);
    showToast(t('下载失败，请稍后重试'));
  }
}

export async function saveAttachment(hub: Hub, task: Task, name: string) {
  try {
    saveBlob(new Blob([await hub.fetchAttachment(task, name)], { type: 'application/octet-stream' }), name);
  } catch (error) {
    console.warn('plenk: save attachment', error);
    showToast(t('下载失败，请稍后重试'));
  }
}
