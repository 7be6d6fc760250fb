// The grid's filter: the index of the rows a result shows, kept with the
// result object, and how a big result's filter is paced: a keystroke finds
// what it can in its own time, the rest is found in later steps, and the
// index is prepared in the background before the first keystroke.

import type { CellValue, QueryResult } from '../common/records';
import { nextTask } from '../common/nextTask';
import { RowFilterIndex, type RowFilterScan } from '../common/rowFilter';

// Large results get their filter index built in the background, so the
// first keystroke in the filter box costs no more than the later ones.
export const FILTER_PREPARE_MIN_ROWS = 5000;
export const FILTER_PREPARE_SLICE_MS = 8;
// A page that draws no frames (hidden) starts the preparation after this long.
export const FILTER_PREPARE_NO_FRAME_MS = 250;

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
let pacing = timedPacing;

/** Paces the steps of big results' filters as a test says; null goes back to timed steps. */
export function paceFilterSteps(given: FilterPacing | null): void {
	pacing = given ?? timedPacing;
}

/** How the steps of filters are paced now. */
export function filterPacing(): FilterPacing {
	return pacing;
}

/** The filter's first step: all of a small result's matches, or those a big one's keystroke finds in its time. */
export function firstFilterStep(index: RowFilterIndex<CellValue[]>, filter: string): RowFilterScan<CellValue[]> {
	const scan = index.scan(filter);
	if (index.rows.length < FILTER_PREPARE_MIN_ROWS) {
		scan.advance(Infinity, () => 0);
	} else {
		scan.advance(...pacing.step(true));
	}
	return scan;
}

/** The filter's index of a result's rows in one order (by the ordered rows), cut to one row limit. */
const filterIndexes = new WeakMap<QueryResult, Map<readonly CellValue[][], { limit: number; index: RowFilterIndex<CellValue[]> }>>();

/**
 * The filter index of the rows a render shows before filtering: kept with
 * the result's ordered rows, so every keystroke of a filter, and every
 * render of the same result, order and row limit, reuses the texts.
 */
export function filterIndexOf(result: QueryResult, ordered: CellValue[][], limit: number): RowFilterIndex<CellValue[]> {
	let byRows = filterIndexes.get(result);
	if (!byRows) {
		byRows = new Map();
		filterIndexes.set(result, byRows);
	}
	const kept = byRows.get(ordered);
	if (kept && kept.limit === limit) {
		return kept.index;
	}
	// (A sort's rows are never changed: the index may hold them as they are. The delivered rows may still grow.)
	const index = new RowFilterIndex(ordered !== result.rows && ordered.length <= limit ? ordered : ordered.slice(0, limit), result.columns.length);
	byRows.set(ordered, { limit, index });
	return index;
}
