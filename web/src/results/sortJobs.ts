// The order of a result's rows in the grid: the column the user sorted by,
// the rows in each order worked out so far, and the sort into a newly chosen
// order, done a slice at a time between frames. What is kept belongs to the
// result object, so it survives switching result tabs and vanishes with a new run.

import { RowSort, textCollator, type SortState } from '../common/rowSort';
import { WidestTextsScan } from '../common/columnFit';
import type { CellValue, QueryResult } from '../common/records';
import { nextTask } from '../common/nextTask';
import { currentRowLimit } from '../settings/settings';
import { keepFitWidths, keepWidths, keptFitWidths } from './columnWidths';

/** What the grid keeps of a result's order for as long as the result lives. */
export interface SortRecord {
	/** The order the user chose last. */
	sort: SortState | null;
	/** The order the grid drew last (the chosen one, or the one before while that is sorted). */
	shown: SortState | null;
	/** The sort of the rows into the chosen order, while it runs. */
	sorting: SortJob | null;
	/** The rows in each sort order worked out so far (the first rows the grid shows of it), by `orderKey`. */
	orders: Map<string, CellValue[][]>;
}
const sortRecords = new WeakMap<QueryResult, SortRecord>();

export function sortRecordOf(result: QueryResult): SortRecord {
	let record = sortRecords.get(result);
	if (!record) {
		record = { sort: null, shown: null, sorting: null, orders: new Map() };
		sortRecords.set(result, record);
	}
	return record;
}

/** Carries a result's chosen order over to the result that replaces it. */
export function carryChosenSort(from: QueryResult, to: QueryResult): void {
	const sort = sortRecords.get(from)?.sort;
	if (sort) {
		sortRecordOf(to).sort = sort;
	}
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
export class SortJob {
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

/** Waits for the next frame to be drawn (or, on a page that draws none, a while), then for a task of its own. */
export function afterNextFrame(): Promise<void> {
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
export function rowsInChosenOrder(result: QueryResult): CellValue[][] | SortJob {
	const record = sortRecordOf(result);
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

async function finishSort(record: SortRecord, job: SortJob): Promise<void> {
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
export function rowsInShownOrder(result: QueryResult): CellValue[][] {
	const record = sortRecordOf(result);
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
export function headerLabel(sort: SortState | null, name: string, colIdx: number): string {
	const arrow = sort && sort.colIdx === colIdx ? (sort.dir === 'asc' ? ' ▲' : ' ▼') : '';
	return `${name}${arrow}`;
}

/** The order a click on column `colIdx`'s header chooses after `current`: ascending, descending, then as delivered. */
export function nextSort(current: SortState | null | undefined, colIdx: number): SortState | null {
	if (!current || current.colIdx !== colIdx) {
		return { colIdx, dir: 'asc' };
	}
	return current.dir === 'asc' ? { colIdx, dir: 'desc' } : null;
}
