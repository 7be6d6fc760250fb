// The results pane: one tab per result set of the last run plus a Messages
// tab, the shown set in the grid or the Messages view, and the toolbar's
// meta line.

import type { QueryResult } from '../common/records';
import { collectMessages, hasMessages, localeCount, resultMetaText } from '../common/resultText';
import { showContextMenu } from '../ui/contextMenu';
import { byId, makeElement } from '../ui/dom';
import { copyToClipboard, openInsertsDialog } from './exports';
import { clearResultGrid, filterUnfinished, gridStateOf, renderResultGrid } from './grid';
import { formatSelectionStats, gridContextMenuEntries, selectionStats, type SelectionRect } from './gridSelection';
import { currentRowLimit } from '../settings/settings';
import { rememberedResultStatus, setResultStatus, setStatusRight } from '../ui/status';
import { showToast } from '../ui/toast';
import { failureText } from '../common/failures';
import type { CellValue } from '../common/records';
import { activeResult, arrival, beginArrival, resultState, resultsKind } from '../workbench/state';

/** Shows a run's first rows while its reply is still read (they replace what the pane showed). */
export function showArrivingResult(generation: number, result: QueryResult): void {
	beginArrival(generation, result);
	renderResultTabs();
	renderResults();
}

/** Updates the meta line of arriving rows: how many have been read. */
export function showArrivingCount(generation: number, rows: number): void {
	const arriving = arrival();
	if (arriving?.generation === generation) {
		arriving.count = rows;
		setMeta('arriving', '⟳', ` ${localeCount(rows)} rows so far…`);
	}
}

export function renderResultTabs(): void {
	const strip = byId('result-tabs');
	if (!strip) {
		return;
	}
	strip.replaceChildren();
	const arriving = arrival();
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
	if (resultState.notice?.kind === 'cancelled') {
		setResultMark('cancelled');
	} else if (resultState.runError !== null) {
		setMeta('err', '✗ failed');
		setResultStatus('✗ failed');
	} else {
		setMeta('ok', '✓', ' Messages');
		setResultStatus('Messages');
	}
}

/** While cells are selected the status bar shows their statistics; otherwise the result status. */
export function showSelectionStats(selection: { rect: SelectionRect; rows: CellValue[][] } | null): void {
	if (!selection || !(arrival() || activeResult())) {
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
	const arriving = arrival();
	const { results, shownIndex, runError } = arriving ? { results: [arriving.result], shownIndex: 0, runError: null } : resultState;
	if (shownIndex >= results.length) {
		const notice = arriving ? null : resultState.notice;
		if (results.length > 0 || runError !== null) {
			renderMessagesView();
		} else if (notice) {
			clearResultGrid(container, makeElement('div', notice.kind === 'err' ? 'results-empty results-error' : 'results-empty results-stopped', notice.text));
			setResultMark(notice.kind);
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
			if (!arrival() && grid && grid.result === activeResult()) {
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
	const container = byId('results-container');
	if (container && filterUnfinished(container)) {
		// The filter still looks for rows: the count so far, not a final one.
		setMeta('arriving', '⟳', ` ${text} (still filtering…)`);
		setResultStatus(`${text} (still filtering…)`);
		return;
	}
	renderResultMeta(text);
	setResultStatus(text);
}

/** Shows the run's outcome mark alone: "⊘ cancelled" or "✗ failed". */
export function setResultMark(kind: 'cancelled' | 'err'): void {
	setMeta(kind, kind === 'cancelled' ? '⊘ cancelled' : '✗ failed');
}
