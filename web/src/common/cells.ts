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
 * Sorts rows by one column. Returns a new list; equal keys keep their
 * delivered order. Numbers compare numerically, everything else by its text
 * in the user's collation; a column that mixes numbers with other values
 * puts the numbers first (ascending), nulls stay last either way. A column
 * of decimal numeral texts (numeric, DECIMAL) sorts by exact decimal value.
 */
export function sortRows<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator = textCollator()): Row[] {
	const count = rows.length;
	const classes = new Uint8Array(count);
	const keys: (number | bigint | string | null)[] = new Array(count);
	const numbers = new Set<number | bigint>();
	const texts = new Set<string>();
	let onlyPlainNumbers = true;
	for (let i = 0; i < count; i++) {
		const value = rows[i][colIdx];
		if (value === null || value === undefined) {
			classes[i] = KeyClass.Null;
			keys[i] = null;
		} else if (isNumeric(value)) {
			classes[i] = KeyClass.Numeric;
			keys[i] = value;
			numbers.add(value);
			onlyPlainNumbers &&= typeof value === 'number';
		} else {
			classes[i] = KeyClass.Text;
			const text = cellText(value);
			keys[i] = text;
			texts.add(text);
		}
	}
	// Collate each distinct value once: numbers first, then texts.
	const numbered = onlyPlainNumbers
		? rankDistinct(Array.from(Float64Array.from(numbers as Set<number>).sort()) as (number | bigint)[], compareNumeric, 0)
		: rankDistinct([...numbers], compareNumeric, 0);
	const compareTexts = numbers.size === 0 && isNumericTextColumn(rows, colIdx) ? compareDecimalText : collator.compare;
	const texted = rankDistinct([...texts], compareTexts, numbered.next);
	const numberRanks = numbered.ranks;
	const textRanks = texted.ranks;
	const lastRank = texted.next - 1;
	const nullRank = texted.next;

	const rankOf = (i: number): number => {
		switch (classes[i]) {
			case KeyClass.Null:
				return nullRank;
			case KeyClass.Numeric: {
				const rank = numberRanks.get(keys[i] as number | bigint)!;
				return dir === 'desc' ? lastRank - rank : rank;
			}
			default: {
				const rank = textRanks.get(keys[i] as string)!;
				return dir === 'desc' ? lastRank - rank : rank;
			}
		}
	};

	if (count < INDEX_BITS) {
		const packed = new Float64Array(count);
		for (let i = 0; i < count; i++) {
			packed[i] = rankOf(i) * INDEX_BITS + i;
		}
		packed.sort();
		const result: Row[] = new Array(count);
		for (let k = 0; k < count; k++) {
			result[k] = rows[packed[k] % INDEX_BITS];
		}
		return result;
	}
	const ranks = new Float64Array(count);
	for (let i = 0; i < count; i++) {
		ranks[i] = rankOf(i);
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
