// The text of result cells and the row operations on them: sorting with
// nulls last, and filtering by a text. Cells are JSON values; integers
// beyond 2^53 arrive as BigInt and count as numbers everywhere here, compared
// exactly also against ordinary numbers in the same column.

import type { CellValue } from './records';

function isNumeric(value: CellValue): value is number | bigint {
	return typeof value === 'number' || typeof value === 'bigint';
}

/** Compact JSON text of an object or array cell; BigInt members are written as their digits. */
export function compactJson(value: CellValue): string {
	if (value === null || value === undefined) {
		return 'null';
	}
	switch (typeof value) {
		case 'bigint':
			return value.toString();
		case 'number':
			return Number.isFinite(value) ? String(value) : 'null';
		case 'boolean':
			return value ? 'true' : 'false';
		case 'string':
			return JSON.stringify(value);
	}
	if (Array.isArray(value)) {
		return `[${value.map(compactJson).join(',')}]`;
	}
	const members = Object.keys(value).map(key => `${JSON.stringify(key)}:${compactJson((value as Record<string, CellValue>)[key])}`);
	return `{${members.join(',')}}`;
}

/** The plain text of a cell; null or a missing cell gives `nullText`. */
export function cellText(value: CellValue, nullText = ''): string {
	if (value === null || value === undefined) {
		return nullText;
	}
	switch (typeof value) {
		case 'string':
			return value;
		case 'number':
		case 'bigint':
			return String(value);
		case 'boolean':
			return value ? 'true' : 'false';
		default:
			return compactJson(value);
	}
}

/** The text the grid shows: "NULL" for null, else `cellText`. */
export function displayText(value: CellValue): string {
	return cellText(value, 'NULL');
}

/** The grid's class for a cell, or the empty text. */
export function cellClass(value: CellValue): string {
	if (value === null || value === undefined) {
		return 'cell-null';
	}
	if (isNumeric(value)) {
		return 'cell-num';
	}
	return typeof value === 'boolean' ? 'cell-bool' : '';
}

export type SortDirection = 'asc' | 'desc';

export interface SortState {
	colIdx: number;
	dir: SortDirection;
}

let sharedCollator: Intl.Collator | undefined;

/** The one collator of the page: the user's locale, default strength, not numeric-aware. */
export function textCollator(): Intl.Collator {
	sharedCollator ??= new Intl.Collator(undefined);
	return sharedCollator;
}

// Sort classes: numbers (also BigInt) before every other value, which compare
// by their text; nulls after everything in both directions.
const enum KeyClass { Numeric = 0, Text = 1, Null = 2 }

/**
 * Sorts rows by one column. Returns a new list; equal keys keep their
 * delivered order. Numbers compare numerically, everything else by its text
 * in the user's collation; a column that mixes numbers with other values
 * puts the numbers first (ascending), nulls stay last either way.
 */
export function sortRows<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator = textCollator()): Row[] {
	const count = rows.length;
	const classes = new Uint8Array(count);
	const numbers: (number | bigint)[] = new Array(count);
	const texts: string[] = new Array(count);
	let distinctTexts: Map<string, number> | null = null;
	for (let i = 0; i < count; i++) {
		const value = rows[i][colIdx];
		if (value === null || value === undefined) {
			classes[i] = KeyClass.Null;
		} else if (isNumeric(value)) {
			classes[i] = KeyClass.Numeric;
			numbers[i] = value;
		} else {
			classes[i] = KeyClass.Text;
			texts[i] = cellText(value);
			distinctTexts ??= new Map();
			distinctTexts.set(texts[i], 0);
		}
	}
	// Collate each distinct text once, then compare ranks.
	const ranks = new Uint32Array(count);
	if (distinctTexts) {
		const ordered = [...distinctTexts.keys()].sort(collator.compare);
		let rank = 0;
		for (let k = 0; k < ordered.length; k++) {
			if (k > 0 && collator.compare(ordered[k - 1], ordered[k]) !== 0) {
				rank++;
			}
			distinctTexts.set(ordered[k], rank);
		}
		for (let i = 0; i < count; i++) {
			if (classes[i] === KeyClass.Text) {
				ranks[i] = distinctTexts.get(texts[i])!;
			}
		}
	}
	const sign = dir === 'desc' ? -1 : 1;
	const order = new Uint32Array(count);
	for (let i = 0; i < count; i++) {
		order[i] = i;
	}
	const sorted = Array.from(order).sort((a, b) => {
		const ca = classes[a];
		const cb = classes[b];
		let c = 0;
		if (ca === KeyClass.Null || cb === KeyClass.Null) {
			c = ca === cb ? 0 : ca === KeyClass.Null ? 1 : -1;
			return c !== 0 ? c : a - b;
		}
		if (ca !== cb) {
			c = ca - cb;
		} else if (ca === KeyClass.Numeric) {
			const na = numbers[a];
			const nb = numbers[b];
			c = na < nb ? -1 : na > nb ? 1 : 0;
		} else {
			c = ranks[a] - ranks[b];
		}
		return c !== 0 ? sign * c : a - b;
	});
	return sorted.map(i => rows[i]);
}

// Each row's lower-cased shown texts, joined by a character that a filter
// text rarely holds, kept for as long as the row lives.
const SEPARATOR = '\u0000';
const haystacks = new WeakMap<readonly CellValue[], { width: number; text: string }>();

function haystack(row: readonly CellValue[], columnCount: number): string {
	const width = Math.max(columnCount, row.length);
	let entry = haystacks.get(row);
	if (entry === undefined || entry.width !== width) {
		const parts: string[] = new Array(width);
		for (let i = 0; i < width; i++) {
			parts[i] = displayText(row[i]).toLowerCase();
		}
		entry = { width, text: parts.join(SEPARATOR) };
		haystacks.set(row, entry);
	}
	return entry.text;
}

/**
 * Prepares the filter's text of rows ahead of the first keystroke, a slice at
 * a time: each call handles up to `count` rows from `from` and returns where
 * the next call starts (the rows' length when done).
 */
export function prepareFilterRows(rows: readonly (readonly CellValue[])[], columnCount: number, from: number, count: number): number {
	const end = Math.min(rows.length, from + count);
	for (let i = from; i < end; i++) {
		haystack(rows[i], columnCount);
	}
	return end;
}

/**
 * Keeps the rows of which at least one cell's shown text contains the filter
 * text, ignoring case; a blank filter keeps every row. Cells missing at the
 * end of a row (up to `columnCount`) count as null.
 */
export function filterRows<Row extends readonly CellValue[]>(rows: readonly Row[], filter: string, columnCount = 0): Row[] {
	const needle = filter.trim().toLowerCase();
	if (needle === '') {
		return rows.slice();
	}
	if (needle.includes(SEPARATOR)) {
		return rows.filter(row => {
			const width = Math.max(columnCount, row.length);
			for (let i = 0; i < width; i++) {
				if (displayText(row[i]).toLowerCase().includes(needle)) {
					return true;
				}
			}
			return false;
		});
	}
	return rows.filter(row => haystack(row, columnCount).includes(needle));
}
