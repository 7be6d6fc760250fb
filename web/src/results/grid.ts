// The results grid: one result set as a table inside a scrolling container,
// rendering only the rows near the visible part. It sorts by a clicked
// column (all rows first, then cut to the row limit), filters by a text,
// lets the user size and auto-fit columns, and hands selection to the
// grid-selection feature. Sort state and column widths belong to the result
// object, so they survive switching result tabs and vanish with a new run.

import { cellClass, displayText } from '../common/cells';
import { PREPARE_SORTS_MIN_ROWS, prepareSorts, RowSort, textCollator, type SortState } from '../common/rowSort';
import { WidestTextsScan, widestTexts } from '../common/columnFit';
import { numericTextColumns } from '../common/numericText';
import type { CellValue, QueryResult } from '../common/records';
import { localeCount } from '../common/resultText';
import { nextTask } from '../common/nextTask';
import { RowFilterIndex, type RowFilterScan } from '../common/rowFilter';
import { computeRowWindow } from '../common/rowWindow';
import { listen, makeElement, type Disposable } from '../ui/dom';
import { monoFontFamily } from '../editor/editor';
import {
	applySelectionHighlight, attachGridSelection, type GridSelectionController, type SelectableGrid, type SelectionListener,
} from './gridSelection';
import { currentRowLimit } from '../settings/settings';

export interface GridContextInfo {
	result: QueryResult;
	selectionText: string;
	selectionColumn: number | null;
}

export interface GridOptions {
	filter?: string;
	onSelectionChange?: SelectionListener;
	onGridContextMenu?: (x: number, y: number, info: GridContextInfo) => void;
	/** A filter shown before all its rows were found has added rows to `shown` (all of them once `filterUnfinished` is false). */
	onFilterRowsAdded?: () => void;
}

export interface GridState extends SelectableGrid {
	result: QueryResult;
	rows: CellValue[][];
	rowHeightMeasured: boolean;
	scrollRaf: number;
	selection: GridSelectionController | null;
}

const DEFAULT_ROW_HEIGHT = 26;
const MIN_COLUMN_WIDTH = 16;
const AUTO_FIT_MAX = 600;
const AUTO_FIT_MARGIN = 20;
const FALLBACK_CHAR_WIDTH = 7.2;
const CELL_BORDER = 1;

/**
 * What the grid keeps of a result object for as long as it lives: the
 * user's choices (sort, column widths) and what is worked out once from its
 * rows (its rows in each order, their filter index and fitted widths).
 */
interface ResultRecord {
	/** The order the user chose last. */
	sort: SortState | null;
	/** The order the grid drew last (the chosen one, or the one before while that is sorted). */
	shown: SortState | null;
	/** The sort of the rows into the chosen order, while it runs. */
	sorting: SortJob | null;
	widths: number[] | null;
	/** The rows in each sort order worked out so far (the first rows the grid shows of it), by `orderKey`. */
	orders: Map<string, CellValue[][]>;
	/** The filter's index of the rows in one order (by the ordered rows), cut to one row limit. */
	filterIndexes: Map<readonly CellValue[][], { limit: number; index: RowFilterIndex<CellValue[]> }>;
	/** The data columns' fitted widths of the rows in one order, by row count. */
	fitWidths: Map<readonly CellValue[][], Map<number, number[]>>;
}
const resultRecords = new WeakMap<QueryResult, ResultRecord>();

function recordOf(result: QueryResult): ResultRecord {
	let record = resultRecords.get(result);
	if (!record) {
		record = { sort: null, shown: null, sorting: null, widths: null, orders: new Map(), filterIndexes: new Map(), fitWidths: new Map() };
		resultRecords.set(result, record);
	}
	return record;
}

/** Carries a result's sort and saved column widths over to the result that replaces it (the same rows, read whole). */
export function carryGridChoices(from: QueryResult, to: QueryResult): void {
	const choices = resultRecords.get(from);
	if (choices?.sort) {
		recordOf(to).sort = choices.sort;
	}
	if (choices?.widths) {
		recordOf(to).widths = choices.widths;
	}
}

/** How many rows a render of a container draws first, at the top: the rows of its first window. */
export function firstWindowRows(container: HTMLElement): number {
	const height = container.clientHeight;
	return computeRowWindow(0, height > 0 ? height : window.innerHeight, DEFAULT_ROW_HEIGHT, Number.MAX_SAFE_INTEGER).end;
}

// Rows a slice of a sort's width fit measures: about this many cells.
const FIT_SLICE_CELLS = 16384;

/**
 * A sort of a result's rows done a slice at a time between frames; a newer
 * choice of order replaces it. When the order decides which rows the grid
 * shows (the result has more rows than the limit), the texts that fit the
 * shown rows' columns are found in slices too once the rows are sorted, so
 * that drawing the sorted rows measures no more than a few texts.
 */
class SortJob {
	/** Told once the rows are sorted (not when the sort is replaced). */
	readonly waiting: (() => void)[] = [];
	private sorted: CellValue[][] | null = null;
	private fit: WidestTextsScan | null = null;
	private fitAt = 0;
	private fitEnd = 0;

