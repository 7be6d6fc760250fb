// The filter's index of a list of rows: every row's shown cell texts,
// lower-cased once and kept, so that each keystroke in the filter box is one
// substring scan over texts built before. Rows are held in chunks, each one
// text with the rows' start offsets, so that the index can be built a slice
// at a time between frames and a match jumps straight to the next row.
//
// The texts of number cells are kept apart and built last: a number's text
// holds only digits, ".", "-", "+" and "e", so a filter with any other
// character never needs them, and making them is most of the building.

import { displayText } from './cells';
import type { CellValue } from './records';

// After every cell, the last one of a part excepted: a filter text holding
// it is checked cell by cell instead, so no match spans two cells or rows.
const CELL_SEPARATOR = '\u0000';
const CHUNK_ROWS = 2048;
// What a filter text may hold to be found in a number's text.
const NUMBER_TEXT = /^[-+.e0-9]+$/;

/** Some cells of a chunk's rows: their texts, lower-cased, in one text. */
interface Part {
	/** The cells' texts, each but the last followed by the separator. */
	text: string;
	/** Where each row's cells start, and one more entry: the text's length plus one. */
	starts: Int32Array;
}

interface Chunk {
	/** Every cell but the finite numbers. */
	texts: Part;
	/** The finite numbers (and big integers), once built. */
	numbers: Part | null;
}

/** Whether a cell's text goes to the numbers' part: its text is a number's, with no letter to lower. */
function isNumberCell(value: CellValue): boolean {
	return typeof value === 'bigint' || (typeof value === 'number' && Number.isFinite(value));
}

function cellsContain(row: readonly CellValue[], width: number, needle: string): boolean {
	for (let i = 0; i < width; i++) {
		if (displayText(row[i]).toLowerCase().includes(needle)) {
			return true;
		}
	}
	return false;
}

/**
 * The texts of rows [from, to)'s number cells (`numbers`) or other cells as
 * one text, each lowered alone (`lowerEach`) or as they are, with their rows'
 * starts. The texts are joined once, with no text built per row.
 */
function partOf(rows: readonly (readonly CellValue[])[], from: number, to: number, columnCount: number,
	numbers: boolean, lowerEach: boolean): Part {
	const texts: string[] = [];
	const starts = new Int32Array(to - from + 1);
	let offset = 0;
	for (let r = from; r < to; r++) {
		const row = rows[r];
		starts[r - from] = offset;
		const width = Math.max(columnCount, row.length);
		for (let i = 0; i < width; i++) {
			const value = row[i];
			if (isNumberCell(value) === numbers) {
				const text = lowerEach ? displayText(value).toLowerCase() : displayText(value);
				texts.push(text);
				offset += text.length + 1;
			}
		}
	}
	starts[to - from] = offset;
	return { text: texts.join(CELL_SEPARATOR), starts };
}

/** The other cells' part, lowered: the whole text at once, or each cell alone when a lower case has another length (as "İ"'s), which would move the starts. */
function textsPart(rows: readonly (readonly CellValue[])[], from: number, to: number, columnCount: number): Part {
	const part = partOf(rows, from, to, columnCount, false, false);
	const lowered = part.text.toLowerCase();
	return lowered.length === part.text.length
		? { text: lowered, starts: part.starts }
		: partOf(rows, from, to, columnCount, false, true);
}

/** Calls `found` with each row (its offset in the chunk) whose cells in `part` contain `needle`, in order. */
function scanPart({ text, starts }: Part, needle: string, found: (row: number) => void): void {
	let row = 0;
	let at = text.indexOf(needle);
	while (at >= 0) {
		while (starts[row + 1] <= at) {
			row++;
		}
		found(row);
		at = text.indexOf(needle, starts[row + 1]);
	}
}

export class RowFilterIndex<Row extends readonly CellValue[]> {
	private readonly chunks: Chunk[] = [];
	/** How many chunks have their numbers' part. */
	private numbered = 0;

	/** Cells missing at the end of a row, up to `columnCount`, count as null. */
	constructor(readonly rows: readonly Row[], readonly columnCount: number) { }

	/** How many chunks the rows make. */
	get chunkCount(): number {
		return Math.ceil(this.rows.length / CHUNK_ROWS);
	}

	/** Whether every row's text is in the index. */
	get complete(): boolean {
		return this.numbered >= this.chunkCount;
	}

	/**
	 * Builds parts until `deadline` (a `now()` time) passes or the index is
	 * complete, every chunk's other cells first; answers `complete`.
	 */
	prepare(deadline: number, now: () => number): boolean {
		while (!this.complete) {
			this.buildPart(true);
			if (now() >= deadline) {
				break;
			}
		}
		return this.complete;
	}

