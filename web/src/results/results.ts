// The results pane: the result state of the last run, one tab per result set
// plus a Messages tab, the shown set in the grid or the Messages view, the
// toolbar's meta line, and the small dropdown menus under toolbar buttons.

import type { QueryResult } from '../common/records';
import { collectMessages, hasMessages, localeCount, resultMetaText } from '../common/resultText';
import { showContextMenu } from '../ui/contextMenu';
import { byId, makeElement } from '../ui/dom';
import { copyToClipboard, openInsertsDialog, resultsKind } from './exports';
import { clearResultGrid, gridStateOf, renderResultGrid } from './grid';
import { formatSelectionStats, gridContextMenuEntries, selectionStats, type SelectionRect } from './gridSelection';
import { currentRowLimit } from '../settings/settings';
import { rememberedResultStatus, setResultStatus, setStatusRight } from '../ui/status';
import { showToast } from '../ui/toast';
import { failureText } from '../common/runs';
import type { CellValue, DbKind } from '../common/records';

/** The result state of the workbench. */
export const resultState = {
	/** Result sets of the last run that finished or failed with partial results. */
	results: [] as QueryResult[],
	/** The shown set; equal to the number of sets while the Messages view is shown. */
	shownIndex: 0,
	/** The SQL error of the last run that failed with partial results. */
	runError: null as string | null,
	/** The SQL of the last run that produced results. */
	lastSql: '',
	/** The database kind that run ran on (its exports are written for it), none for a reply shown without one. */
	lastKind: null as DbKind | null,
	filterText: '',
};

/**
 * The first rows of the run in flight, shown while the rest of its reply is
 * still read. A sort or filter set meanwhile acts on these rows and carries
 * over to the whole result once it is there; exports wait for it: while these
 * rows are shown there is no active result.
 */
let arriving: { generation: number; result: QueryResult; count: number } | null = null;

/** Shows a run's first rows while its reply is still read (they replace what the pane showed). */
export function showArrivingResult(generation: number, result: QueryResult): void {
	arriving = { generation, result, count: result.rows.length };
	renderResultTabs();
	renderResults();
}

/** Updates the meta line of arriving rows: how many have been read. */
export function showArrivingCount(generation: number, rows: number): void {
	if (arriving?.generation === generation) {
		arriving.count = rows;
		setMeta('arriving', '⟳', ` ${localeCount(rows)} rows so far…`);
	}
}

/** Ends the showing of a run's arriving rows; answers what was shown, or null when that run had shown none. */
export function endArrival(generation: number): QueryResult | null {
	if (arriving?.generation !== generation) {
		return null;
	}
	const { result } = arriving;
	arriving = null;
	return result;
}

/** Forgets the result sets (no tab left open), without redrawing. */
export function resetResultState(): void {
	arriving = null;
	resultState.results = [];
	resultState.runError = null;
	resultState.shownIndex = 0;
}

/** The shown result set, or null while the Messages view is shown or nothing ran. */
export function activeResult(): QueryResult | null {
	return arriving ? null : resultState.results[resultState.shownIndex] ?? null;
}

export function renderResultTabs(): void {
	const strip = byId('result-tabs');
	if (!strip) {
		return;
	}
	strip.replaceChildren();
	const { results, runError, shownIndex } = resultState;
	const messagesTab = hasMessages(results) || runError !== null;
	if (arriving || (results.length <= 1 && !messagesTab)) {
		strip.style.display = 'none';
		return;
	}
	strip.style.display = 'flex';
	results.forEach((result, index) => {
		const tab = makeElement('button', index === shownIndex ? 'result-tab active' : 'result-tab',
			`Result ${index + 1} (${localeCount(result.rows.length)})`);
		tab.addEventListener('click', () => {
			resultState.shownIndex = index;
			renderResultTabs();
			renderResults();
		});
		strip.appendChild(tab);
	});
	if (messagesTab) {
		const tab = makeElement('button', shownIndex >= results.length ? 'result-tab active' : 'result-tab', 'Messages');
		tab.addEventListener('click', () => {
			resultState.shownIndex = results.length;
			renderResultTabs();
			renderResults();
		});
		strip.appendChild(tab);
	}
}

function setMeta(className: string, mark: string, text = ''): void {
	const meta = byId('results-meta');
	if (!meta) {
		return;
	}
	meta.replaceChildren(makeElement('span', className, mark));
	if (text) {
		meta.appendChild(document.createTextNode(text));
	}
}

export function renderResultMeta(text: string): void {
	setMeta('ok', '✓', ` ${text}`);
}

