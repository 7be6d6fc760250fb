// The filter's index of a list of rows: every row's shown cell texts,
// lower-cased once and kept, so that each keystroke in the filter box is one
// substring scan over texts built before. Rows are held in chunks, each one
// text with the rows' start offsets, so that the index can be built a slice
// at a time between frames and a match jumps straight to the next row.

import { displayText } from './cells';
import type { CellValue } from './records';

// Between the cells of a row and between rows: a filter text holding either
// is checked cell by cell instead.
const CELL_SEPARATOR = '\u0000';
const ROW_SEPARATOR = '\u0001';
const CHUNK_ROWS = 2048;

interface Chunk {
	/** The chunk's rows' lower-cased texts, each followed by the row separator. */
	text: string;
	/** Where each row's text starts, and one more entry: the text's length. */
	starts: Int32Array;
}

function rowText(row: readonly CellValue[], width: number): string {
	let text = '';
	for (let i = 0; i < width; i++) {
		text += i === 0 ? displayText(row[i]) : CELL_SEPARATOR + displayText(row[i]);
	}
	return text.toLowerCase();
}

function cellsContain(row: readonly CellValue[], width: number, needle: string): boolean {
	for (let i = 0; i < width; i++) {
		if (displayText(row[i]).toLowerCase().includes(needle)) {
			return true;
		}
	}
	return false;
}

export class RowFilterIndex<Row extends readonly CellValue[]> {
	private readonly chunks: Chunk[] = [];

	/** Cells missing at the end of a row, up to `columnCount`, count as null. */
	constructor(readonly rows: readonly Row[], private readonly columnCount: number) { }

	/** Whether every row's text is in the index. */
	get complete(): boolean {
		return this.chunks.length * CHUNK_ROWS >= this.rows.length;
	}

	/** Builds chunks until `deadline` (a `now()` time) passes or the index is complete; answers `complete`. */
	prepare(deadline: number, now: () => number): boolean {
		while (!this.complete) {
			this.buildChunk();
			if (now() >= deadline) {
				break;
			}
		}
		return this.complete;
	}

	private buildChunk(): void {
		const from = this.chunks.length * CHUNK_ROWS;
		const to = Math.min(this.rows.length, from + CHUNK_ROWS);
		const parts: string[] = new Array(to - from);
		const starts = new Int32Array(to - from + 1);
		let offset = 0;
		for (let r = from; r < to; r++) {
			const row = this.rows[r];
			const text = rowText(row, Math.max(this.columnCount, row.length));
			parts[r - from] = text;
			starts[r - from] = offset;
			offset += text.length + 1;
		}
		starts[to - from] = offset;
		// The last separator joins an empty part: the text is one flat string (adding it after the
		// join would leave two, which the first search afterwards copies into one).
		parts.push('');
		this.chunks.push({ text: parts.join(ROW_SEPARATOR), starts });
	}

	/**
	 * The rows of which at least one cell's shown text contains the filter
	 * text, ignoring case, in list order; a blank filter keeps every row.
	 */
	matching(filter: string): Row[] {
		const needle = filter.trim().toLowerCase();
		if (needle === '') {
			return this.rows.slice();
		}
		if (needle.includes(CELL_SEPARATOR) || needle.includes(ROW_SEPARATOR)) {
			return this.rows.filter(row => cellsContain(row, Math.max(this.columnCount, row.length), needle));
		}
		this.prepare(Infinity, () => 0);
		const found: Row[] = [];
		this.chunks.forEach(({ text, starts }, c) => {
			const base = c * CHUNK_ROWS;
			let row = 0;
			let at = text.indexOf(needle);
			while (at >= 0) {
				while (starts[row + 1] <= at) {
					row++;
				}
				found.push(this.rows[base + row]);
				at = text.indexOf(needle, starts[row + 1]);
			}
		});
		return found;
	}
}