	constructor(readonly key: string, private readonly result: QueryResult, private readonly sort: RowSort<CellValue[]>,
		private readonly limit: number) { }

	/** Whether the rows are sorted and the shown rows' widths found, waiting to be drawn. */
	done = false;

	/** What the job does now: sorts, finds the shown rows' widths, or waits for the sorted rows to be drawn. */
	get phase(): 'sorting' | 'fitting' | 'drawing' {
		return this.done ? 'drawing' : this.fit !== null ? 'fitting' : 'sorting';
	}

	/** Works on, at least one slice, until `deadline` on the clock `now`; the sorted rows once done (widths kept), else null. */
	advance(deadline: number, now: () => number): CellValue[][] | null {
		if (this.sorted === null) {
			const sorted = this.sort.advance(deadline, now);
			if (sorted === null) {
				return null;
			}
			this.sorted = sorted;
			const columnCount = this.result.columns.length;
			// Rows sorted into the order they came in show the widths those rows have.
			const delivered = this.sort.inDeliveredOrder ? keptFitWidths(this.result, this.result.rows, this.limit) : undefined;
			if (delivered) {
				keepWidths(this.result, sorted, this.limit, delivered);
			} else if (columnCount > 0 && this.result.rows.length > this.limit && !keptFitWidths(this.result, sorted, this.limit)) {
				this.fit = new WidestTextsScan(columnCount);
				this.fitEnd = this.limit;
				if (now() >= deadline) {
					return null;
				}
			}
		}
		const fit = this.fit;
		if (fit) {
			const sliceRows = Math.max(16, Math.floor(FIT_SLICE_CELLS / this.result.columns.length));
			do {
				const to = Math.min(this.fitEnd, this.fitAt + sliceRows);
				fit.scan(this.sorted, this.fitAt, to);
				this.fitAt = to;
			} while (this.fitAt < this.fitEnd && now() < deadline);
			if (this.fitAt < this.fitEnd) {
				return null;
			}
			keepFitWidths(this.result, this.sorted, this.fitEnd, fit.texts());
			this.fit = null;
		}
		this.done = true;
		return this.sorted;
	}
}

/** How the slices of a sort are paced: the first in the task that asks for the order, then one per task. */
export interface SortPacing {
	/** The deadline of a slice, and the clock it is read on. */
	step(first: boolean): [deadline: number, now: () => number];
	/** Waits before a later slice. */
	between(): Promise<void>;
}
// A slice keeps within a frame's budget and waits for the next frame to be
// drawn, so the page draws its frames while a big sort runs (a stream of
// tasks alone would keep the engines from drawing). A page that draws no
// frames (hidden) takes its next slice after this long.
const SORT_SLICE_MS = 12;
// What a slice must leave of its time for the sorted rows to be drawn in its task.
const SORT_DRAW_MS = 6;
const SORT_NO_FRAME_MS = 100;

function afterNextFrame(): Promise<void> {
	return new Promise(resolve => {
		let started = false;
		const start = () => {
			if (!started) {
				started = true;
				void nextTask().then(resolve);
			}
		};
		requestAnimationFrame(start);
		setTimeout(start, SORT_NO_FRAME_MS);
	});
}

const timedSortPacing: SortPacing = {
	step: () => [performance.now() + SORT_SLICE_MS, () => performance.now()],
	between: afterNextFrame,
};
let sortPacing = timedSortPacing;

/** Paces the slices of sorts as a test says; null goes back to timed slices. */
export function paceSortSteps(pacing: SortPacing | null): void {
	sortPacing = pacing ?? timedSortPacing;
}

/**
 * The rows of a result in its chosen order: at once when they are known or
 * sorted within one slice, else the sort that is making them (started here
 * when it is not running yet; a sort into another order stops).
 */
function rowsInChosenOrder(result: QueryResult): CellValue[][] | SortJob {
	const record = recordOf(result);
	const sort = record.sort;
	// A sort keeps the rows the grid shows: those within the row limit.
	const limit = currentRowLimit();
	const first = Math.min(limit, result.rows.length);
	const key = sort && orderKey(sort, first);
	const known = key === null ? result.rows : record.orders.get(key);
	if (known) {
		record.sorting = null;
		return known;
	}
	if (record.sorting?.key === key) {
		return record.sorting;
	}
	const job = new SortJob(key!, result, new RowSort(result.rows, sort!.colIdx, sort!.dir, textCollator(), first), limit);
	const sorted = job.advance(...sortPacing.step(true));
	if (sorted) {
		record.orders.set(job.key, sorted);
		record.sorting = null;
		return sorted;
	}
	record.sorting = job;
	void finishSort(record, job);
	return job;
}

async function finishSort(record: ResultRecord, job: SortJob): Promise<void> {
	for (; ;) {
		await sortPacing.between();
		if (record.sorting !== job) {
			return;
		}
		const [deadline, now] = sortPacing.step(false);
		const sorted = job.advance(deadline, now);
		if (sorted) {
			record.orders.set(job.key, sorted);
			record.sorting = null;
			// The sorted rows are drawn after the last slice when it left the time for it, else in a task of their own.
			if (now() > deadline - SORT_DRAW_MS) {
				await sortPacing.between();
			}
			job.waiting.forEach(done => done());
			return;
		}
	}
}

