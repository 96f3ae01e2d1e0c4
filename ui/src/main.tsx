// First, so that the account status is asked before the rest of the page's code is evaluated.
import './app/firstStatus';
import { mountApp } from './app/mount';
import './components/terminal/live';
import './index.css';

const root = document.getElementById('root');
const params = new URLSearchParams(location.search);
if (root && navigator.webdriver && params.has('bare-terminal')) {
  void import('./app/bareTerminal').then((m) => m.mountBareTerminal(root, params));
} else if (root) {
  void mountApp(root);
}
