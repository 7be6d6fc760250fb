// Selection of grid cells: a press and a drag select a rectangle, Shift and
// a press stretch it from where it began, dragging near the top or bottom
// edge scrolls; from the keyboard the arrows move the selected cell,
// Shift and the arrows stretch the rectangle, Ctrl+A selects every shown
// cell. The browser's copy command copies the rectangle as tab-separated
// text; Ctrl+C with nothing selected leaves the clipboard as it is. Every
// change is reported for the status bar's statistics. Rows are indices into
// the grid's shown rows, so a selection follows the current sort and filter
// and may reach past the rendered row window.

import { orderedRect, selectionToTsv, type SelectionRect } from '../common/selectionText';
import type { CellValue } from '../common/records';

export type { SelectionRect };
export { formatSelectionStats, gridContextMenuEntries, selectionStats } from '../common/selectionText';

export interface CellRef {
	row: number;
	col: number;
}

/** Told of every change of a grid's selection: the rectangle and the shown rows it indexes, or null. */
export type SelectionListener = (selection: { rect: SelectionRect; rows: CellValue[][] } | null) => void;

/** What the selection reads of the grid it selects in, and what it keeps there. */
export interface SelectableGrid {
	container: HTMLElement;
	table: HTMLTableElement;
	tbody: HTMLTableSectionElement;
	shown: CellValue[][];
	rowHeight: number;
	winStart: number;
	winEnd: number;
	cellEls: HTMLTableCellElement[][];
	selectionRect: SelectionRect | null;
	anchor: CellRef | null;
	selecting: boolean;
	/** The part of the selection last highlighted: rows clipped to the window, columns ordered. */
	lastHi: { top: number; bottom: number; left: number; right: number } | null;
	autoScrollTimer: number;
	/** The cell under the pointer at the last drag move, with the pointer's vertical client position. */
	lastPointer: (CellRef & { clientY: number }) | null;
	lastDragMoveAt: number;
	onSelectionChange: SelectionListener | undefined;
}

export interface GridSelectionController {
	/** The selection's text (null without a selection) and, for a one-column rectangle, its column. */
	getState(): { text: string | null; column: number | null };
	selectCell(row: number, col: number): void;
	isCellSelected(row: number, col: number): boolean;
	/** The data cell under an event target, if any. */
	cellAt(target: EventTarget | null): CellRef | null;
	/** Drops the selection without reporting it, as a new render does, and makes this grid the active one. */
	reset(): void;
	dispose(): void;
}

/** The grid that handles copy commands and outside presses: the one created or pressed last. */
interface ActiveGridHandle {
	selectionText(): string | null;
	clearSelection(): void;
	stopDrag(): void;
	containsTarget(target: EventTarget | null): boolean;
}

const AUTO_SCROLL_TICK_MS = 50;
const EDGE_BAND_PX = 48;
const ROWS_PER_TICK = 12;
const AUTO_SCROLL_GIVE_UP_MS = 3000;

let activeGrid: ActiveGridHandle | null = null;
let documentHandlersInstalled = false;

function isEditable(target: EventTarget | null): boolean {
	return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement
		|| (target instanceof HTMLElement && target.isContentEditable);
}

/** Whether the page's text selection is non-empty and lies inside a results table. */
function textSelectedInResultsTable(): boolean {
	const selection = document.getSelection();
	if (!selection || selection.isCollapsed || selection.rangeCount === 0 || selection.toString() === '') {
		return false;
	}
	const node = selection.getRangeAt(0).commonAncestorContainer;
	const element = node instanceof Element ? node : node.parentElement;
	return element?.closest('table.grid') != null;
}

/** The grid text a copy command should put on the clipboard, or null to leave the copy alone. */
function gridCopyText(event: Event): string | null {
	const grid = activeGrid;
	if (!grid || event.defaultPrevented) {
		return null;
	}
	// The editor and form fields copy their own text.
	if (isEditable(event.target) && !grid.containsTarget(event.target)) {
		return null;
	}
	const text = grid.selectionText();
	if (text === null || textSelectedInResultsTable()) {
		return null;
	}
	return text;
}

function installGridDocumentHandlers(): void {
	if (documentHandlersInstalled) {
		return;
	}
	documentHandlersInstalled = true;
	document.addEventListener('mouseup', () => activeGrid?.stopDrag());
	// Before the table's own press handler, so a press on another grid clears this one first.
	document.addEventListener('mousedown', event => {
		const target = event.target;
		// The grid's own right-click menu acts on the selection.
		if (target instanceof Element && target.closest('.context-menu')) {
			return;
		}
		if (activeGrid && !activeGrid.containsTarget(target)) {
			activeGrid.clearSelection();
		}
	}, true);
	// WebKit offers the copy command only when the page claims it here.
	document.addEventListener('beforecopy', event => {
		if (gridCopyText(event) !== null) {
			event.preventDefault();
		}
	});
	document.addEventListener('copy', event => {
		const text = gridCopyText(event);
		if (text === null || !event.clipboardData) {
			return;
		}
		event.clipboardData.setData('text/plain', text);
		event.preventDefault();
	});
}

