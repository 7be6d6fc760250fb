// The query history: one entry per run, kept in memory; after each run the
// back end puts the new entry in front of the stored log. The dialog lists,
// searches and reloads it.

import { backendApi } from '../bridge';
import {
	formatExecutedAt, historyEntriesArgsText, historyFirstLine, historyOutcome, historySummary, makeHistoryEntry, historyMatcher, mergeHistory,
	parseHistoryLog, prependHistory, prepareHistoryEntry, historyLogArgsText, type HistoryEntry, type HistoryInput,
} from '../common/historyLog';
import { createSerialQueue } from '../common/serialQueue';
import { byId, makeElement } from '../ui/dom';
import { showToast } from '../ui/toast';

const queue = createSerialQueue();
let entries: HistoryEntry[] = [];
// Recorded but not stored yet, newest first: a failed write sends them again with the next run's.
let unstored: HistoryEntry[] = [];
// A stored log that could not be read is replaced whole by the next write, not added to.
let replaceStored = false;
let loading: Promise<void> | null = null;
// The entry itself, not its id: two runs in the same millisecond may draw the same id.
let expanded: HistoryEntry | null = null;
let dialogWired = false;
let onLoadSql: ((sql: string) => void) | null = null;

interface StoredHistory {
	entries: HistoryEntry[] | null;
	/** Something is stored, or may be, that is not a log this page reads. */
	unreadable: boolean;
}

async function readStoredHistory(): Promise<StoredHistory> {
	try {
		const text = await backendApi.readHistory();
		if (typeof text !== 'string' || text === '') {
			return { entries: null, unreadable: false };
		}
		const parsed = parseHistoryLog(text);
		return { entries: parsed, unreadable: parsed === null };
	} catch {
		return { entries: null, unreadable: true };
	}
}

/** Reads the stored log once per page; runs recorded meanwhile stay in front of it. */
export function loadHistory(): Promise<void> {
	loading ??= readStoredHistory().then(stored => {
		replaceStored = stored.unreadable;
		if (stored.entries) {
			entries = mergeHistory(entries, stored.entries);
			if (entries.length > 0) {
				prepareInSlices(entries, 0);
			}
			if (byId<HTMLDialogElement>('history-dialog')?.open) {
				renderHistoryList();
			}
		}
	});
	return loading;
}

// A stored log of 500 large entries is prepared for searching a few entries
// per task, so that no task runs long and the first search finds most of it done.
const PREPARE_SLICE_MS = 8;

function prepareInSlices(list: readonly HistoryEntry[], from: number): void {
	const deadline = performance.now() + PREPARE_SLICE_MS;
	let next = from;
	do {
		prepareHistoryEntry(list[next++]);
	} while (next < list.length && performance.now() < deadline);
	if (next < list.length) {
		setTimeout(() => prepareInSlices(list, next), 0);
	}
}

async function writeWholeLog(): Promise<void> {
	const written = unstored;
	const kept = await backendApi.writeHistoryArgs(historyLogArgsText(entries));
	replaceStored = false;
	forgetStored(written);
	if (typeof kept === 'string') {
		showToast(`The stored query history could not be read; it was kept as ${kept}`);
	}
}

function forgetStored(written: readonly HistoryEntry[]): void {
	const stored = new Set(written);
	unstored = unstored.filter(entry => !stored.has(entry));
}

/**
 * Stores the runs recorded since the last write: the back end puts them in
 * front of the stored log, so only they cross the bridge. It waits for the
 * stored log to be read, which therefore never holds them yet.
 */
function storeNewEntries(): Promise<void> {
	const loaded = loadHistory();
	return queue.push(async () => {
		await loaded;
		if (replaceStored) {
			await writeWholeLog();
			return;
		}
		const sending = unstored;
		if (sending.length > 0) {
			await backendApi.appendHistoryArgs(historyEntriesArgsText(sending));
			forgetStored(sending);
		}
	});
}

/** Settles once every history write asked for so far has. */
export function historyWritesDone(): Promise<void> {
	return queue.idle();
}

export function recordHistory(input: HistoryInput): void {
	try {
		const entry = makeHistoryEntry(input, new Date(), Math.random);
		entries = prependHistory(entries, entry);
		unstored = prependHistory(unstored, entry);
		void storeNewEntries();
		if (byId<HTMLDialogElement>('history-dialog')?.open) {
			renderHistoryList();
		}
	} catch {
		// The run goes on undisturbed.
	}
}

function searchField(): HTMLInputElement | null {
	return byId<HTMLInputElement>('history-search');
}

function emptyBlock(): HTMLElement {
	const block = makeElement('div', 'sidebar-empty');
	if (entries.length === 0) {
		block.append('No queries logged yet.', document.createElement('br'), 'Run a query and it will appear here.');
	} else {
		block.textContent = 'No history entries match your search.';
	}
	return block;
}

// Rows of collapsed entries, made once: entries never change, and a search
// that keeps hundreds of them draws them again at every keystroke.
const collapsedRows = new WeakMap<HistoryEntry, HTMLElement>();

