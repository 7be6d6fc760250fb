// The rows of a results table on the page: the window of shown rows around
// the visible part, with a spacer row above and below it standing for the
// rows not built. Rows that stay in the window are kept as the window moves;
// rows that leave it are filled again with the rows that come in.

import { cellClass, displayText } from '../common/cells';
import { numericTextColumns } from '../common/numericText';
import type { CellValue, QueryResult } from '../common/records';
import { applySelectionHighlight, type GridSelectionController, type SelectableGrid } from './gridSelection';

/** The height of a row before the first one drawn is measured. */
export const DEFAULT_ROW_HEIGHT = 26;

export interface GridState extends SelectableGrid {
	result: QueryResult;
	rows: CellValue[][];
	rowHeightMeasured: boolean;
	scrollRaf: number;
	selection: GridSelectionController | null;
}

/** The rendered rows of a render's window, in window order, with their spacers. */
export interface RenderedRows {
	rows: HTMLTableRowElement[];
	top: HTMLTableRowElement | null;
	bottom: HTMLTableRowElement | null;
}

interface GridRowElements {
	tr: HTMLTableRowElement;
	cells: HTMLTableCellElement[];
}

/** Sets an element's only text, keeping its text node when it has one. */
function setText(element: HTMLElement, text: string): void {
	const node = element.firstChild;
	if (node !== null && node.nodeType === Node.TEXT_NODE && node.nextSibling === null) {
		if ((node as Text).data !== text) {
			(node as Text).data = text;
		}
	} else {
		element.textContent = text;
	}
}

/** Fills a row's elements with shown row `index`; rows scrolled out of view are filled again, not rebuilt. */
function fillGridRow(state: GridState, elements: GridRowElements, index: number): void {
	const row = state.shown[index];
	const { tr, cells } = elements;
	const rowClass = index % 2 === 1 ? 'row-even' : '';
	if (tr.className !== rowClass) {
		tr.className = rowClass;
	}
	setText(tr.firstChild as HTMLElement, String(index + 1));
	const numericText = numericTextColumns(state.result.rows, cells.length);
	for (let c = 0; c < cells.length; c++) {
		const value = row[c];
		const td = cells[c];
		const cls = cellClass(value, numericText[c]);
		if (td.className !== cls) {
			td.className = cls;
		}
		setText(td, displayText(value));
	}
}

function renderGridRow(state: GridState, index: number): GridRowElements {
	const tr = document.createElement('tr');
	const num = document.createElement('td');
	num.className = 'grid-num';
	tr.appendChild(num);
	const cells: HTMLTableCellElement[] = [];
	const columnCount = state.result.columns.length;
	for (let c = 0; c < columnCount; c++) {
		cells.push(tr.appendChild(document.createElement('td')));
	}
	const elements = { tr, cells };
	fillGridRow(state, elements, index);
	return elements;
}

function makeSpacer(state: GridState): HTMLTableRowElement {
	const tr = document.createElement('tr');
	tr.className = 'grid-spacer';
	tr.setAttribute('aria-hidden', 'true');
	const td = document.createElement('td');
	td.colSpan = state.result.columns.length + 1;
	tr.appendChild(td);
	return tr;
}

/** Gives the space of `rowCount` rows above or below the window to its spacer, which is added or removed as needed. */
export function setSpacer(state: GridState, rendered: RenderedRows, which: 'top' | 'bottom', rowCount: number): void {
	let spacer = rendered[which];
	if (rowCount <= 0) {
		spacer?.remove();
		rendered[which] = null;
		return;
	}
	if (!spacer) {
		spacer = makeSpacer(state);
		rendered[which] = spacer;
		if (which === 'top') {
			state.tbody.insertBefore(spacer, state.tbody.firstChild);
		} else {
			state.tbody.appendChild(spacer);
		}
	}
	(spacer.firstChild as HTMLElement).style.height = `${Math.max(0, Math.round(rowCount * state.rowHeight))}px`;
}