export function renderMessagesView(): void {
	const container = byId('results-container');
	if (!container) {
		return;
	}
	const view = makeElement('div', 'messages-view');
	for (const message of collectMessages(resultState.results)) {
		view.appendChild(makeElement('div', undefined, message));
	}
	if (resultState.runError !== null) {
		view.appendChild(makeElement('div', 'msg-error', resultState.runError));
	}
	if (view.childElementCount === 0) {
		view.appendChild(makeElement('div', undefined, 'No messages.'));
	}
	clearResultGrid(container, view);
	if (resultState.runError !== null) {
		setMeta('err', '✗ failed');
		setResultStatus('✗ failed');
	} else {
		setMeta('ok', '✓', ' Messages');
		setResultStatus('Messages');
	}
}

/** While cells are selected the status bar shows their statistics; otherwise the result status. */
export function showSelectionStats(selection: { rect: SelectionRect; rows: CellValue[][] } | null): void {
	if (!selection || !(arriving || activeResult())) {
		setStatusRight(rememberedResultStatus());
		return;
	}
	setStatusRight(formatSelectionStats(selectionStats(selection.rows, selection.rect)));
}

export function renderResults(): void {
	const container = byId('results-container');
	if (!container) {
		return;
	}
	const { results, shownIndex, runError } = arriving ? { results: [arriving.result], shownIndex: 0, runError: null } : resultState;
	if (shownIndex >= results.length) {
		if (results.length > 0 || runError !== null) {
			renderMessagesView();
		} else {
			clearResultGrid(container);
		}
		return;
	}
	const result = results[shownIndex];
	renderResultGrid(container, result, {
		filter: resultState.filterText,
		onSelectionChange: showSelectionStats,
		onGridContextMenu: (x, y, info) => {
			showContextMenu(x, y, gridContextMenuEntries(info.result, { text: info.selectionText, column: info.selectionColumn }, {
				copyText: text => {
					copyToClipboard(text).then(() => showToast('Copied to clipboard'), error => showToast(`Copy failed: ${failureText(error)}`));
				},
				copyInserts: () => openInsertsDialog(info.result, 'copy'),
			}, resultsKind()));
		},
		// The count follows the rows the grid shows while they are found.
		onFilterRowsAdded: () => {
			const grid = gridStateOf(container);
			if (!arriving && grid && grid.result === activeResult()) {
				showResultMeta(grid.result, grid.rows, grid.shown.length);
			}
		},
	});
	const grid = gridStateOf(container);
	const considered = grid?.rows ?? result.rows.slice(0, currentRowLimit());
	if (arriving) {
		showArrivingCount(arriving.generation, arriving.count);
		return;
	}
	showResultMeta(result, considered, grid?.shown.length);
}

/** The meta line and the status of the shown set, the grid's rows before the filter being `considered`. */
function showResultMeta(result: QueryResult, considered: readonly CellValue[][], matchCount: number | undefined): void {
	const text = resultMetaText(result, resultState.shownIndex, resultState.results.length, resultState.filterText, considered, matchCount);
	renderResultMeta(text);
	setResultStatus(text);
}

/** Shows the run's outcome mark alone: "⊘ cancelled" or "✗ failed". */
export function setResultMark(kind: 'cancelled' | 'err'): void {
	setMeta(kind, kind === 'cancelled' ? '⊘ cancelled' : '✗ failed');
}

export interface DropdownEntry {
	label: string;
	hint?: string;
	action: () => void;
}

export function closeDropdownMenus(): void {
	for (const menu of Array.from(document.querySelectorAll('.menu'))) {
		menu.remove();
	}
}

/** Opens a menu under an anchor; a click outside it or Escape closes it. */
export function showDropdownMenu(anchor: HTMLElement, entries: readonly DropdownEntry[]): void {
	closeDropdownMenus();
	const menu = makeElement('div', 'menu');
	for (const entry of entries) {
		const button = makeElement('button', undefined, entry.label);
		if (entry.hint) {
			button.appendChild(document.createElement('br'));
			button.appendChild(makeElement('span', 'menu-hint', entry.hint));
		}
		button.addEventListener('click', () => {
			closeDropdownMenus();
			entry.action();
		});
		menu.appendChild(button);
	}
	document.body.appendChild(menu);
	const box = anchor.getBoundingClientRect();
	menu.style.left = `${Math.min(box.left, window.innerWidth - 240)}px`;
	menu.style.top = `${box.bottom + 4}px`;
	const onPress = (event: MouseEvent) => {
		if (!menu.isConnected) {
			document.removeEventListener('mousedown', onPress, true);
		} else if (!menu.contains(event.target as Node)) {
			closeDropdownMenus();
			document.removeEventListener('mousedown', onPress, true);
		}
	};
	setTimeout(() => document.addEventListener('mousedown', onPress, true), 0);
}
