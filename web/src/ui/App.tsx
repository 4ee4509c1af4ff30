// The window: the login screen, the progress ring of the first load, or the main screen; above
// them the modals, the connection banner and the toast.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Hub } from '../core/hub';
import { ConnectionBanner } from './ConnectionBanner';
import { HomeView } from './HomeView';
import { HubContext } from './hubContext';
import { LoginPage } from './LoginPage';
import { useMediaQuery } from './media';
import { ModalHost, closeAllModals, useModalsOpen } from './modal';
import { ToastHost } from './toast';
import { applyAppearance, darkQuery, rememberedAppearance } from './theme';
import { Spinner } from './widgets';

// The banner waits this long before the first load is done, so a page that is still logging in
// or connecting does not flash it.
const firstConnectGraceMs = 1500;

function useHubVersion(hub: Hub) {
  const [, setVersion] = useState(hub.version);
  useEffect(() => {
    setVersion(hub.version);
    return hub.subscribe(() => setVersion(hub.version));
  }, [hub]);
}

function useOfflineLongEnough(hub: Hub): boolean {
  const [waited, setWaited] = useState(false);
  const offline = !hub.online && !hub.needsLogin;
  useEffect(() => {
    setWaited(false);
    if (!offline || hub.ready) return;
    const timer = setTimeout(() => setWaited(true), firstConnectGraceMs);
    return () => clearTimeout(timer);
  }, [offline, hub.ready]);
  return offline && (hub.ready || waited);
}

// The settings record's appearance once it is loaded (before: the one this device last showed),
// following the system's light or dark choice as it changes.
function useAppearance(hub: Hub) {
  const systemDark = useMediaQuery(darkQuery);
  const appearance = hub.ready && !hub.needsLogin ? hub.setting.appearance : rememberedAppearance();
  useLayoutEffect(() => applyAppearance(appearance, systemDark), [appearance, systemDark]);
}

export function App({ hub }: { hub: Hub }) {
  useHubVersion(hub);
  useAppearance(hub);
  const modalsOpen = useModalsOpen();
  const bannerShown = useOfflineLongEnough(hub);
  // What holds the keyboard as the banner comes, taken before the window under it goes inert.
  const bannerOpener = useRef<HTMLElement | null>(null);
  const bannerWasShown = useRef(false);
  if (bannerShown && !bannerWasShown.current) bannerOpener.current = document.activeElement as HTMLElement | null;
  bannerWasShown.current = bannerShown;

  // A login ends everything that was open for the session before.
  useEffect(() => {
    if (hub.needsLogin) closeAllModals();
  }, [hub.needsLogin]);

  let screen;
  if (hub.needsLogin) screen = <LoginPage />;
  else if (!hub.ready)
    screen = (
      <div class="loading">
        <Spinner />
      </div>
    );
  else screen = <HomeView />;

  return (
    <HubContext.Provider value={hub}>
      <div class="screens" inert={modalsOpen || bannerShown}>
        {screen}
      </div>
      <div class="modals" inert={bannerShown}>
        <ModalHost />
      </div>
      {bannerShown && <ConnectionBanner opener={bannerOpener.current} />}
      <ToastHost />
    </HubContext.Provider>
  );
}