function entryRow(entry: HistoryEntry): HTMLElement {
	if (entry === expanded) {
		return makeEntryRow(entry, true);
	}
	let row = collapsedRows.get(entry);
	if (!row) {
		row = makeEntryRow(entry, false);
		collapsedRows.set(entry, row);
	}
	return row;
}

const OUTCOME_MARKS = {
	ok: { className: 'ok', mark: '✓' },
	failed: { className: 'err', mark: '✗' },
	cancelled: { className: 'cancelled', mark: '⊘' },
} as const;

function makeEntryRow(entry: HistoryEntry, open: boolean): HTMLElement {
	const outcome = historyOutcome(entry);
	const row = makeElement('div', outcome === 'failed' ? 'history-row history-error' : 'history-row');
	const head = makeElement('div', 'history-head');
	head.append(
		makeElement('span', `history-status ${OUTCOME_MARKS[outcome].className}`, OUTCOME_MARKS[outcome].mark),
		makeElement('span', 'history-meta', `${formatExecutedAt(entry.executedAt)} · ${entry.connectionName}`),
		makeElement('span', 'history-summary', historySummary(entry)),
	);
	const first = makeElement('code', 'history-first-line', historyFirstLine(entry.sql));
	first.title = 'Click to expand';
	row.append(head, first);
	if (open) {
		row.classList.add('expanded');
		const body = makeElement('div', 'history-body');
		body.appendChild(makeElement('pre', 'history-sql', entry.sql));
		if (entry.truncated) {
			body.appendChild(makeElement('div', 'history-note', '…truncated (stored SQL is capped at ~100 KB)'));
		}
		if (outcome === 'failed') {
			body.appendChild(makeElement('div', 'history-error-msg', `Error: ${entry.error ?? ''}`));
		}
		const load = makeElement('button', 'primary', 'Load into new tab');
		load.type = 'button';
		load.addEventListener('click', event => {
			event.stopPropagation();
			byId<HTMLDialogElement>('history-dialog')?.close();
			onLoadSql?.(entry.sql);
		});
		body.appendChild(load);
		row.appendChild(body);
	}
	row.addEventListener('click', () => {
		expanded = expanded === entry ? null : entry;
		renderHistoryList();
	});
	return row;
}

// A search through hundreds of long statements is drawn a part per task, the
// newest matches first, so that typing never waits for the whole scan or for
// the layout of hundreds of rows: each part adds at most DRAW_PART_ROWS rows
// and runs for DRAW_PART_MS, but at least through DRAW_PART_MIN_SQL code
// units of SQL, so that a history of short statements is drawn at once. A
// newer drawing stops an older one. The list is aria-busy until it shows
// every match.
const DRAW_PART_MS = 12;
const DRAW_PART_MIN_SQL = 200_000;
const DRAW_PART_ROWS = 40;
let drawing = 0;

export function renderHistoryList(): void {
	const list = byId('history-list');
	if (!list) {
		return;
	}
	const drawn = ++drawing;
	const source = entries;
	const matches = historyMatcher(searchField()?.value ?? '');
	let next = 0;
	let shown = 0;
	list.setAttribute('aria-busy', 'true');
	const drawPart = () => {
		if (drawn !== drawing) {
			return;
		}
		const deadline = performance.now() + DRAW_PART_MS;
		const rows: HTMLElement[] = [];
		for (let scanned = 0; next < source.length && rows.length < DRAW_PART_ROWS
			&& (scanned < DRAW_PART_MIN_SQL || performance.now() < deadline);) {
			const entry = source[next++];
			scanned += entry.sql.length;
			if (matches(entry)) {
				rows.push(entryRow(entry));
			}
		}
		if (next < source.length) {
			if (shown === 0) {
				list.replaceChildren(...rows);
			} else {
				list.append(...rows);
			}
			shown += rows.length;
			setTimeout(drawPart, 0);
			return;
		}
		if (shown === 0) {
			list.replaceChildren(...(rows.length === 0 ? [emptyBlock()] : rows));
		} else {
			list.append(...rows);
		}
		list.removeAttribute('aria-busy');
	};
	drawPart();
}

function wireDialog(dialog: HTMLDialogElement): void {
	if (dialogWired) {
		return;
	}
	dialogWired = true;
	const search = searchField();
	search?.addEventListener('input', () => renderHistoryList());
	byId('history-clear-search')?.addEventListener('click', () => {
		if (search) {
			search.value = '';
			renderHistoryList();
			search.focus();
		}
	});
	byId('history-close')?.addEventListener('click', () => dialog.close());
}

export function openHistoryDialog(onLoad: (sql: string) => void): void {
	const dialog = byId<HTMLDialogElement>('history-dialog');
	if (!dialog) {
		return;
	}
	wireDialog(dialog);
	onLoadSql = onLoad;
	expanded = null;
	const search = searchField();
	if (search) {
		search.value = '';
	}
	renderHistoryList();
	if (!dialog.open) {
		dialog.showModal();
	}
	search?.focus();
}
