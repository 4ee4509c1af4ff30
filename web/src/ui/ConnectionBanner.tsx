// Over everything while the live channel is down: a light barrier that takes all input and a
// card saying that it reconnects. The page has no data of its own to go back to, so "关闭连接"
// (also Enter) reloads it.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../core/texts';

export function ConnectionBanner() {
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
        <button type="button" ref={button} class="text-button strong" onClick={() => location.reload()}>
          {t('关闭连接')}
        </button>
      </div>
    </div>
  );
}
