// Over everything while the live channel is down: a light barrier that takes all input and a
// card saying that it reconnects. "重试" (also Enter) tries at once instead of at the next
// attempt; nothing is reloaded, so every unsent edit stays (and is kept across a reload too).
// The keyboard stays on the card (Tab goes round it, Escape has nothing to close) and goes back
// where it was once the connection is back.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../core/texts';
import { useEscape } from './escape';
import { useHub } from './hubContext';
import { keepTabInside } from './modal';

// `opener`: what held the keyboard before the banner came (the window under it is inert by now).
export function ConnectionBanner({ opener }: { opener: HTMLElement | null }) {
  const hub = useHub();
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  // Escape goes to no modal or page under the banner.
  useEscape(() => button.current?.focus({ preventScroll: true }));
  useEffect(() => {
    const previous = opener;
    button.current?.focus({ preventScroll: true });
    // A click on the barrier leaves the keyboard on the card.
    const keep = (event: FocusEvent) => {
      if (!root.current?.contains(event.target as Node)) button.current?.focus({ preventScroll: true });
    };
    document.addEventListener('focusin', keep);
    return () => {
      document.removeEventListener('focusin', keep);
      // once the window under it is live again (it is inert while this runs)
      void Promise.resolve().then(() => {
        if (previous?.isConnected) previous.focus({ preventScroll: true });
      });
    };
  }, []);
  return (
    <div
      ref={root}
      class="connection-banner"
      role="alertdialog"
      aria-modal="true"
      aria-label={t('连接断开，尝试重连中...')}
      onKeyDown={(event) => keepTabInside(event, root.current)}
      onMouseDown={(event) => {
        if (event.target === root.current) event.preventDefault();
      }}
    >
      <div class="banner-card">
        <p>{t('连接断开，尝试重连中...')}</p>
        <button type="button" ref={button} class="text-button strong" onClick={() => hub.retry()}>
          {t('重试')}
        </button>
      </div>
    </div>
  );
}
