// The widths of a result table's columns: the widths the user gave them by
// dragging a header's grip (kept with the result object, so they survive
// switching result tabs and vanish with a new run), the auto-fit width of a
// double-click, and the widths fitted to a result's rows in one order, worked
// out once and kept while a filter is typed.

import { displayText } from '../common/cells';
import { widestTexts } from '../common/columnFit';
import type { CellValue, QueryResult } from '../common/records';
import { makeElement } from '../ui/dom';
import { monoFontFamily } from '../editor/editor';

const MIN_COLUMN_WIDTH = 16;
const AUTO_FIT_MAX = 600;
const AUTO_FIT_MARGIN = 20;
const FALLBACK_CHAR_WIDTH = 7.2;
const CELL_BORDER = 1;

/** What is kept of a result's column widths for as long as it lives. */
interface WidthRecord {
	/** The widths the user gave the columns (0: the row numbers), if any. */
	widths: number[] | null;
	/** The data columns' fitted widths of the rows in one order, by row count. */
	fitWidths: Map<readonly CellValue[][], Map<number, number[]>>;
}
const widthRecords = new WeakMap<QueryResult, WidthRecord>();

function widthRecordOf(result: QueryResult): WidthRecord {
	let record = widthRecords.get(result);
	if (!record) {
		record = { widths: null, fitWidths: new Map() };
		widthRecords.set(result, record);
	}
	return record;
}

/** Carries the widths the user gave a result's columns over to the result that replaces it. */
export function carrySavedWidths(from: QueryResult, to: QueryResult): void {
	const widths = widthRecords.get(from)?.widths;
	if (widths) {
		widthRecordOf(to).widths = widths;
	}
}

let measuringContext: CanvasRenderingContext2D | null | undefined;

const TAB_SIZE = 8;

/** A text as a cell that keeps white space lays it out: a tab reaches the next of every 8 columns of its line. */
function expandTabs(text: string): string {
	let expanded = '';
	let column = 0;
	for (const char of text) {
		if (char === '\t') {
			const spaces = TAB_SIZE - (column % TAB_SIZE);
			expanded += ' '.repeat(spaces);
			column += spaces;
		} else {
			expanded += char;
			column = char === '\n' ? 0 : column + 1;
		}
	}
	return expanded;
}

function measureText(text: string): number {
	if (measuringContext === undefined) {
		measuringContext = document.createElement('canvas').getContext('2d');
		if (measuringContext) {
			measuringContext.font = `12px ${monoFontFamily()}`;
		}
	}
	// (A canvas draws a tab as one space.)
	const shown = text.includes('\t') ? expandTabs(text) : text;
	return measuringContext ? measuringContext.measureText(shown).width : shown.length * FALLBACK_CHAR_WIDTH;
}

/** The auto-fit width of a column: its widest shown text plus a margin, within 16..600 px. */
export function autoFitWidth(name: string, rows: readonly CellValue[][], colIdx: number): number {
	let widest = measureText(name);
	for (const row of rows) {
		widest = Math.max(widest, measureText(displayText(row[colIdx])));
	}
	// The margin is the cell's padding; its right border comes on top, or the text is cut by a pixel.
	return Math.min(AUTO_FIT_MAX, Math.max(MIN_COLUMN_WIDTH, Math.ceil(widest) + AUTO_FIT_MARGIN + CELL_BORDER));
}

/** The row-number column's width for `count` rows: the largest number, its padding and its border. */
function rowNumberWidth(count: number): number {
	return Math.ceil(measureText(String(Math.max(1, count)))) + AUTO_FIT_MARGIN + 2;
}

/**
 * The data columns' widths for the first `limit` rows of a result in its
 * order, before any filter, fitting the rows further down too: worked out
 * once per order and limit, and kept while a filter is typed. When every row
 * is within the limit, every order shows the same rows: their widths are
 * worked out once, in delivered order, and a sort keeps them.
 */
export function dataColumnWidths(result: QueryResult, ordered: CellValue[][], limit: number): number[] {
	const measured = limit >= result.rows.length ? result.rows : ordered;
	const count = Math.min(limit, measured.length);
	return keptFitWidths(result, measured, count)
		?? keepFitWidths(result, measured, count, widestTexts(measured, result.columns.length, count));
}

