// Which shown texts of a result's columns an auto-fit measures. The grid's
// font is monospaced, so a text's width follows the cells it takes: per
// column only the few texts that take the most cells are measured. One pass
// over the rows serves every column, and most cells are passed over without
// writing their text: a string by its length, an integer by its digits.

import { displayText } from './cells';
import type { CellValue } from './records';

export const FIT_CANDIDATES = 8;

const WIDE_FROM = 0x2e80;
const NULL_TEXT_COLUMNS = displayText(null).length;

/** How many monospaced cells a text takes: wide (East Asian) characters count twice. */
export function textColumns(text: string): number {
	let columns = text.length;
	for (let i = 0; i < text.length; i++) {
		if (text.charCodeAt(i) >= WIDE_FROM) {
			columns++;
		}
	}
	return columns;
}

// Integers below 1e21 are written in plain digits; every power of ten here is exact.
const PLAIN_INTEGER_LIMIT = 1e21;
const POWERS_OF_TEN = Array.from({ length: 22 }, (_, k) => 10 ** k);

/** The length of an integer's shown text, for an integer below 1e21 in magnitude ("-0" for minus zero). */
export function integerTextLength(n: number): number {
	const magnitude = Math.abs(n);
	let digits = 1;
	while (magnitude >= POWERS_OF_TEN[digits]) {
		digits++;
	}
	return n < 0 || (n === 0 && 1 / n < 0) ? digits + 1 : digits;
}

// The cells of the texts of the other numbers, kept for the numbers last
// seen in a small table by their bits: writing a number's text is the dear
// part of a scan, and a column of such numbers (prices, measures) mostly
// repeats a few.
const NUMBER_SLOT_BITS = 12;
const numberSlots = new Float64Array(1 << NUMBER_SLOT_BITS).fill(NaN);
const numberSlotColumns = new Uint8Array(1 << NUMBER_SLOT_BITS);
const numberBits = new Float64Array(1);
const numberWords = new Int32Array(numberBits.buffer);

/** How many cells the shown text of a number takes. */
function numberTextColumns(value: number): number {
	numberBits[0] = value;
	const slot = Math.imul(numberWords[0] ^ numberWords[1], 0x9e3779b1) >>> (32 - NUMBER_SLOT_BITS);
	// (NaN is never found: it equals nothing.)
	if (numberSlots[slot] === value) {
		return numberSlotColumns[slot];
	}
	const columns = textColumns(displayText(value));
	numberSlots[slot] = value;
	numberSlotColumns[slot] = columns;
	return columns;
}

const SCAN_BLOCK_ROWS = 256;

interface Kept {
	text: string;
	columns: number;
}

/**
 * For each of `columnCount` columns, the shown texts of the first `count`
 * rows that take the most cells: at most `FIT_CANDIDATES`, narrowest first.
 * Cells missing at the end of a row count as null.
 */
export function widestTexts(rows: readonly (readonly CellValue[])[], columnCount: number, count = rows.length): string[][] {
	const scan = new WidestTextsScan(columnCount);
	scan.scan(rows, 0, Math.min(count, rows.length));
	return scan.texts();
}

/**
 * The widest texts of rows taken in turn, a range at a time: the same
 * candidates as `widestTexts` of all the rows scanned, in the order scanned,
 * so that a long list can be measured in slices between frames.
 */
export class WidestTextsScan {
	private readonly kept: Kept[][];
	// The cells of each column's narrowest kept text once it keeps its full number; before, -1.
	private readonly floor: Float64Array;

	constructor(private readonly columnCount: number) {
		this.kept = Array.from({ length: columnCount }, () => []);
		this.floor = new Float64Array(columnCount).fill(-1);
	}

	/** Takes rows [from, to) into account. */
	scan(rows: readonly (readonly CellValue[])[], from: number, to: number): void {
		// A column at a time over a block of rows: each loop sees one column's kinds of cells, and the block's
		// rows stay in the cache from one column to the next.
		for (let start = from; start < to; start += SCAN_BLOCK_ROWS) {
			const end = Math.min(to, start + SCAN_BLOCK_ROWS);
			for (let c = 0; c < this.columnCount; c++) {
				this.scanColumn(rows, c, start, end);
			}
		}
	}

	private scanColumn(rows: readonly (readonly CellValue[])[], c: number, from: number, to: number): void {
		const widest = this.kept[c];
		let floor = this.floor[c];
		for (let r = from; r < to; r++) {
			const value = rows[r][c];
			let columns: number;
			if (typeof value === 'string') {
				if (value.length * 2 <= floor) {
					continue;  // cannot take more cells than the narrowest kept one, even if all wide
				}
				columns = textColumns(value);
			} else if (typeof value === 'number') {
				columns = Number.isInteger(value) && Math.abs(value) < PLAIN_INTEGER_LIMIT ? integerTextLength(value) : numberTextColumns(value);
			} else if (value === null || value === undefined) {
				columns = NULL_TEXT_COLUMNS;
			} else if (typeof value === 'boolean') {
				columns = value ? 4 : 5;
			} else {
				columns = textColumns(displayText(value));
			}
			if (columns <= floor) {
				continue;
			}
			if (widest.length === FIT_CANDIDATES) {
				widest.shift();
			}
			const at = widest.findIndex(k => k.columns > columns);
			widest.splice(at < 0 ? widest.length : at, 0, { text: displayText(value), columns });
			if (widest.length === FIT_CANDIDATES) {
				floor = widest[0].columns;
			}
		}
		this.floor[c] = floor;
	}

	/** Each column's candidates of the rows scanned so far, narrowest first. */
	texts(): string[][] {
		return this.kept.map(widest => widest.map(k => k.text));
	}
}
