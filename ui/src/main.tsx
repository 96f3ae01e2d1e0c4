import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import './components/terminal/live';
import './index.css';

const root = document.getElementById('root');
const params = new URLSearchParams(location.search);
if (root && navigator.webdriver && params.has('bare-terminal')) {
  void import('./app/bareTerminal').then((m) => m.mountBareTerminal(root, params));
} else if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
