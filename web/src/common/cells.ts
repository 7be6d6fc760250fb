// The text of result cells and the row operations on them: sorting with
// nulls last, and filtering by a text. Cells are JSON values; integers
// beyond 2^53 arrive as BigInt and count as numbers everywhere here, compared
// exactly also against ordinary numbers in the same column.

import { compareDecimalText, isNonFiniteText, isNumericTextColumn } from './numericText';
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
			return Object.is(value, -0) ? '-0' : String(value);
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
function textCollator(): Intl.Collator {
	sharedCollator ??= new Intl.Collator(undefined);
	return sharedCollator;
}

// Sort classes: numbers (also BigInt) before every other value, which compare
// by their text; in a column of numbers (or of decimal numeral texts) the
// texts of values that are not finite come right after the finite numbers,
// -Infinity, Infinity, NaN; nulls after everything in both directions.
const enum KeyClass { Numeric = 0, Text = 1, Null = 2, NonFinite = 3 }

const NON_FINITE_ORDER: Record<string, number> = { '-Infinity': 0, Infinity: 1, NaN: 2 };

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

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const DIGIT_BITS = 11;
const DIGIT_MASK = (1 << DIGIT_BITS) - 1;

/**
 * One pass of a radix sort: `order` by the digit at `shift` of each key's
 * word at `word` (keys are two words each), into `sorted`, keeping the
 * order of equal digits. Answers false, and leaves `sorted` alone, when
 * every key has the same digit there.
 */
function radixPass(words: Int32Array, word: number, shift: number, order: Int32Array, sorted: Int32Array, counts: Int32Array): boolean {
	const n = order.length;
	counts.fill(0);
	for (let k = 0; k < n; k++) {
		counts[(words[2 * k + word] >>> shift) & DIGIT_MASK]++;
	}
	if (n === 0 || counts[(words[word] >>> shift) & DIGIT_MASK] === n) {
		return false;
	}
	let sum = 0;
	for (let d = 0; d <= DIGIT_MASK; d++) {
		const count = counts[d];
		counts[d] = sum;
		sum += count;
	}
	for (let k = 0; k < n; k++) {
		const at = order[k];
		sorted[counts[(words[2 * at + word] >>> shift) & DIGIT_MASK]++] = at;
	}
	return true;
}

/**
 * Ranks `n` plain numbers (`keys`, -0 given as 0, no NaN) of rows `from`
 * from 0 on, equal numbers sharing one: each number's bits as two words,
 * turned so that their unsigned order is the numbers' order, sorted by
 * radix (11 bits a pass, a pass skipped where every number has the same
 * digit), then ranked in that order. Answers the first rank after them.
 */
function rankPlainNumbers(keys: Float64Array, from: Int32Array, n: number, ranks: Uint32Array): number {
	// In place: a negative number's bits all flipped, a positive one's sign
	// bit set. (Signed words: the engines keep them as small integers.)
	const words = new Int32Array(keys.buffer, 0, n * 2);
	const high = littleEndian ? 1 : 0;
	const low = 1 - high;
	for (let k = 0; k < n; k++) {
		const h = words[2 * k + high];
		if (h < 0) {
			words[2 * k + high] = ~h;
			words[2 * k + low] = ~words[2 * k + low];
		} else {
			words[2 * k + high] = h ^ -0x80000000;
		}
	}
	let order = new Int32Array(n);
	for (let k = 0; k < n; k++) {
		order[k] = k;
	}
	let spare = new Int32Array(n);
	const counts = new Int32Array(DIGIT_MASK + 1);
	for (const [word, shift] of [[low, 0], [low, 11], [low, 22], [high, 0], [high, 11], [high, 22]]) {
		if (radixPass(words, word, shift, order, spare, counts)) {
			const sorted = spare;
			spare = order;
			order = sorted;
		}
	}
	// Equal numbers have equal words.
	let rank = 0;
	for (let k = 0; k < n; k++) {
		const at = order[k];
		if (k > 0) {
			const before = order[k - 1];
			if (words[2 * at] !== words[2 * before] || words[2 * at + 1] !== words[2 * before + 1]) {
				rank++;
			}
		}
		ranks[from[at]] = rank;
	}
	return n === 0 ? 0 : rank + 1;
}

/**
 * Sorts rows by one column. Returns a new list; equal keys keep their
 * delivered order. Numbers compare numerically, everything else by its text
 * in the user's collation; a column that mixes numbers with other values
 * puts the numbers first (ascending), nulls stay last either way. A column
 * of decimal numeral texts (numeric, DECIMAL) sorts by exact decimal value.
 * "NaN", "Infinity" and "-Infinity" in a column of numbers or numerals sort
 * after its finite numbers.
 */
