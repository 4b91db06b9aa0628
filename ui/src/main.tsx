import { createRoot } from 'react-dom/client';
import { App } from './App';
import { TokenNeeded } from './TokenNeeded';
import { tokenRefused } from './lib/bridge';
import './styles.css';

// The panel never runs in a frame: a frame of it under another page's bait would take the
// user's clicks. Its own window is never framed, so this costs that window nothing.
if (window.top === window) {
  const root = createRoot(document.getElementById('root') as HTMLElement);
  const check = tokenRefused();
  if (check) void check.then((refused) => root.render(refused ? <TokenNeeded /> : <App />));
  else root.render(<App />);
}