/** The data columns' widths worked out before for the first `count` rows of `measured`, if any. */
export function keptFitWidths(result: QueryResult, measured: CellValue[][], count: number): number[] | undefined {
	return widthRecordOf(result).fitWidths.get(measured)?.get(count);
}

/** Works out and keeps the data columns' widths for the first `count` rows of `measured` from their widest texts. */
export function keepFitWidths(result: QueryResult, measured: CellValue[][], count: number, widest: string[][]): number[] {
	return keepWidths(result, measured, count, result.columns.map((name, colIdx) => autoFitWidth(name, widest[colIdx].map(text => [text]), 0)));
}

/** Keeps the data columns' widths for the first `count` rows of `measured`. */
export function keepWidths(result: QueryResult, measured: CellValue[][], count: number, widths: number[]): number[] {
	const fitWidths = widthRecordOf(result).fitWidths;
	let byLimit = fitWidths.get(measured);
	if (!byLimit) {
		byLimit = new Map();
		fitWidths.set(measured, byLimit);
	}
	byLimit.set(count, widths);
	return widths;
}

/** The width the user gave column `i` of the result (0: the row numbers), rounded, if any. */
function savedWidth(result: QueryResult, i: number): number | undefined {
	const width = widthRecords.get(result)?.widths?.[i];
	return width !== undefined && Number.isFinite(width) && width > 0 ? Math.round(width) : undefined;
}

/** The row-number column's width: the saved one, else the header's natural width widened to the largest number shown. */
export function rowNumberColumnWidth(result: QueryResult, natural: number, shownCount: number): number {
	return savedWidth(result, 0) ?? Math.max(natural, rowNumberWidth(shownCount));
}

/**
 * The width of column `i` of a table (0: the row numbers) whose header cell
 * is `natural` wide: the saved one, else the natural width widened to the
 * rows' fitted width `fits` (or, for the row numbers, to the largest number shown).
 */
export function columnWidth(result: QueryResult, i: number, natural: number, fits: number[], shownCount: number): number {
	return i === 0 ? rowNumberColumnWidth(result, natural, shownCount) : savedWidth(result, i) ?? Math.max(natural, fits[i - 1]);
}

export function setTableWidth(table: HTMLTableElement, cols: HTMLTableColElement[]): void {
	const total = cols.reduce((sum, col) => sum + (parseFloat(col.style.width) || 0), 0);
	table.style.width = `${Math.round(total)}px`;
}

function saveWidths(result: QueryResult, cols: HTMLTableColElement[]): void {
	widthRecordOf(result).widths = cols.map(col => parseFloat(col.style.width) || 0);
}

/** What a column's grip reads of its grid when it is used. */
export interface SizedTable {
	table: HTMLTableElement;
	result: QueryResult;
	/** The rows shown now, whose texts a double-click fits. */
	shown: CellValue[][];
}

/** Gives data column `colIdx`'s header cell the grip that sizes it (drag) and fits it to the shown rows (double-click). */
export function attachGrip(grid: SizedTable, th: HTMLTableCellElement, cols: HTMLTableColElement[], colIdx: number): void {
	const grip = makeElement('span', 'col-grip');
	grip.title = 'Resize column (drag) · auto-fit (double-click)';
	const col = cols[colIdx + 1];
	grip.addEventListener('mousedown', event => {
		event.stopPropagation();
		event.preventDefault();
		const startX = event.clientX;
		const startWidth = th.getBoundingClientRect().width || parseFloat(col.style.width) || MIN_COLUMN_WIDTH;
		const onMove = (move: MouseEvent) => {
			col.style.width = `${Math.max(MIN_COLUMN_WIDTH, Math.round(startWidth + move.clientX - startX))}px`;
			setTableWidth(grid.table, cols);
		};
		const onUp = () => {
			document.removeEventListener('mousemove', onMove);
			document.removeEventListener('mouseup', onUp);
			saveWidths(grid.result, cols);
		};
		document.addEventListener('mousemove', onMove);
		document.addEventListener('mouseup', onUp);
	});
	grip.addEventListener('click', event => event.stopPropagation());
	grip.addEventListener('dblclick', event => {
		event.stopPropagation();
		col.style.width = `${autoFitWidth(grid.result.columns[colIdx], grid.shown, colIdx)}px`;
		setTableWidth(grid.table, cols);
		saveWidths(grid.result, cols);
	});
	th.appendChild(grip);
}