/** The rows of a result in the order the grid drew last (as many as were kept of it, if the row limit has changed since). */
function rowsInShownOrder(result: QueryResult): CellValue[][] {
	const record = recordOf(result);
	const shown = record.shown;
	let rows: CellValue[][] | undefined;
	if (shown) {
		rows = record.orders.get(orderKey(shown, Math.min(currentRowLimit(), result.rows.length)));
		const prefix = orderPrefix(shown);
		for (const [key, kept] of rows ? [] : record.orders) {
			if (key.startsWith(prefix) && kept.length > (rows?.length ?? -1)) {
				rows = kept;
			}
		}
	}
	if (!rows) {
		record.shown = null;
	}
	return rows ?? result.rows;
}

/** The key of the first `first` rows of an order. */
function orderKey(sort: SortState, first: number): string {
	return `${orderPrefix(sort)}${first}`;
}

/** What the keys of an order's rows, however many of them, start with. */
function orderPrefix(sort: SortState): string {
	return `${sort.colIdx}:${sort.dir}:`;
}

/** A column's header label: its name, with the mark of the order when the rows are sorted by it. */
function headerLabel(sort: SortState | null, name: string, colIdx: number): string {
	const arrow = sort && sort.colIdx === colIdx ? (sort.dir === 'asc' ? ' ▲' : ' ▼') : '';
	return `${name}${arrow}`;
}

