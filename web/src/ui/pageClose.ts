// Writes that must not be lost when the window closes. The shell awaits
// window.ostrafelFlushBeforeClose before it lets the window go; a page that
// is hidden for good (reload, a browser tab closed) starts the same writes.

declare global {
	interface Window {
		ostrafelFlushBeforeClose?: () => Promise<void>;
	}
}

export function flushBeforeClose(flushes: ReadonlyArray<() => Promise<void>>): void {
	const flushAll = async () => {
		await Promise.all(flushes.map(flush => flush().catch(() => { })));
	};
	window.ostrafelFlushBeforeClose = flushAll;
	window.addEventListener('pagehide', () => void flushAll());
}