/** Builds the window [start, end) afresh in place of the table body's rows. */
export function buildRowWindow(state: GridState, start: number, end: number): RenderedRows {
	const rendered: RenderedRows = { rows: [], top: null, bottom: null };
	state.cellEls = [];
	const fragment = document.createDocumentFragment();
	for (let i = start; i < end; i++) {
		const { tr, cells } = renderGridRow(state, i);
		fragment.appendChild(tr);
		rendered.rows.push(tr);
		state.cellEls.push(cells);
	}
	state.tbody.replaceChildren(fragment);
	placeWindow(state, rendered, start, end);
	return rendered;
}

/**
 * Moves the rendered window to [start, end). Rows that stay in view are kept
 * as they are; rows that left it are filled with the rows that came in and
 * moved to their place, so a scroll frame builds no elements once the window
 * is at its full size.
 */
export function moveRowWindow(state: GridState, rendered: RenderedRows, start: number, end: number): void {
	const oldStart = state.winStart;
	const oldEnd = state.winEnd;
	const overlaps = start < oldEnd && end > oldStart && rendered.rows.length === oldEnd - oldStart;
	if (!overlaps) {
		refillRowWindow(state, rendered, start, end);
		return;
	}
	const keepFrom = Math.max(start, oldStart);
	const keepTo = Math.min(end, oldEnd);
	const kept: GridRowElements[] = [];
	const spare: GridRowElements[] = [];
	rendered.rows.forEach((tr, i) => {
		const index = oldStart + i;
		(index >= keepFrom && index < keepTo ? kept : spare).push({ tr, cells: state.cellEls[i] });
	});
	const take = (index: number): GridRowElements => {
		const elements = spare.pop();
		if (!elements) {
			return renderGridRow(state, index);
		}
		fillGridRow(state, elements, index);
		return elements;
	};
	const above: GridRowElements[] = [];
	for (let i = start; i < keepFrom; i++) {
		above.push(take(i));
	}
	const below: GridRowElements[] = [];
	for (let i = keepTo; i < end; i++) {
		below.push(take(i));
	}
	for (const { tr } of spare) {
		tr.remove();
	}
	const anchor = kept[0]?.tr ?? rendered.bottom;
	for (const { tr } of above) {
		state.tbody.insertBefore(tr, anchor);
	}
	for (const { tr } of below) {
		state.tbody.insertBefore(tr, rendered.bottom);
	}
	const all = [...above, ...kept, ...below];
	rendered.rows = all.map(e => e.tr);
	state.cellEls = all.map(e => e.cells);
	placeWindow(state, rendered, start, end);
}

/** A jump: the rendered rows stay where they are and show the new window's rows. */
function refillRowWindow(state: GridState, rendered: RenderedRows, start: number, end: number): void {
	const count = end - start;
	const rows = rendered.rows;
	const cellEls = state.cellEls;
	for (let i = 0; i < Math.min(count, rows.length); i++) {
		fillGridRow(state, { tr: rows[i], cells: cellEls[i] }, start + i);
	}
	for (const tr of rows.splice(count)) {
		tr.remove();
	}
	cellEls.splice(count);
	const fragment = document.createDocumentFragment();
	for (let i = rows.length; i < count; i++) {
		const added = renderGridRow(state, start + i);
		fragment.appendChild(added.tr);
		rows.push(added.tr);
		cellEls.push(added.cells);
	}
	state.tbody.insertBefore(fragment, rendered.bottom);
	placeWindow(state, rendered, start, end);
}

function placeWindow(state: GridState, rendered: RenderedRows, start: number, end: number): void {
	state.winStart = start;
	state.winEnd = end;
	setSpacer(state, rendered, 'top', start);
	setSpacer(state, rendered, 'bottom', state.shown.length - end);
	applySelectionHighlight(state);
}