function nextSort(current: SortState | null | undefined, colIdx: number): SortState | null {
	if (!current || current.colIdx !== colIdx) {
		return { colIdx, dir: 'asc' };
	}
	return current.dir === 'asc' ? { colIdx, dir: 'desc' } : null;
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
function dataColumnWidths(result: QueryResult, ordered: CellValue[][], limit: number): number[] {
	const measured = limit >= result.rows.length ? result.rows : ordered;
	const count = Math.min(limit, measured.length);
	return keptFitWidths(result, measured, count)
		?? keepFitWidths(result, measured, count, widestTexts(measured, result.columns.length, count));
}

/** The data columns' widths worked out before for the first `count` rows of `measured`, if any. */
function keptFitWidths(result: QueryResult, measured: CellValue[][], count: number): number[] | undefined {
	return recordOf(result).fitWidths.get(measured)?.get(count);
}

/** Works out and keeps the data columns' widths for the first `count` rows of `measured` from their widest texts. */
function keepFitWidths(result: QueryResult, measured: CellValue[][], count: number, widest: string[][]): number[] {
	return keepWidths(result, measured, count, result.columns.map((name, colIdx) => autoFitWidth(name, widest[colIdx].map(text => [text]), 0)));
}

/** Keeps the data columns' widths for the first `count` rows of `measured`. */
function keepWidths(result: QueryResult, measured: CellValue[][], count: number, widths: number[]): number[] {
	const fitWidths = recordOf(result).fitWidths;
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
	const width = resultRecords.get(result)?.widths?.[i];
	return width !== undefined && Number.isFinite(width) && width > 0 ? Math.round(width) : undefined;
}

/** The row-number column's width: the saved one, else the header's natural width widened to the largest number shown. */
function rowNumberColumnWidth(result: QueryResult, natural: number, shownCount: number): number {
	return savedWidth(result, 0) ?? Math.max(natural, rowNumberWidth(shownCount));
}

/**
 * The filter index of the rows a render shows before filtering: kept with
 * the result's ordered rows, so every keystroke of a filter, and every
 * render of the same result, order and row limit, reuses the texts.
 */
function filterIndexOf(result: QueryResult, ordered: CellValue[][], limit: number): RowFilterIndex<CellValue[]> {
	const filterIndexes = recordOf(result).filterIndexes;
	const kept = filterIndexes.get(ordered);
	if (kept && kept.limit === limit) {
		return kept.index;
	}
	// (A sort's rows are never changed: the index may hold them as they are. The delivered rows may still grow.)
	const index = new RowFilterIndex(ordered !== result.rows && ordered.length <= limit ? ordered : ordered.slice(0, limit), result.columns.length);
	filterIndexes.set(ordered, { limit, index });
	return index;
}

function setTableWidth(table: HTMLTableElement, cols: HTMLTableColElement[]): void {
	const total = cols.reduce((sum, col) => sum + (parseFloat(col.style.width) || 0), 0);
	table.style.width = `${Math.round(total)}px`;
}

function saveWidths(result: QueryResult, cols: HTMLTableColElement[]): void {
	recordOf(result).widths = cols.map(col => parseFloat(col.style.width) || 0);
}

function rowLimitNotice(total: number, limit: number, filtered: boolean): string {
	const shownLimit = localeCount(limit);
	const shownTotal = localeCount(total);
	return filtered
		? `Filter applies to the first ${shownLimit} of ${shownTotal} rows — exports include all rows.`
		: `Showing first ${shownLimit} of ${shownTotal} rows — exports include all rows.`;
}

// Large results get their filter index built in the background, so the
// first keystroke in the filter box costs no more than the later ones.
const FILTER_PREPARE_MIN_ROWS = 5000;
const FILTER_PREPARE_SLICE_MS = 8;
// A page that draws no frames (hidden) starts the preparation after this long.
const FILTER_PREPARE_NO_FRAME_MS = 250;

/** How the steps of a big result's filter are paced: the keystroke's own, then one per task. */
export interface FilterPacing {
	/** The deadline of a step, and the clock it is read on. */
	step(first: boolean): [deadline: number, now: () => number];
	/** Waits before a later step. */
	between(): Promise<void>;
}
// The keystroke's own step: what it finds is drawn at once, the rest in later steps.
const FILTER_KEYSTROKE_MS = 15;
const timedPacing: FilterPacing = {
	step: first => [performance.now() + (first ? FILTER_KEYSTROKE_MS : FILTER_PREPARE_SLICE_MS), () => performance.now()],
	between: nextTask,
};
let filterPacing = timedPacing;

/** Paces the steps of big results' filters as a test says; null goes back to timed steps. */
export function paceFilterSteps(pacing: FilterPacing | null): void {
	filterPacing = pacing ?? timedPacing;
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

/** The rendered rows of a render's window, in window order, with their spacers. */
interface RenderedRows {
	rows: HTMLTableRowElement[];
	top: HTMLTableRowElement | null;
	bottom: HTMLTableRowElement | null;
}

/** What a render of a table set up that a render of the same table with another filter keeps. */
interface TableSetup {
	cols: HTMLTableColElement[];
	/** The header cells' natural widths, the row-number column's first. */
	naturals: number[];
	limit: number;
	notice: HTMLElement | null;
}

/** What the window depends on of a container, as its scroll and resize events last reported it. */
interface Viewport {
	height: number;
	scrollTop: number;
}

/** One render of a table into the container: its state, its rows on the page, its set-up, its unfinished filter. */
interface GridRender {
	state: GridState;
	rendered: RenderedRows | null;
	setup: TableSetup | null;
	/** The filter whose rows are still being found. */
	unfinishedFilter: RowFilterScan<CellValue[]> | null;
}

/**
 * The grid of one container: the options it was given last, its viewport,
 * the result it showed last and its current render, with the container's
 * scroll and resize listeners.
 */
class ResultGrid {
	options: GridOptions = {};
	private lastShown: QueryResult | null = null;
	current: GridRender | null = null;
	/** The sort whose rows the grid draws once it is done. */
	pendingSort: SortJob | null = null;
	private viewport: Viewport | null = null;
	/** The container's scroll and resize listeners, installed with its first table; they live as long as it does. */
	private listeners: Disposable[] | null = null;

	constructor(readonly container: HTMLElement) { }

	private viewportOf(): Viewport {
		this.viewport ??= { height: this.container.clientHeight, scrollTop: this.container.scrollTop };
		return this.viewport;
	}

	/** Whether `render` is still the container's render. */
	private isCurrent(render: GridRender): boolean {
		return this.current === render;
	}

	/** Puts other content (or none) in place of the grid's table, and forgets the render with the result it showed. */
	clear(...content: Node[]): void {
		this.pendingSort = null;
		this.current?.state.selection?.dispose();
		this.current = null;
		this.lastShown = null;
		this.container.replaceChildren(...content);
	}

	private installListeners(): void {
		if (this.listeners) {
			return;
		}
		const container = this.container;
		// The scroll offset is taken when the container reports it, so that the
		// frame that draws the window reads no layout.
		this.listeners = [listen(container, 'scroll', () => {
			this.viewportOf().scrollTop = container.scrollTop;
			this.scheduleWindowFrame();
		}, { passive: true })];
		if (typeof ResizeObserver === 'function') {
			const observer = new ResizeObserver(() => {
				const viewport = this.viewportOf();
				const height = container.clientHeight;
				if (height !== viewport.height) {
					viewport.height = height;
					// A container shown again has the scroll offset it had before it was hidden, with no scroll event.
					viewport.scrollTop = container.scrollTop;
					this.scheduleWindowFrame();
				}
			});
			observer.observe(container);
			this.listeners.push({ dispose: () => observer.disconnect() });
		}
	}

	/** Draws the window in the next frame; one frame at a time. */
	private scheduleWindowFrame(): void {
		const render = this.current;
		if (!render || render.state.scrollRaf) {
			return;
		}
		render.state.scrollRaf = requestAnimationFrame(() => {
			render.state.scrollRaf = 0;
			if (!this.isCurrent(render)) {
				return;
			}
			this.measureRowHeight(render);
			this.renderRowWindow(render);
		});
	}

	/** Starts a render at the top, reading the container's height once: it may have been hidden or resized. */
	private resetViewport(): void {
		this.container.scrollTop = 0;
		const viewport = this.viewportOf();
		viewport.scrollTop = 0;
		viewport.height = this.container.clientHeight;
	}

	private setSpacer(render: GridRender, rendered: RenderedRows, which: 'top' | 'bottom', rowCount: number): void {
		const state = render.state;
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

	/**
	 * Renders the window of shown rows around the visible part; does nothing when
	 * it has not moved. Rows that stay in the window are kept, so a small scroll
	 * builds only the rows that came into view.
	 */
	private renderRowWindow(render: GridRender): void {
		const state = render.state;
		const { height, scrollTop } = this.viewportOf();
		// A container that is not laid out (hidden, or its pane collapsed) has no height yet: its window
		// is as high as the page, and the resize observer draws the right one once it has a height, so
		// that a big result is not built whole where nobody sees it.
		const viewport = height > 0 ? height : window.innerHeight;
		const count = state.shown.length;
		const windowed = state.rowHeight > 0 && viewport > 0 && count * state.rowHeight > viewport;
		const { start, end } = windowed
			? computeRowWindow(scrollTop, viewport, state.rowHeight, count)
			: { start: 0, end: count };
		if (start === state.winStart && end === state.winEnd && state.tbody.rows.length > 0) {
			return;
		}
		const previous = render.rendered;
		if (previous === null || state.tbody.rows.length === 0) {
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
			render.rendered = rendered;
			this.placeWindow(render, rendered, start, end);
		} else {
			this.moveRowWindow(render, previous, start, end);
		}
		applySelectionHighlight(state);
	}

	/**
	 * Moves the rendered window to [start, end). Rows that stay in view are kept
	 * as they are; rows that left it are filled with the rows that came in and
	 * moved to their place, so a scroll frame builds no elements once the window
	 * is at its full size.
	 */
	private moveRowWindow(render: GridRender, rendered: RenderedRows, start: number, end: number): void {
		const state = render.state;
		const oldStart = state.winStart;
		const oldEnd = state.winEnd;
		const overlaps = start < oldEnd && end > oldStart && rendered.rows.length === oldEnd - oldStart;
		if (!overlaps) {
			this.refillRowWindow(render, rendered, start, end);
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
		this.placeWindow(render, rendered, start, end);
	}

	/** A jump: the rendered rows stay where they are and show the new window's rows. */
	private refillRowWindow(render: GridRender, rendered: RenderedRows, start: number, end: number): void {
		const state = render.state;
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
		this.placeWindow(render, rendered, start, end);
	}

	private placeWindow(render: GridRender, rendered: RenderedRows, start: number, end: number): void {
		const state = render.state;
		state.winStart = start;
		state.winEnd = end;
		this.setSpacer(render, rendered, 'top', start);
		this.setSpacer(render, rendered, 'bottom', state.shown.length - end);
		applySelectionHighlight(state);
	}

	private measureRowHeight(render: GridRender): void {
		const state = render.state;
		if (state.rowHeightMeasured || !state.tbody.isConnected) {
			return;
		}
		const first = Array.from(state.tbody.rows).find(r => !r.classList.contains('grid-spacer'));
		const height = first?.getBoundingClientRect().height ?? 0;
		if (height > 0) {
			state.rowHeightMeasured = true;
			if (Math.abs(height - state.rowHeight) > 1) {
				// The spacers depend on the row height: build the window afresh.
				state.rowHeight = height;
				state.winStart = -1;
				state.winEnd = -1;
				this.renderRowWindow(render);
			}
		}
	}

	private attachGrip(state: GridState, th: HTMLTableCellElement, cols: HTMLTableColElement[], colIdx: number): void {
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
				setTableWidth(state.table, cols);
			};
			const onUp = () => {
				document.removeEventListener('mousemove', onMove);
				document.removeEventListener('mouseup', onUp);
				saveWidths(state.result, cols);
			};
			document.addEventListener('mousemove', onMove);
			document.addEventListener('mouseup', onUp);
		});
		grip.addEventListener('click', event => event.stopPropagation());
		grip.addEventListener('dblclick', event => {
			event.stopPropagation();
			col.style.width = `${autoFitWidth(state.result.columns[colIdx], state.shown, colIdx)}px`;
			setTableWidth(state.table, cols);
			saveWidths(state.result, cols);
		});
		th.appendChild(grip);
	}

	private buildHeader(result: QueryResult): HTMLTableSectionElement {
		const record = recordOf(result);
		const sort = record.shown;
		const thead = document.createElement('thead');
		const tr = document.createElement('tr');
		tr.appendChild(makeElement('th', undefined, '#'));
		result.columns.forEach((name, colIdx) => {
			const th = document.createElement('th');
			th.appendChild(makeElement('span', 'col-label', headerLabel(sort, name, colIdx)));
			th.title = `${name} — click to sort`;
			th.style.cursor = 'pointer';
			th.addEventListener('click', () => {
				record.sort = nextSort(record.sort, colIdx);
				const rows = rowsInChosenOrder(result);
				if (Array.isArray(rows)) {
					this.render(result);
				} else {
					// The table stays as it is until the rows are sorted; a newer click takes over.
					this.waitForSort(result, rows, false);
				}
			});
			tr.appendChild(th);
		});
		thead.appendChild(tr);
		return thead;
	}

	/**
	 * Works out in the background what a big result's next header click and
	 * first keystroke in the filter box would need: what its columns' sorts
	 * can skip, then the filter index of the rows shown.
	 */
	private async prepareInBackground(render: GridRender, index: RowFilterIndex<CellValue[]>): Promise<void> {
		const rows = render.state.result.rows;
		const sorts = rows.length >= PREPARE_SORTS_MIN_ROWS ? prepareSorts(rows, render.state.result.columns.length) : null;
		if (!sorts && index.rows.length < FILTER_PREPARE_MIN_ROWS) {
			return;
		}
		// Not before the rows are on the screen: the frame that draws them, and what waits for it, come first.
		await new Promise<void>(resolve => {
			requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
			setTimeout(resolve, FILTER_PREPARE_NO_FRAME_MS);
		});
		// A slice per task, without the clamping of nested timers; a newer
		// render of the container takes over (what is built is kept), and a
		// sort the user is waiting for goes first.
		const nextSlice = async () => {
			await nextTask();
			while (this.pendingSort !== null && this.isCurrent(render)) {
				await afterNextFrame();
			}
			return this.isCurrent(render);
		};
		for (let sorted = sorts === null; !sorted;) {
			if (!await nextSlice()) {
				return;
			}
			const deadline = performance.now() + FILTER_PREPARE_SLICE_MS;
			do {
				sorted = sorts!.next().done === true;
			} while (!sorted && performance.now() < deadline);
		}
		if (index.rows.length < FILTER_PREPARE_MIN_ROWS) {
			return;
		}
		while (await nextSlice() && !index.prepare(performance.now() + FILTER_PREPARE_SLICE_MS, () => performance.now())) {
			// On with the next slice.
		}
	}

	/**
	 * Finds the rest of a filter's rows a step at a time, adding them to the
	 * grid as they come; a newer render or filter of the grid takes over.
	 */
	private async finishFilter(render: GridRender, scan: RowFilterScan<CellValue[]>): Promise<void> {
		const state = render.state;
		render.unfinishedFilter = scan;
		// (A sort renders the grid alone: the count of the rows it shows comes from here too.)
		this.options.onFilterRowsAdded?.();
		do {
			await filterPacing.between();
			if (!this.isCurrent(render) || state.shown !== scan.rows) {
				return;
			}
			if (scan.advance(...filterPacing.step(false))) {
				render.unfinishedFilter = null;
			}
			this.showAddedRows(render);
			this.options.onFilterRowsAdded?.();
		} while (!scan.done);
	}

	/** Draws what rows added at the end of `shown` change: the window, the space below it, the row-number column. */
	private showAddedRows(render: GridRender): void {
		const state = render.state;
		if (render.setup) {
			this.fitRowNumberColumn(state, render.setup);
		}
		this.renderRowWindow(render);
		if (render.rendered) {
			this.setSpacer(render, render.rendered, 'bottom', state.shown.length - state.winEnd);
		}
	}

	/** Sizes the row-number column to the rows shown now. */
	private fitRowNumberColumn(state: GridState, setup: TableSetup): void {
		const width = `${rowNumberColumnWidth(state.result, setup.naturals[0], state.shown.length)}px`;
		if (setup.cols[0].style.width !== width) {
			setup.cols[0].style.width = width;
			setTableWidth(state.table, setup.cols);
		}
	}

	/**
	 * A render of the rows the grid shows, in the same order and cut to the
	 * same limit, with another filter: the table, header, widths and row
	 * elements stay, the rows are filled with the new shown rows, and the state
	 * starts over as a new render's does (at the top, with no selection).
	 */
	private renderFilterChange(render: GridRender, setup: TableSetup, scan: RowFilterScan<CellValue[]> | null, filter: string): void {
		const state = render.state;
		state.selection?.reset();
		state.shown = scan ? scan.rows : state.rows;
		render.unfinishedFilter = null;
		state.onSelectionChange = this.options.onSelectionChange;
		this.resetViewport();
		this.fitRowNumberColumn(state, setup);
		// Every rendered row is filled again.
		state.winStart = -1;
		state.winEnd = -1;
		this.renderRowWindow(render);
		if (setup.notice) {
			setup.notice.textContent = rowLimitNotice(state.result.rows.length, setup.limit, filter !== '');
		}
		if (scan && !scan.done) {
			void this.finishFilter(render, scan);
		}
	}

	/**
	 * A render of the same result, unfiltered, in another order: the table,
	 * its row elements and its header stay; the sort marks, the widths and
	 * the rows change, and the state starts over as a new render's does (at
	 * the top, with no selection). Only the header cells whose label changes
	 * are measured again.
	 */
	private renderOrderChange(previous: GridRender, setup: TableSetup, ordered: CellValue[][], filterIndex: RowFilterIndex<CellValue[]>): void {
		const state = previous.state;
		const result = state.result;
		// A render of its own, so that what the previous one still does in the background stops.
		const render: GridRender = { state, rendered: previous.rendered, setup, unfinishedFilter: null };
		this.current = render;
		state.selection?.reset();
		state.rows = filterIndex.rows as CellValue[][];
		state.shown = state.rows;
		state.onSelectionChange = this.options.onSelectionChange;
		this.relabelHeader(state, setup);
		const fits = dataColumnWidths(result, ordered, setup.limit);
		setup.cols.forEach((col, i) => {
			const width = `${i === 0 ? rowNumberColumnWidth(result, setup.naturals[0], state.shown.length)
				: savedWidth(result, i) ?? Math.max(setup.naturals[i], fits[i - 1])}px`;
			if (col.style.width !== width) {
				col.style.width = width;
			}
		});
		setTableWidth(state.table, setup.cols);
		// At the top. (The container's height and offset are those its resize and scroll events told: reading them
		// here would lay the changed table out.)
		const viewport = this.viewportOf();
		if (viewport.scrollTop !== 0) {
			this.container.scrollTop = 0;
			viewport.scrollTop = 0;
		}
		state.winStart = -1;
		state.winEnd = -1;
		this.renderRowWindow(render);
		void this.prepareInBackground(render, filterIndex);
	}

	/** Gives the header cells the labels of the order shown, and their natural widths the labels' new ones. */
	private relabelHeader(state: GridState, setup: TableSetup): void {
		const cells = Array.from(state.table.tHead!.rows[0].cells);
		const labels = new Map<number, string>();
		state.result.columns.forEach((name, colIdx) => {
			const text = headerLabel(recordOf(state.result).shown, name, colIdx);
			if (cells[colIdx + 1].querySelector('.col-label')!.textContent !== text) {
				labels.set(colIdx + 1, text);
			}
		});
		if (labels.size === 0) {
			return;
		}
		// Measured as the table's first render measures them: in a header laid out alone, at their natural widths;
		// before the table changes, so that only this header is laid out.
		const table = makeElement('table', 'grid');
		table.style.position = 'absolute';
		table.style.visibility = 'hidden';
		const thead = table.appendChild(document.createElement('thead'));
		const tr = thead.appendChild(document.createElement('tr'));
		tr.appendChild(makeElement('th', undefined, '#'));
		const clones = [...labels].map(([i, text]) => {
			const th = tr.appendChild(cells[i].cloneNode(true) as HTMLTableCellElement);
			th.querySelector('.col-label')!.textContent = text;
			return th;
		});
		this.container.appendChild(table);
		const widths = clones.map(th => th.getBoundingClientRect().width);
		table.remove();
		[...labels].forEach(([i, text], k) => {
			cells[i].querySelector('.col-label')!.textContent = text;
			setup.naturals[i] = widths[k];
		});
	}

	/**
	 * Draws the result again once a sort of its rows is done, unless the grid
	 * has drawn or been given something else since; `keepScroll` keeps the
	 * scroll position the grid has then.
	 */
	private waitForSort(result: QueryResult, job: SortJob, keepScroll: boolean): void {
		this.pendingSort = job;
		job.waiting.push(() => {
			if (this.pendingSort !== job) {
				return;
			}
			this.pendingSort = null;
			const { scrollTop, scrollLeft } = this.container;
			this.render(result);
			if (keepScroll) {
				this.container.scrollTop = scrollTop;
				this.container.scrollLeft = scrollLeft;
			}
		});
	}

	/**
	 * Renders a result into the container, replacing all of its content;
	 * without options, with the last ones given. While its rows are being
	 * sorted into the chosen order it is drawn in the order drawn last, and
	 * again once they are.
	 */
	render(result: QueryResult, options?: GridOptions): void {
		const container = this.container;
		if (options) {
			this.options = options;
		}
		this.pendingSort = null;
		const record = recordOf(result);
		const chosen = rowsInChosenOrder(result);
		let ordered: CellValue[][];
		if (Array.isArray(chosen)) {
			ordered = chosen;
			record.shown = record.sort;
		} else {
			ordered = rowsInShownOrder(result);
			this.waitForSort(result, chosen, true);
		}
		const opts = this.options;
		const keepScrollLeft = this.lastShown === result ? container.scrollLeft : 0;
		const filter = (opts.filter ?? '').trim();

		const limit = currentRowLimit();
		// The rows cut to the limit, shared by every render of this result, order and limit.
		const filterIndex = result.columns.length > 0 ? filterIndexOf(result, ordered, limit) : null;
		const previous = this.current;
		if (filterIndex && previous?.setup && previous.state.result === result && previous.state.rows === filterIndex.rows
			&& previous.state.rowHeightMeasured && previous.state.table.parentElement === container) {
			this.renderFilterChange(previous, previous.setup, filter ? firstFilterStep(filterIndex, filter) : null, filter);
			return;
		}
		if (filterIndex && !filter && previous?.setup && previous.state.result === result && previous.state.rowHeightMeasured
			&& previous.state.table.parentElement === container && previous.setup.limit === limit
			&& previous.state.shown === previous.state.rows && !previous.unfinishedFilter) {
			this.renderOrderChange(previous, previous.setup, ordered, filterIndex);
			return;
		}

		this.current?.state.selection?.dispose();
		this.current = null;
		container.replaceChildren();
		this.lastShown = result;

		if (!filterIndex) {
			container.appendChild(makeElement('div', 'results-empty', result.rows.length === 0
				? 'Query ran successfully — no result set returned.'
				: 'No columns in result.'));
			return;
		}

		const table = makeElement('table', 'grid');
		table.appendChild(this.buildHeader(result));
		const tbody = document.createElement('tbody');
		table.appendChild(tbody);

		const rows = filterIndex.rows as CellValue[][];
		const scan = filter ? firstFilterStep(filterIndex, filter) : null;
		const shown = scan ? scan.rows : rows;
		const state: GridState = {
			container, table, tbody, result, rows, shown,
			rowHeight: DEFAULT_ROW_HEIGHT, rowHeightMeasured: false, winStart: -1, winEnd: -1,
			selectionRect: null, anchor: null, selecting: false, lastHi: null, autoScrollTimer: 0, lastPointer: null, lastDragMoveAt: 0,
			cellEls: [], onSelectionChange: opts.onSelectionChange, scrollRaf: 0, selection: null,
		};
		const render: GridRender = { state, rendered: null, setup: null, unfinishedFilter: null };
		this.current = render;

		this.installListeners();
		this.resetViewport();
		container.appendChild(table);

		// Column widths: the saved ones of this result, else the natural widths of the header cells,
		// widened to what every row of the first `limit` needs (so also the first window's). The
		// header is laid out alone: the rows come after the widths, and are laid out once, fixed.
		const headerCells = Array.from(table.tHead!.rows[0].cells);
		const naturals = headerCells.map(th => th.getBoundingClientRect().width);
		const colgroup = document.createElement('colgroup');
		const fits = dataColumnWidths(result, ordered, limit);
		const cols = naturals.map((natural, i) => {
			const col = document.createElement('col');
			col.style.width = `${i === 0 ? rowNumberColumnWidth(result, natural, shown.length)
				: savedWidth(result, i) ?? Math.max(natural, fits[i - 1])}px`;
			colgroup.appendChild(col);
			return col;
		});
		table.insertBefore(colgroup, table.firstChild);
		table.style.tableLayout = 'fixed';
		setTableWidth(table, cols);
		headerCells.slice(1).forEach((th, colIdx) => this.attachGrip(state, th, cols, colIdx));
		this.renderRowWindow(render);
		this.measureRowHeight(render);

		state.selection = attachGridSelection(state);

		// The options of the container's last render: a render with another filter keeps this table.
		table.addEventListener('contextmenu', event => {
			const onMenu = this.options.onGridContextMenu;
			if (!onMenu) {
				return;
			}
			event.preventDefault();
			// A right-click outside the selection selects the clicked cell first.
			const cell = state.selection?.cellAt(event.target);
			if (cell && !state.selection!.isCellSelected(cell.row, cell.col)) {
				state.selection!.selectCell(cell.row, cell.col);
			}
			const selection = state.selection?.getState() ?? { text: null, column: null };
			onMenu(event.clientX, event.clientY, { result, selectionText: selection.text ?? '', selectionColumn: selection.column });
		});

		if (keepScrollLeft > 0) {
			container.scrollLeft = keepScrollLeft;
		}
		let notice: HTMLElement | null = null;
		if (result.rows.length > limit) {
			notice = container.appendChild(makeElement('div', 'results-empty', rowLimitNotice(result.rows.length, limit, filter !== '')));
		}
		render.setup = { cols, naturals, limit, notice };
		if (scan && !scan.done) {
			void this.finishFilter(render, scan);
		}
		void this.prepareInBackground(render, filterIndex);
	}
}

/** The filter's first step: all of a small result's matches, or those a big one's keystroke finds in its time. */
function firstFilterStep(index: RowFilterIndex<CellValue[]>, filter: string): RowFilterScan<CellValue[]> {
	const scan = index.scan(filter);
	if (index.rows.length < FILTER_PREPARE_MIN_ROWS) {
		scan.advance(Infinity, () => 0);
	} else {
		scan.advance(...filterPacing.step(true));
	}
	return scan;
}

const grids = new WeakMap<HTMLElement, ResultGrid>();

function gridOf(container: HTMLElement): ResultGrid {
	let grid = grids.get(container);
	if (!grid) {
		grid = new ResultGrid(container);
		grids.set(container, grid);
	}
	return grid;
}

/** Renders a result into a container, replacing all of its content. */
export function renderResultGrid(container: HTMLElement, result: QueryResult, options?: GridOptions): void {
	gridOf(container).render(result, options);
}

/**
 * Puts other content (or none) in place of a container's grid, and forgets
 * the grid with it, so that the result it showed is not kept alive by the
 * container once nothing shows it.
 */
export function clearResultGrid(container: HTMLElement, ...content: Node[]): void {
	const grid = grids.get(container);
	if (grid) {
		grid.clear(...content);
	} else {
		container.replaceChildren(...content);
	}
}

/** The grid state of a container's last render. */
export function gridStateOf(container: HTMLElement): GridState | undefined {
	return grids.get(container)?.current?.state;
}

/** Whether the container's grid waits for a sort of its rows. */
export function sortUnfinished(container: HTMLElement): boolean {
	return (grids.get(container)?.pendingSort ?? null) !== null;
}

/** What the sort the container's grid waits for does now (sorts, finds the shown rows' widths, waits to be drawn), or null. */
export function sortPhase(container: HTMLElement): 'sorting' | 'fitting' | 'drawing' | null {
	return grids.get(container)?.pendingSort?.phase ?? null;
}

/** Whether the container's grid has a filter whose rows are still being found. */
export function filterUnfinished(container: HTMLElement): boolean {
	return (grids.get(container)?.current?.unfinishedFilter ?? null) !== null;
}
