// The results grid: one result set as a table inside a scrolling container,
// rendering only the rows near the visible part. It sorts by a clicked
// column (all rows first, then cut to the row limit), filters by a text,
// lets the user size and auto-fit columns, and hands selection to the
// grid-selection feature. Sort state and column widths belong to the result
// object, so they survive switching result tabs and vanish with a new run.
// The sorts are in `sortJobs.ts`, the widths in `columnWidths.ts`, the
// filter's index and pacing in `filterPacing.ts` and the rows' elements in
// `gridRows.ts`; this module holds the grid of a container, which draws a
// result and draws it again as its order, filter, rows or viewport change.

import type { CellValue, QueryResult } from '../common/records';
import { PREPARE_SORTS_MIN_ROWS, prepareSorts } from '../common/rowSort';
import { localeCount } from '../common/resultText';
import { nextTask } from '../common/nextTask';
import type { RowFilterIndex, RowFilterScan } from '../common/rowFilter';
import { computeRowWindow } from '../common/rowWindow';
import { listen, makeElement, type Disposable } from '../ui/dom';
import { applySelectionHighlight, attachGridSelection, type SelectionListener } from './gridSelection';
import { currentRowLimit } from '../settings/settings';
import { attachGrip, carrySavedWidths, columnWidth, dataColumnWidths, rowNumberColumnWidth, setTableWidth } from './columnWidths';
import {
	FILTER_PREPARE_MIN_ROWS, FILTER_PREPARE_NO_FRAME_MS, FILTER_PREPARE_SLICE_MS, filterIndexOf, filterPacing, firstFilterStep,
} from './filterPacing';
import {
	buildRowWindow, DEFAULT_ROW_HEIGHT, moveRowWindow, setSpacer, type GridState, type RenderedRows,
} from './gridRows';
import {
	afterNextFrame, carryChosenSort, headerLabel, nextSort, rowsInChosenOrder, rowsInShownOrder, sortRecordOf, type SortJob,
} from './sortJobs';

export { paceFilterSteps, type FilterPacing } from './filterPacing';
export { paceSortSteps, type SortPacing } from './sortJobs';
export type { GridState } from './gridRows';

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

/** Carries a result's sort and saved column widths over to the result that replaces it (the same rows, read whole). */
export function carryGridChoices(from: QueryResult, to: QueryResult): void {
	carryChosenSort(from, to);
	carrySavedWidths(from, to);
}

/** How many rows a render of a container draws first, at the top: the rows of its first window. */
export function firstWindowRows(container: HTMLElement): number {
	const height = container.clientHeight;
	return computeRowWindow(0, height > 0 ? height : window.innerHeight, DEFAULT_ROW_HEIGHT, Number.MAX_SAFE_INTEGER).end;
}