function sameRect(a: SelectionRect | null, b: SelectionRect | null): boolean {
	return a === b || (a !== null && b !== null && a.r1 === b.r1 && a.c1 === b.c1 && a.r2 === b.r2 && a.c2 === b.c2);
}

/** Re-applies the selection highlight to the rendered rows. */
export function applySelectionHighlight(state: SelectableGrid): void {
	const rendered = (row: number) => state.cellEls[row - state.winStart];
	const last = state.lastHi;
	if (last) {
		for (let r = Math.max(last.top, state.winStart); r <= Math.min(last.bottom, state.winEnd - 1); r++) {
			const cells = rendered(r);
			for (let c = last.left; c <= last.right; c++) {
				cells?.[c]?.classList.remove('cell-selected');
			}
		}
		state.lastHi = null;
	}
	if (!state.selectionRect) {
		return;
	}
	const { top, bottom, left, right } = orderedRect(state.selectionRect);
	const from = Math.max(top, state.winStart);
	const to = Math.min(bottom, state.winEnd - 1);
	if (from > to) {
		return;
	}
	for (let r = from; r <= to; r++) {
		const cells = rendered(r);
		for (let c = left; c <= right; c++) {
			cells?.[c]?.classList.add('cell-selected');
		}
	}
	state.lastHi = { top: from, bottom: to, left, right };
}

/** Stores a selection, highlights it and reports it to the grid's owner. */
export function setGridSelection(state: SelectableGrid, rect: SelectionRect | null): void {
	state.selectionRect = rect ? { ...rect } : null;
	applySelectionHighlight(state);
	state.onSelectionChange?.(rect ? { rect: { ...rect }, rows: state.shown } : null);
}

function cellAtTarget(state: SelectableGrid, target: EventTarget | null): CellRef | null {
	const td = target instanceof Element ? target.closest('td') : null;
	if (!td || td.parentElement?.parentElement !== state.tbody || td.classList.contains('grid-num')) {
		return null;
	}
	const tr = td.parentElement as HTMLTableRowElement;
	if (tr.classList.contains('grid-spacer')) {
		return null;
	}
	const row = state.winStart + tr.sectionRowIndex - (state.winStart > 0 ? 1 : 0);
	const col = td.cellIndex - 1;
	if (row < state.winStart || row >= state.winEnd || col < 0) {
		return null;
	}
	return { row, col };
}

function stopAutoScroll(state: SelectableGrid): void {
	if (state.autoScrollTimer) {
		clearInterval(state.autoScrollTimer);
		state.autoScrollTimer = 0;
	}
}

function rectTo(anchor: CellRef, row: number, col: number): SelectionRect {
	return { r1: anchor.row, c1: anchor.col, r2: row, c2: col };
}

function autoScrollTick(state: SelectableGrid): void {
	const pointer = state.lastPointer;
	const anchor = state.anchor;
	if (!pointer || !state.selecting || !anchor || performance.now() - state.lastDragMoveAt > AUTO_SCROLL_GIVE_UP_MS) {
		stopAutoScroll(state);
		return;
	}
	const { container } = state;
	const y = pointer.clientY - container.getBoundingClientRect().top;
	const direction = y < EDGE_BAND_PX ? -1 : y > container.clientHeight - EDGE_BAND_PX ? 1 : 0;
	if (direction === 0) {
		stopAutoScroll(state);
		return;
	}
	// The rectangle reaches the edge of the window as it stood before this scroll.
	const edgeRow = direction > 0 ? state.winEnd - 1 : state.winStart;
	container.scrollTop += direction * ROWS_PER_TICK * state.rowHeight;
	setGridSelection(state, rectTo(anchor, edgeRow, pointer.col));
}

function startAutoScroll(state: SelectableGrid): void {
	if (state.autoScrollTimer || !state.selecting || !state.anchor) {
		return;
	}
	state.autoScrollTimer = window.setInterval(() => autoScrollTick(state), AUTO_SCROLL_TICK_MS);
}

/** Gives a new grid table its selection; this grid becomes the active one. */
export function attachGridSelection(state: SelectableGrid): GridSelectionController {
	installGridDocumentHandlers();
	state.table.tabIndex = 0;
	const handle = activeGridHandle(state);
	activeGrid = handle;
	listenForDrags(state, handle);
	listenForKeys(state, handle);
	return selectionController(state, handle);
}

/** What the document's copy and press handlers ask of a grid while it is the active one. */
function activeGridHandle(state: SelectableGrid): ActiveGridHandle {
	const { table } = state;
	const stopDrag = () => {
		state.selecting = false;
		stopAutoScroll(state);
	};
	return {
		selectionText: () => state.selectionRect ? selectionToTsv(state.shown, state.selectionRect) : null,
		clearSelection: () => {
			stopDrag();
			state.anchor = null;
			if (state.selectionRect) {
				setGridSelection(state, null);
			}
		},
		stopDrag,
		containsTarget: target => target instanceof Node && table.contains(target),
	};
}

