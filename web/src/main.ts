// Page entry: styles first (the editor library's follow), then the workbench.

import '../styles/app.css';
import { startApp } from './workbench/workbench';

const started = startApp();

// Browser tests look into the page from outside: where the shell's bridge is
// absent, and in the application window only while a test build's window is
// driven by automation. Only then are their hooks loaded.
if (!window.webkit?.messageHandlers?.bridge || navigator.webdriver) {
	void started.then(() => import('./testHooks')).then(hooks => hooks.installTestHooks());
}
