// The filter's index of a list of rows: every row's shown cell texts,
// lower-cased once and kept, so that each keystroke in the filter box is one
// substring scan over texts built before. Rows are held in chunks, each one
// text with the rows' start offsets, so that the index can be built a slice
// at a time between frames and a match jumps straight to the next row.

import { displayText } from './cells';
import type { CellValue } from './records';

// After every cell, the last row's last one excepted: a filter text holding
// it is checked cell by cell instead, so no match spans two cells or rows.
const CELL_SEPARATOR = '\u0000';
const CHUNK_ROWS = 2048;

interface Chunk {
	/** The chunk's cells' lower-cased texts, each but the last followed by the separator. */
	text: string;
	/** Where each row's text starts, and one more entry: the text's length plus one. */
	starts: Int32Array;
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
 * The cells of rows [from, to) as one text and their rows' starts, each cell
 * lowered alone (`lowerEach`) or as they are. The texts are joined once,
 * with no text built per row.
 */
function chunkOf(rows: readonly (readonly CellValue[])[], from: number, to: number, columnCount: number, lowerEach: boolean): Chunk {
	const texts: string[] = [];
	const starts = new Int32Array(to - from + 1);
	let offset = 0;
	for (let r = from; r < to; r++) {
		const row = rows[r];
		starts[r - from] = offset;
		const width = Math.max(columnCount, row.length);
		for (let i = 0; i < width; i++) {
			const text = lowerEach ? displayText(row[i]).toLowerCase() : displayText(row[i]);
			texts.push(text);
			offset += text.length + 1;
		}
	}
	starts[to - from] = offset;
	return { text: texts.join(CELL_SEPARATOR), starts };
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
		// The whole chunk is lowered in one go. A text whose lower case has another length
		// (as "İ") would move the rows' starts: then each cell is lowered alone.
		const chunk = chunkOf(this.rows, from, to, this.columnCount, false);
		const lowered = chunk.text.toLowerCase();
		this.chunks.push(lowered.length === chunk.text.length
			? { text: lowered, starts: chunk.starts }
			: chunkOf(this.rows, from, to, this.columnCount, true));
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
		if (needle.includes(CELL_SEPARATOR)) {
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