/** A press on a data cell selects it and starts a drag; moving with the button down stretches the rectangle. */
function listenForDrags(state: SelectableGrid, handle: ActiveGridHandle): void {
	const { table } = state;
	table.addEventListener('mousedown', event => {
		if (event.button !== 0) {
			return;
		}
		const cell = cellAtTarget(state, event.target);
		if (!cell) {
			return;
		}
		activeGrid = handle;
		// Shift and a press stretch the rectangle from the cell it began at.
		if (!event.shiftKey || !state.anchor) {
			state.anchor = cell;
		}
		state.selecting = true;
		state.lastDragMoveAt = performance.now();
		setGridSelection(state, rectTo(state.anchor, cell.row, cell.col));
		table.focus({ preventScroll: true });
		event.preventDefault();
	});
	table.addEventListener('mousemove', event => {
		if (!state.selecting || !state.anchor) {
			return;
		}
		if ((event.buttons & 1) === 0) {
			handle.stopDrag();
			return;
		}
		const cell = cellAtTarget(state, event.target);
		if (!cell) {
			return;
		}
		state.lastDragMoveAt = performance.now();
		state.lastPointer = { row: cell.row, col: cell.col, clientY: event.clientY };
		const rect = rectTo(state.anchor, cell.row, cell.col);
		if (!sameRect(rect, state.selectionRect)) {
			setGridSelection(state, rect);
		}
		startAutoScroll(state);
	});
}

/** The number of data columns of the grid's rows. */
function columnCount(state: SelectableGrid): number {
	return state.shown[0]?.length ?? 0;
}

/** Brings a shown row into the grid's view: its rendered cell, or, beyond the rendered window, the scroll position of the row. */
function scrollRowIntoView(state: SelectableGrid, row: number, col: number): void {
	const cell = row >= state.winStart && row < state.winEnd ? state.cellEls[row - state.winStart]?.[col] : undefined;
	if (cell) {
		cell.scrollIntoView({ block: 'nearest', inline: 'nearest' });
		return;
	}
	const { container } = state;
	container.scrollTop = Math.max(0, row * state.rowHeight - container.clientHeight / 2);
}

const ARROW_STEPS: Record<string, [number, number]> = {
	ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1],
};

/**
 * The grid's keys while it has the focus: an arrow moves the selected cell
 * (the first cell when none is), Shift and an arrow move the rectangle's far
 * corner, Ctrl+A selects every shown cell, and Ctrl+C with nothing selected
 * does nothing at all (no copy command, so the clipboard keeps its text).
 */
function listenForKeys(state: SelectableGrid, handle: ActiveGridHandle): void {
	const { table } = state;
	table.addEventListener('keydown', event => {
		const command = event.ctrlKey || event.metaKey;
		if (command && !event.altKey && !event.shiftKey && event.code === 'KeyC') {
			if (!state.selectionRect) {
				event.preventDefault();
			}
			return;
		}
		const rows = state.shown.length;
		const cols = columnCount(state);
		if (rows === 0 || cols === 0) {
			return;
		}
		if (command && !event.altKey && !event.shiftKey && event.code === 'KeyA') {
			event.preventDefault();
			activeGrid = handle;
			state.anchor = { row: 0, col: 0 };
			setGridSelection(state, { r1: 0, c1: 0, r2: rows - 1, c2: cols - 1 });
			return;
		}
		const step = ARROW_STEPS[event.key];
		if (!step || command || event.altKey) {
			return;
		}
		event.preventDefault();
		activeGrid = handle;
		handle.stopDrag();
		const rect = state.selectionRect;
		const from = rect ? { row: rect.r2, col: rect.c2 } : null;
		const to = from
			? { row: Math.min(rows - 1, Math.max(0, from.row + step[0])), col: Math.min(cols - 1, Math.max(0, from.col + step[1])) }
			: { row: 0, col: 0 };
		if (!event.shiftKey || !state.anchor) {
			state.anchor = to;
		}
		setGridSelection(state, rectTo(state.anchor, to.row, to.col));
		scrollRowIntoView(state, to.row, to.col);
	});
}

function selectionController(state: SelectableGrid, handle: ActiveGridHandle): GridSelectionController {
	const { table } = state;
	return {
		getState: () => {
			const rect = state.selectionRect;
			return { text: handle.selectionText(), column: rect && rect.c1 === rect.c2 ? rect.c1 : null };
		},
		selectCell: (row, col) => {
			activeGrid = handle;
			state.anchor = { row, col };
			state.selecting = false;
			setGridSelection(state, rectTo(state.anchor, row, col));
			table.focus({ preventScroll: true });
		},
		isCellSelected: (row, col) => {
			if (!state.selectionRect) {
				return false;
			}
			const { top, bottom, left, right } = orderedRect(state.selectionRect);
			return row >= top && row <= bottom && col >= left && col <= right;
		},
		cellAt: target => cellAtTarget(state, target),
		reset: () => {
			handle.stopDrag();
			state.anchor = null;
			state.lastPointer = null;
			state.selectionRect = null;
			applySelectionHighlight(state);
			activeGrid = handle;
		},
		dispose: () => {
			stopAutoScroll(state);
			if (activeGrid === handle) {
				activeGrid = null;
			}
		},
	};
}
