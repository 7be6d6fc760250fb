// A turn of the page's event loop for work done in slices.

/** Resolves in a task of its own, after the page has had its turn to draw (no timer clamping). */
export function nextTask(): Promise<void> {
	return new Promise(resolve => {
		const channel = new MessageChannel();
		channel.port1.onmessage = () => {
			channel.port1.close();
			resolve();
		};
		channel.port2.postMessage(null);
	});
}
