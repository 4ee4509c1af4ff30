// Over everything while the live channel is down: a light barrier that takes all input and a
// card saying that it reconnects. "重试" (also Enter) tries at once instead of at the next
// attempt; nothing is reloaded, so every unsent edit stays (and is kept across a reload too).
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../core/texts';
import { useHub } from './hubContext';

export function ConnectionBanner() {
  const hub = useHub();
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    button.current?.focus({ preventScroll: true });
    return () => {
      if (previous?.isConnected) previous.focus({ preventScroll: true });
    };
  }, []);
  return (
    <div class="connection-banner" role="alertdialog" aria-modal="true" aria-label={t('连接断开，尝试重连中...')}>
      <div class="banner-card">
        <p>{t('连接断开，尝试重连中...')}</p>
        <button type="button" ref={button} class="text-button strong" onClick={() => hub.retry()}>
          {t('重试')}
        </button>
      </div>
    </div>
  );
}