export function sortRows<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator = textCollator()): Row[] {
	const count = rows.length;
	const classes = new Uint8Array(count);
	// Each row's rank among its class's distinct values, then over all classes.
	const ranks = new Uint32Array(count);
	// The plain numbers, in delivered order, and their rows; NaN's rows apart.
	const keys = new Float64Array(count);
	const keyRows = new Int32Array(count);
	let keyCount = 0;
	const nans: number[] = [];
	let numericCount = 0;
	let onlyPlainNumbers = true;
	// Each distinct text once, with the rows' index into them.
	const textIds = new Map<string, number>();
	const texts: string[] = [];
	const nonFinite: number[] = [];
	for (let i = 0; i < count; i++) {
		const value = rows[i][colIdx];
		if (value === null || value === undefined) {
			classes[i] = KeyClass.Null;
		} else if (typeof value === 'number') {
			classes[i] = KeyClass.Numeric;
			numericCount++;
			if (value !== value) {
				nans.push(i);
			} else {
				keys[keyCount] = value === 0 ? 0 : value;
				keyRows[keyCount++] = i;
			}
		} else if (typeof value === 'bigint') {
			classes[i] = KeyClass.Numeric;
			numericCount++;
			onlyPlainNumbers = false;
		} else if (isNonFiniteText(value)) {
			// Ranked once the column is known to be one of numbers.
			classes[i] = KeyClass.NonFinite;
			nonFinite.push(i);
		} else {
			classes[i] = KeyClass.Text;
			const text = cellText(value);
			let id = textIds.get(text);
			if (id === undefined) {
				id = texts.length;
				textIds.set(text, id);
				texts.push(text);
			}
			ranks[i] = id;
		}
	}
	// Collate each distinct value once: numbers first, then texts.
	let numberRanksEnd: number;
	if (onlyPlainNumbers) {
		numberRanksEnd = rankPlainNumbers(keys, keyRows, keyCount, ranks);
		// NaN takes the smallest number's rank.
		for (const i of nans) {
			ranks[i] = 0;
		}
		numberRanksEnd = Math.max(numberRanksEnd, nans.length > 0 ? 1 : 0);
	} else {
		const bigKeys: (number | bigint)[] = [];
		for (let i = 0; i < count; i++) {
			if (classes[i] === KeyClass.Numeric) {
				bigKeys.push(rows[i][colIdx] as number | bigint);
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
	const numeralColumn = numericCount === 0 && isNumericTextColumn(rows, colIdx);
	const compareTexts = numeralColumn ? compareDecimalText : collator.compare;
	// The values that are not finite follow the finite numbers: the numbers, or in a column of numerals its texts.
	const numbersFollowed = numericCount > 0 && nonFinite.length > 0;
	if (nonFinite.length > 0 && !numbersFollowed && !numeralColumn) {
		// A column of texts: "NaN" is a text like any other.
		for (const i of nonFinite) {
			classes[i] = KeyClass.Text;
			const text = rows[i][colIdx] as string;
			let id = textIds.get(text);
			if (id === undefined) {
				id = texts.length;
				textIds.set(text, id);
				texts.push(text);
			}
			ranks[i] = id;
		}
		nonFinite.length = 0;
	}
	const texted = rankDistinct(texts.slice(), compareTexts, numbersFollowed ? numberRanksEnd + 3 : numberRanksEnd);
	const nonFiniteStart = numbersFollowed ? numberRanksEnd : texted.next;
	for (const i of nonFinite) {
		ranks[i] = nonFiniteStart + NON_FINITE_ORDER[rows[i][colIdx] as string];
	}
	const ranksEnd = nonFinite.length > 0 && !numbersFollowed ? texted.next + 3 : texted.next;
	const textRanks = new Uint32Array(texts.length);
	texts.forEach((text, id) => { textRanks[id] = texted.ranks.get(text)!; });
	const lastRank = ranksEnd - 1;
	const nullRank = ranksEnd;
	for (let i = 0; i < count; i++) {
		const cls = classes[i];
		const rank = cls === KeyClass.Text ? textRanks[ranks[i]] : ranks[i];
		ranks[i] = cls === KeyClass.Null ? nullRank : dir === 'desc' ? lastRank - rank : rank;
	}

	// A counting sort by rank: rows of equal rank keep their delivered order.
	const starts = new Uint32Array(nullRank + 1);
	for (let i = 0; i < count; i++) {
		starts[ranks[i]]++;
	}
	let sum = 0;
	for (let r = 0; r <= nullRank; r++) {
		const c = starts[r];
		starts[r] = sum;
		sum += c;
	}
	const order = new Uint32Array(count);
	for (let i = 0; i < count; i++) {
		order[starts[ranks[i]]++] = i;
	}
	const result: Row[] = new Array(count);
	for (let k = 0; k < count; k++) {
		result[k] = rows[order[k]];
	}
	return result;
}
