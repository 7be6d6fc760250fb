// The text of result cells and the row operations on them: sorting with
// nulls last, and filtering by a text. Cells are JSON values; integers
// beyond 2^53 arrive as BigInt and count as numbers everywhere here, compared
// exactly also against ordinary numbers in the same column.

import { compareDecimalText, isNumericTextColumn } from './numericText';
import type { CellValue } from './records';
import { RowFilterIndex } from './rowFilter';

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

/**
 * The grid's class for a cell, or the empty text. In a numeric-text column
 * (decimal numerals as text) the numerals are numbers too.
 */
export function cellClass(value: CellValue, numericTextColumn = false): string {
	if (value === null || value === undefined) {
		return 'cell-null';
	}
	if (isNumeric(value) || (numericTextColumn && typeof value === 'string')) {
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

// Rows are ordered by one packed key per row, rank × 2^21 + delivered index,
// sorted natively as doubles: exact below 2^53, so up to 2^21 rows this way.
const INDEX_BITS = 2 ** 21;

function compareNumeric(a: number | bigint, b: number | bigint): number {
	return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * Ranks of distinct values in sorted order from `firstRank` on; values that
 * compare equal share a rank. `next` is the first rank after them.
 */
function rankDistinct<V>(values: V[], compare: (a: V, b: V) => number, firstRank: number): { ranks: Map<V, number>; next: number } {
	values.sort(compare);
	const ranks = new Map<V, number>();
	let rank = firstRank;
	for (let k = 0; k < values.length; k++) {
		if (k > 0 && compare(values[k - 1], values[k]) !== 0) {
			rank++;
		}
		ranks.set(values[k], rank);
	}
	return { ranks, next: values.length === 0 ? firstRank : rank + 1 };
}

/**
 * Ranks plain numbers from 0 on, equal numbers (also 0 and -0) sharing one:
 * the distinct values sorted natively, each row's found by bisection.
 */
function rankPlainNumbers(classes: Uint8Array, values: Float64Array, ranks: Float64Array, numericCount: number): number {
	const sorted = new Float64Array(numericCount);
	let n = 0;
	for (let i = 0; i < classes.length; i++) {
		if (classes[i] === KeyClass.Numeric) {
			sorted[n++] = values[i];
		}
	}
	sorted.sort();
	let distinct = 0;
	for (let k = 0; k < n; k++) {
		if (k === 0 || sorted[k] !== sorted[distinct - 1]) {
			sorted[distinct++] = sorted[k];
		}
	}
	for (let i = 0; i < classes.length; i++) {
		if (classes[i] === KeyClass.Numeric) {
			const value = values[i];
			let low = 0;
			let high = distinct - 1;
			while (low < high) {
				const mid = (low + high) >>> 1;
				if (sorted[mid] < value) {
					low = mid + 1;
				} else {
					high = mid;
				}
			}
			ranks[i] = low;
		}
	}
	return distinct;
}

/**
 * Sorts rows by one column. Returns a new list; equal keys keep their
 * delivered order. Numbers compare numerically, everything else by its text
 * in the user's collation; a column that mixes numbers with other values
 * puts the numbers first (ascending), nulls stay last either way. A column
 * of decimal numeral texts (numeric, DECIMAL) sorts by exact decimal value.
 */
export function sortRows<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator = textCollator()): Row[] {
	const count = rows.length;
	const classes = new Uint8Array(count);
	// Each row's rank among its class's distinct values, then over all classes.
	const ranks = new Float64Array(count);
	const plain = new Float64Array(count);
	const bigKeys: (number | bigint)[] = [];
	let numericCount = 0;
	let onlyPlainNumbers = true;
	// Each distinct text once, with the rows' index into them.
	const textIds = new Map<string, number>();
	const texts: string[] = [];
	const rowTextIds = new Int32Array(count);
	for (let i = 0; i < count; i++) {
		const value = rows[i][colIdx];
		if (value === null || value === undefined) {
			classes[i] = KeyClass.Null;
		} else if (typeof value === 'number') {
			classes[i] = KeyClass.Numeric;
			plain[i] = value;
			numericCount++;
		} else if (typeof value === 'bigint') {
			classes[i] = KeyClass.Numeric;
			numericCount++;
			onlyPlainNumbers = false;
		} else {
			classes[i] = KeyClass.Text;
			const text = cellText(value);
			let id = textIds.get(text);
			if (id === undefined) {
				id = texts.length;
				textIds.set(text, id);
				texts.push(text);
			}
			rowTextIds[i] = id;
		}
	}
	// Collate each distinct value once: numbers first, then texts.
	let numberRanksEnd: number;
	if (onlyPlainNumbers) {
		numberRanksEnd = rankPlainNumbers(classes, plain, ranks, numericCount);
	} else {
		for (let i = 0; i < count; i++) {
			if (classes[i] === KeyClass.Numeric) {
				const value = rows[i][colIdx] as number | bigint;
				bigKeys.push(value);
			}
		}
		const numbered = rankDistinct([...new Set(bigKeys)], compareNumeric, 0);
		for (let i = 0; i < count; i++) {
			if (classes[i] === KeyClass.Numeric) {
				ranks[i] = numbered.ranks.get(rows[i][colIdx] as number | bigint)!;
			}
		}
		numberRanksEnd = numbered.next;
	}
	const compareTexts = numericCount === 0 && isNumericTextColumn(rows, colIdx) ? compareDecimalText : collator.compare;
	const texted = rankDistinct(texts.slice(), compareTexts, numberRanksEnd);
	const textRanks = new Float64Array(texts.length);
	texts.forEach((text, id) => { textRanks[id] = texted.ranks.get(text)!; });
	const lastRank = texted.next - 1;
	const nullRank = texted.next;
	for (let i = 0; i < count; i++) {
		const rank = classes[i] === KeyClass.Null ? -1 : classes[i] === KeyClass.Text ? textRanks[rowTextIds[i]] : ranks[i];
		ranks[i] = rank < 0 ? nullRank : dir === 'desc' ? lastRank - rank : rank;
	}

	if (count < INDEX_BITS) {
		const packed = ranks;
		for (let i = 0; i < count; i++) {
			packed[i] = packed[i] * INDEX_BITS + i;
		}
		packed.sort();
		const result: Row[] = new Array(count);
		for (let k = 0; k < count; k++) {
			result[k] = rows[packed[k] % INDEX_BITS];
		}
		return result;
	}
	return Array.from({ length: count }, (_, i) => i)
		.sort((a, b) => ranks[a] - ranks[b] || a - b)
		.map(i => rows[i]);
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
