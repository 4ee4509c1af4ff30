import './styles.css';
import './ui/icons.css';
import { render } from 'preact';
import { createHub } from './core/hub';
import { language, t } from './core/texts';
import { App } from './ui/App';
import { applyAppearance, darkQuery, rememberedAppearance } from './ui/theme';
import { showToast } from './ui/toast';
import { offerUndo } from './ui/undoPrompt';

// The page's language follows the texts it shows (fonts and line breaking go by it).
document.documentElement.lang = language;
document.title = t('Orvane待办');
applyAppearance(rememberedAppearance(), matchMedia(darkQuery).matches);
const hub = createHub();
hub.onNotice = (text) => showToast(t(text));
offerUndo(hub);
// Writes still waiting for their delay go out before the page is left.
addEventListener('pagehide', () => hub.flush());

render(<App hub={hub} />, document.getElementById('app')!);
void hub.start();
