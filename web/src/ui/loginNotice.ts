import { t } from '../core/texts';

// The notice of a login refused because this address is held back: the server's seconds as
// whole minutes, rounded up; without them, no time at all.
export function heldBackNotice(retryAfter?: number): string {
  if (retryAfter === undefined) return t('尝试次数过多，请稍后再试');
  return t('尝试次数过多，请在%1分钟后再试').replace('%1', String(Math.ceil(retryAfter / 60)));
}
