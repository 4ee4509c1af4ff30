// The server wants its password: a grey page with a centred card titled with the app's name,
// the password field, "在此设备上保持登录" (unticked: the login lasts for this browser session) and
// one full-width "登录", off while the field is empty; Enter logs in too.
// A wrong password says so at the top; so does a refusal because this address is held back
// after too many wrong tries (the password may well have been right), with the minutes left when
// the server's answer gives them.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../core/texts';
import { useHub } from './hubContext';
import { heldBackNotice } from './loginNotice';
import { hideToast, showToast } from './toast';
import { Icon } from './widgets';

export function LoginPage() {
  const hub = useHub();
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  // Unticked, the browser forgets the login when its session ends.
  const [keep, setKeep] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    hub.prepareLogin();
  }, []);
  const submit = async (event: Event) => {
    event.preventDefault();
    if (password === '' || busy) return;
    setBusy(true);
    try {
      const answer = await hub.login(password, keep);
      // A notice of an earlier refusal goes with a login that succeeds.
      if (answer === 'accepted') hideToast();
      else if (answer === 'wrong') showToast(t('密码不正确'), true);
      else showToast(heldBackNotice(answer.retryAfter), true);
    } catch (error) {
      console.warn('plenk: login', error);
      showToast(t('服务不可达，请确认服务已开启'), true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="login-page">
      <form class="sheet center login-card" onSubmit={submit}>
        <div class="sheet-title">
          <h1>{t('Orvane待办')}</h1>
        </div>
        <label class="filled-field password-field">
          <Icon name="lock" size={16} />
          <input
            ref={field}
            type="password"
            autoComplete="current-password"
            placeholder={t('密码')}
            aria-label={t('密码')}
            value={password}
            onInput={(event) => setPassword(event.currentTarget.value)}
          />
        </label>
        <label class="keep-login">
          <input type="checkbox" checked={keep} onChange={(event) => setKeep(event.currentTarget.checked)} />
          {t('在此设备上保持登录')}
        </label>
        <button type="submit" class="login-button" disabled={password === '' || busy}>
          {t('登录')}
        </button>
      </form>
    </div>
  );
}
