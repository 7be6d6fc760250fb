// The query history: one entry per run, kept in memory and stored whole by
// the back end after each run; the dialog lists, searches and reloads it.

import { backendApi } from './bridge';
import {
	filterHistory, formatExecutedAt, historyFirstLine, historySummary, makeHistoryEntry, mergeHistory, parseHistoryLog,
	prependHistory, prepareHistoryEntry, historyLogArgsText, type HistoryEntry, type HistoryInput,
} from './common/historyLog';
import { createSerialQueue } from './common/serialQueue';
import { byId, makeElement } from './dom';

export type { HistoryInput } from './common/historyLog';

const queue = createSerialQueue();
let entries: HistoryEntry[] = [];
let loading: Promise<void> | null = null;
// The entry itself, not its id: two runs in the same millisecond may draw the same id.
let expanded: HistoryEntry | null = null;
let dialogWired = false;
let onLoadSql: ((sql: string) => void) | null = null;

export async function readHistoryText(): Promise<HistoryEntry[] | null> {
	try {
		const text = await backendApi.readHistory();
		return typeof text === 'string' && text !== '' ? parseHistoryLog(text) : null;
	} catch {
		return null;
	}
}

/** Reads the stored log once per page; runs recorded meanwhile stay in front of it. */
export function loadHistory(): Promise<void> {
	loading ??= readHistoryText().then(stored => {
		if (stored) {
			entries = mergeHistory(entries, stored);
			prepareInSlices(entries, 0);
			if (byId<HTMLDialogElement>('history-dialog')?.open) {
				renderHistoryList();
			}
		}
	});
	return loading;
}

// A stored log of 500 large entries is prepared a few entries per task, so
// the first search and the first write after a run do not do it all at once.
const PREPARE_SLICE = 10;

function prepareInSlices(list: readonly HistoryEntry[], from: number): void {
	const end = Math.min(list.length, from + PREPARE_SLICE);
	for (let i = from; i < end; i++) {
		prepareHistoryEntry(list[i]);
	}
	if (end < list.length) {
		setTimeout(() => prepareInSlices(list, end), 0);
	}
}

export function historyEntries(): readonly HistoryEntry[] {
	return entries;
}

/** Writes the whole log; a write waits for the stored log to be read, so it never replaces it unread. */
export function writeHistoryText(): Promise<void> {
	const loaded = loadHistory();
	return queue.push(async () => {
		await loaded;
		await backendApi.writeHistoryArgs(historyLogArgsText(entries));
	});
}

/** Settles once every history write asked for so far has. */
export function historyWritesDone(): Promise<void> {
	return queue.idle();
}

export function recordHistory(input: HistoryInput): void {
	try {
		entries = prependHistory(entries, makeHistoryEntry(input, new Date(), Math.random));
		void writeHistoryText();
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

function entryRow(entry: HistoryEntry): HTMLElement {
	const failed = entry.error !== null;
	const row = makeElement('div', failed ? 'history-row history-error' : 'history-row');
	const head = makeElement('div', 'history-head');
	head.append(
		makeElement('span', `history-status ${failed ? 'err' : 'ok'}`, failed ? '✗' : '✓'),
		makeElement('span', 'history-meta', `${formatExecutedAt(entry.executedAt)} · ${entry.connectionName}`),
		makeElement('span', 'history-summary', historySummary(entry)),
	);
	const first = makeElement('code', 'history-first-line', historyFirstLine(entry.sql));
	first.title = 'Click to expand';
	row.append(head, first);
	if (entry === expanded) {
		row.classList.add('expanded');
		const body = makeElement('div', 'history-body');
		body.appendChild(makeElement('pre', undefined, entry.sql));
		if (entry.truncated) {
			body.appendChild(makeElement('div', 'history-note', '…truncated (stored SQL is capped at ~100 KB)'));
		}
		if (failed) {
			body.appendChild(makeElement('div', 'history-error-msg', `Error: ${entry.error}`));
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

export function renderHistoryList(): void {
	const list = byId('history-list');
	if (!list) {
		return;
	}
	const shown = filterHistory(entries, searchField()?.value ?? '');
	list.replaceChildren(...(shown.length === 0 ? [emptyBlock()] : shown.map(entryRow)));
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
