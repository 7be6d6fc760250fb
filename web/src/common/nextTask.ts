// A turn of the page's event loop for work done in slices.

// The page posts this to itself for each turn. A message to its own window is
// a plain task; a message port's message goes through another process in
// WebKit (about a millisecond a turn, far more on a busy machine). The text
// is this module's own, so no other listener's messages are taken for it.
const TURN_MESSAGE = `ostrafel:next-task:${Math.random()}`;
const waiting: (() => void)[] = [];
let listening = false;

function onTurnMessage(event: MessageEvent): void {
	if (event.source === window && event.data === TURN_MESSAGE) {
		event.stopImmediatePropagation();
		waiting.shift()?.();
	}
}

/** Resolves in a task of its own, after the page has had its turn to draw (no timer clamping). */
export function nextTask(): Promise<void> {
	if (typeof window === 'undefined') {
		// No page (a worker, the unit tests): a message port's task.
		return new Promise(resolve => {
			const channel = new MessageChannel();
			channel.port1.onmessage = () => {
				channel.port1.close();
				resolve();
			};
			channel.port2.postMessage(null);
		});
	}
	if (!listening) {
		window.addEventListener('message', onTurnMessage, true);
		listening = true;
	}
	return new Promise(resolve => {
		waiting.push(resolve);
		window.postMessage(TURN_MESSAGE, '*');
	});
}
