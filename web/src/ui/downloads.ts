// Downloads with their real outcome. The page offers a file through a link;
// the shell saves it under a name of its own choosing (unique in the
// Downloads folder) and tells the page, with a window event, which file it
// wrote or why it could not:
//   "ostrafel-download-finished"  detail { url, fileName, file, path }
//   "ostrafel-download-failed"    detail { url, fileName, error }
// `url` is the address the page offered, so each answer finds its download.

export type DownloadOutcome =
	| { ok: true; file: string; path: string }
	| { ok: false; error: string };

const DOWNLOAD_FINISHED_EVENT = 'ostrafel-download-finished';
const DOWNLOAD_FAILED_EVENT = 'ostrafel-download-failed';

/** How long the offered address stays valid. */
const RELEASE_MS = 5000;

interface Pending {
	fileName: string;
	settle(outcome: DownloadOutcome): void;
}

const pending = new Map<string, Pending>();
let listening = false;

interface OutcomeDetail {
	url?: unknown;
	fileName?: unknown;
	file?: unknown;
	path?: unknown;
	error?: unknown;
}

/** The download an answer belongs to: by its address, else (an answer without one) the oldest of that name. */
function takePending(detail: OutcomeDetail): Pending | null {
	let key: string | undefined;
	if (typeof detail.url === 'string' && pending.has(detail.url)) {
		key = detail.url;
	} else if (typeof detail.fileName === 'string') {
		key = [...pending].find(([, p]) => p.fileName === detail.fileName)?.[0];
	}
	if (key === undefined) {
		return null;
	}
	const found = pending.get(key)!;
	pending.delete(key);
	return found;
}

function listen(): void {
	if (listening) {
		return;
	}
	listening = true;
	window.addEventListener(DOWNLOAD_FINISHED_EVENT, event => {
		const detail = ((event as CustomEvent).detail ?? {}) as OutcomeDetail;
		const path = typeof detail.path === 'string' ? detail.path : '';
		const file = typeof detail.file === 'string' ? detail.file : path.slice(path.lastIndexOf('/') + 1);
		takePending(detail)?.settle({ ok: true, file, path });
	});
	window.addEventListener(DOWNLOAD_FAILED_EVENT, event => {
		const detail = ((event as CustomEvent).detail ?? {}) as OutcomeDetail;
		takePending(detail)?.settle({ ok: false, error: typeof detail.error === 'string' ? detail.error : 'the download failed' });
	});
}

/**
 * Offers `blob` as a download named `fileName`. Settles once the shell has
 * saved it (with the name it chose) or given up on it.
 */
export function startDownload(blob: Blob, fileName: string): Promise<DownloadOutcome> {
	listen();
	const url = URL.createObjectURL(blob);
	const outcome = new Promise<DownloadOutcome>(settle => pending.set(url, { fileName, settle }));
	const link = document.createElement('a');
	link.href = url;
	link.download = fileName;
	link.style.display = 'none';
	document.body.appendChild(link);
	link.click();
	link.remove();
	setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
	return outcome;
}