	/** Builds the next part: a chunk's other cells, or once all are built (or `withNumbers` is false) the next chunk's numbers. */
	private buildPart(withNumbers: boolean): void {
		const built = this.chunks.length;
		if (built < this.chunkCount) {
			const from = built * CHUNK_ROWS;
			this.chunks.push({ texts: textsPart(this.rows, from, Math.min(this.rows.length, from + CHUNK_ROWS), this.columnCount), numbers: null });
		} else if (withNumbers) {
			this.buildNumbers();
		}
	}

	/** Builds the numbers' part of the next chunk that has none. */
	private buildNumbers(): void {
		const from = this.numbered * CHUNK_ROWS;
		this.chunks[this.numbered++].numbers = partOf(this.rows, from, Math.min(this.rows.length, from + CHUNK_ROWS), this.columnCount, true, false);
	}

	/** Builds chunk `c`'s other cells and, `withNumbers`, its numbers, with every chunk before it. */
	private buildThrough(c: number, withNumbers: boolean): void {
		while (this.chunks.length <= c) {
			this.buildPart(false);
		}
		while (withNumbers && this.numbered <= c) {
			this.buildNumbers();
		}
	}

	/** Adds chunk `c`'s rows whose cells contain `needle` to `found`, in order, building the chunk first if it is not. */
	scanChunk(c: number, needle: string, withNumbers: boolean, found: Row[]): void {
		this.buildThrough(c, withNumbers);
		const { texts, numbers } = this.chunks[c];
		const base = c * CHUNK_ROWS;
		if (!withNumbers) {
			scanPart(texts, needle, row => found.push(this.rows[base + row]));
			return;
		}
		const hit = new Uint8Array(texts.starts.length - 1);
		const mark = (row: number) => { hit[row] = 1; };
		scanPart(texts, needle, mark);
		scanPart(numbers!, needle, mark);
		for (let row = 0; row < hit.length; row++) {
			if (hit[row] === 1) {
				found.push(this.rows[base + row]);
			}
		}
	}

	/**
	 * The rows of which at least one cell's shown text contains the filter
	 * text, ignoring case, found a chunk of rows at a time (see
	 * `RowFilterScan`); a blank filter keeps every row.
	 */
	scan(filter: string): RowFilterScan<Row> {
		return new RowFilterScan(this, filter);
	}

	/** The rows `scan` finds, all at once. */
	matching(filter: string): Row[] {
		const scan = this.scan(filter);
		scan.advance(Infinity, () => 0);
		return scan.rows;
	}
}

/**
 * The rows of an index that match a filter text, found in list order a chunk
 * of rows at a time, so that a first screenful can be shown before the whole
 * index is built: `rows` only grows, by rows after the ones it holds.
 */
export class RowFilterScan<Row extends readonly CellValue[]> {
	readonly rows: Row[];
	private readonly needle: string;
	private readonly withNumbers: boolean;
	private next = 0;
	private readonly end: number;

	constructor(private readonly index: RowFilterIndex<Row>, filter: string) {
		this.needle = filter.trim().toLowerCase();
		this.withNumbers = NUMBER_TEXT.test(this.needle);
		const columnCount = index.columnCount;
		if (this.needle === '') {
			this.rows = index.rows.slice();
			this.end = 0;
		} else if (this.needle.includes(CELL_SEPARATOR)) {
			const needle = this.needle;
			this.rows = index.rows.filter(row => cellsContain(row, Math.max(columnCount, row.length), needle));
			this.end = 0;
		} else {
			this.rows = [];
			this.end = index.chunkCount;
		}
	}

	/** Whether `rows` holds every matching row. */
	get done(): boolean {
		return this.next >= this.end;
	}

	/** Scans chunks, at least one, until `deadline` (a `now()` time) passes or every chunk is scanned; answers `done`. */
	advance(deadline: number, now: () => number): boolean {
		while (!this.done) {
			this.index.scanChunk(this.next++, this.needle, this.withNumbers, this.rows);
			if (now() >= deadline) {
				break;
			}
		}
		return this.done;
	}
}

/**
 * Keeps the rows of which at least one cell's shown text contains the filter
 * text, ignoring case; a blank filter keeps every row. Cells missing at the
 * end of a row (up to `columnCount`) count as null. A grid that filters the
 * same rows again keeps a `RowFilterIndex` of them instead.
 */
export function filterRows<Row extends readonly CellValue[]>(rows: readonly Row[], filter: string, columnCount = 0): Row[] {
	return new RowFilterIndex(rows, columnCount).matching(filter);
}
