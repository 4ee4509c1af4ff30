import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Hub } from '../core/hub';

// The session's hub. The app renders again after every change of it, so a component reads the
// records straight from the hub while rendering and never keeps a record between renders (a
// change from elsewhere replaces the object).
export const HubContext = createContext<Hub | null>(null);

export function useHub(): Hub {
  const hub = useContext(HubContext);
  if (!hub) throw new Error('useHub outside HubContext');
  return hub;
}
