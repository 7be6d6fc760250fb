// Page entry.

import { invoke } from './bridge';

const statusLine = document.getElementById('status');
if (statusLine) {
	statusLine.textContent = 'Ready';
}

// Browser tests reach the bridge from the outside; only where the shell's
// bridge is absent, i.e. never inside the application window.
if (!window.webkit?.messageHandlers?.bridge) {
	(window as unknown as { ostrafelTest: unknown }).ostrafelTest = { invoke };
}