function rowLimitNotice(total: number, limit: number, filtered: boolean): string {
	const shownLimit = localeCount(limit);
	const shownTotal = localeCount(total);
	return filtered
		? `Filter applies to the first ${shownLimit} of ${shownTotal} rows — exports include all rows.`
		: `Showing first ${shownLimit} of ${shownTotal} rows — exports include all rows.`;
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
			render.rendered = buildRowWindow(state, start, end);
		} else {
			moveRowWindow(state, previous, start, end);
		}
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

	private buildHeader(result: QueryResult): HTMLTableSectionElement {
		const record = sortRecordOf(result);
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
			await filterPacing().between();
			if (!this.isCurrent(render) || state.shown !== scan.rows) {
				return;
			}
			if (scan.advance(...filterPacing().step(false))) {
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
			setSpacer(state, render.rendered, 'bottom', state.shown.length - state.winEnd);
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
			const width = `${columnWidth(result, i, setup.naturals[i], fits, state.shown.length)}px`;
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
			const text = headerLabel(sortRecordOf(state.result).shown, name, colIdx);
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
		const ordered = this.rowsToDraw(result);
		const keepScrollLeft = this.lastShown === result ? container.scrollLeft : 0;
		const filter = (this.options.filter ?? '').trim();
		const limit = currentRowLimit();
		// The rows cut to the limit, shared by every render of this result, order and limit.
		const filterIndex = result.columns.length > 0 ? filterIndexOf(result, ordered, limit) : null;
		if (filterIndex && this.renderIntoTableShown(result, ordered, filterIndex, filter, limit)) {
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

		const { render, scan } = this.startTable(result, filterIndex, filter);
		const { state } = render;
		const { cols, naturals } = this.sizeColumns(state, ordered, limit);
		this.renderRowWindow(render);
		this.measureRowHeight(render);
		state.selection = attachGridSelection(state);
		this.listenForContextMenu(state);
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

	/**
	 * The rows a render draws: those in the chosen order when they are sorted
	 * (which then become the order shown), else those in the order shown,
	 * drawn again once the sort is done.
	 */
	private rowsToDraw(result: QueryResult): CellValue[][] {
		const chosen = rowsInChosenOrder(result);
		if (Array.isArray(chosen)) {
			const record = sortRecordOf(result);
			record.shown = record.sort;
			return chosen;
		}
		const ordered = rowsInShownOrder(result);
		this.waitForSort(result, chosen, true);
		return ordered;
	}

	/**
	 * Renders the result into the table the container shows, when that table
	 * shows it with its row height measured: with another filter (the same
	 * rows), or unfiltered in another order (the same limit, no filter
	 * shown); false when the table cannot be kept.
	 */
	private renderIntoTableShown(result: QueryResult, ordered: CellValue[][], filterIndex: RowFilterIndex<CellValue[]>, filter: string,
		limit: number): boolean {
		const previous = this.current;
		if (!previous?.setup || previous.state.result !== result || !previous.state.rowHeightMeasured
			|| previous.state.table.parentElement !== this.container) {
			return false;
		}
		if (previous.state.rows === filterIndex.rows) {
			this.renderFilterChange(previous, previous.setup, filter ? firstFilterStep(filterIndex, filter) : null, filter);
			return true;
		}
		if (!filter && previous.setup.limit === limit && previous.state.shown === previous.state.rows && !previous.unfinishedFilter) {
			this.renderOrderChange(previous, previous.setup, ordered, filterIndex);
			return true;
		}
		return false;
	}

	/**
	 * Puts a new table of the result's rows, with its header and an empty
	 * body, into the container, as its new render, with the filter's first
	 * step done (its scan, when filtered); the viewport starts at the top.
	 */
	private startTable(result: QueryResult, filterIndex: RowFilterIndex<CellValue[]>, filter: string):
		{ render: GridRender; scan: RowFilterScan<CellValue[]> | null } {
		const container = this.container;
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
			cellEls: [], onSelectionChange: this.options.onSelectionChange, scrollRaf: 0, selection: null,
		};
		const render: GridRender = { state, rendered: null, setup: null, unfinishedFilter: null };
		this.current = render;

		this.installListeners();
		this.resetViewport();
		container.appendChild(table);
		return { render, scan };
	}

	/**
	 * Sizes a new table's columns, with a grip on each data column's header: the saved widths of
	 * this result, else the natural widths of the header cells, widened to what every row of the
	 * first `limit` needs (so also the first window's). The header is laid out alone: the rows
	 * come after the widths, and are laid out once, fixed.
	 */
	private sizeColumns(state: GridState, ordered: CellValue[][], limit: number): Pick<TableSetup, 'cols' | 'naturals'> {
		const { table, result } = state;
		const headerCells = Array.from(table.tHead!.rows[0].cells);
		const naturals = headerCells.map(th => th.getBoundingClientRect().width);
		const colgroup = document.createElement('colgroup');
		const fits = dataColumnWidths(result, ordered, limit);
		const cols = naturals.map((natural, i) => {
			const col = document.createElement('col');
			col.style.width = `${columnWidth(result, i, natural, fits, state.shown.length)}px`;
			colgroup.appendChild(col);
			return col;
		});
		table.insertBefore(colgroup, table.firstChild);
		table.style.tableLayout = 'fixed';
		setTableWidth(table, cols);
		headerCells.slice(1).forEach((th, colIdx) => attachGrip(state, th, cols, colIdx));
		return { cols, naturals };
	}

	/** Hands a right-click on the table to the context menu of the container's last options: a render with another filter keeps this table. */
	private listenForContextMenu(state: GridState): void {
		state.table.addEventListener('contextmenu', event => {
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
			onMenu(event.clientX, event.clientY, { result: state.result, selectionText: selection.text ?? '', selectionColumn: selection.column });
		});
	}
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
