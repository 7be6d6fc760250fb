// Sorting result rows by one column, with nulls last in both directions,
// as a job done a slice at a time so that a sort of any size leaves the page
// its frames. Cells are JSON values; integers beyond 2^53 arrive as BigInt
// and count as numbers, compared exactly also against ordinary numbers.
//
// Every distinct value of the column is ranked once (numbers by a radix
// sort of their bits, texts of printable ASCII by the collator's weights,
// other texts by the collator), and the rows are then put in rank order by a
// counting sort, so that rows of equal keys keep their delivered order.
// Columns that come in order, or in a few ordered runs, are found by a walk
// over them first and sorted without the ranking.

import { asciiCollationSteps, isPrintableAscii, sortAsciiTexts, type AsciiCollation } from './asciiCollation';
import { cellText } from './cells';
import { compareDecimalText, isDecimalNumeral, isNonFiniteText } from './numericText';
import type { CellValue } from './records';
import { BorrowedRoom, type SortRoom } from './sortRoom';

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
// by their text; in a column of numbers (or of decimal numeral texts) the
// texts of values that are not finite come right after the finite numbers,
// -Infinity, Infinity, NaN; nulls after everything in both directions.
const enum KeyClass { Numeric = 0, Text = 1, Null = 2, NonFinite = 3 }

const NON_FINITE_ORDER: Record<string, number> = { '-Infinity': 0, Infinity: 1, NaN: 2 };

// PostgreSQL's dates and timestamps before and after all others, which come as these texts.
const isInfinityWord = (text: string) => text === 'infinity' || text === '-infinity';
const DATE_TIME_TEXT = /^[+-]?\d{4,}-\d\d-\d\d(?:[ T]\d\d:\d\d:\d\d(?:\.\d+)?(?:[+-]\d\d:\d\d)?)?$/;

/** Whether the texts, among which "infinity" or "-infinity" is, are dates or date-times but for those. */
function isInfiniteDateColumn(texts: readonly string[]): boolean {
	return texts.every(text => isInfinityWord(text) || DATE_TIME_TEXT.test(text));
}

/** In a column of dates: "-infinity" before every date, "infinity" after every one, the dates by their text. */
function compareDateTexts(a: string, b: string, collator: Intl.Collator): number {
	const place = (text: string) => text === '-infinity' ? 0 : text === 'infinity' ? 2 : 1;
	return place(a) - place(b) || (place(a) === 1 ? collator.compare(a, b) : 0);
}

// Loops yield after this many items, comparisons after this many calls.
const SLICE = 4096;
const COMPARE_SLICE = 512;

/**
 * A sort of rows by one column, done by `advance` a slice at a time. The
 * result is a new list of the first `first` rows in that order (all of
 * them unless told); the rows given are not reordered.
 */
export class RowSort<Row extends readonly CellValue[]> {
	private readonly steps: Generator<void, SortedRows<Row>>;
	private sorted: SortedRows<Row> | null = null;

	constructor(rows: readonly Row[], colIdx: number, dir: SortDirection, collator = textCollator(), first = rows.length) {
		this.steps = sortSteps(rows, colIdx, dir, collator, Math.max(0, Math.min(first, rows.length)));
	}

	/** Sorts on, at least one slice, until `deadline` on the clock `now`; the sorted rows once done, else null. */
	advance(deadline: number, now: () => number): Row[] | null {
		while (this.sorted === null) {
			const step = this.steps.next();
			if (step.done) {
				this.sorted = step.value;
			} else if (now() >= deadline) {
				break;
			}
		}
		return this.sorted?.rows ?? null;
	}

	/** Whether the sorted rows are the first rows as delivered, in their order (known once sorted). */
	get inDeliveredOrder(): boolean {
		return this.sorted?.delivered ?? false;
	}
}

interface SortedRows<Row> {
	rows: Row[];
	/** The rows are the first ones given, in their order. */
	delivered: boolean;
}

/**
 * Sorts rows by one column at once. Returns a new list; equal keys keep
 * their delivered order. Numbers compare numerically, everything else by its
 * text in the user's collation; a column that mixes numbers with other
 * values puts the numbers first (ascending), nulls stay last either way. A
 * column of decimal numeral texts (numeric, DECIMAL) sorts by exact value.
 */
export function sortRows<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator = textCollator()): Row[] {
	return new RowSort(rows, colIdx, dir, collator).advance(Infinity, () => 0)!;
}

function compareNumeric(a: number | bigint, b: number | bigint): number {
	return a < b ? -1 : a > b ? 1 : 0;
}

/** Runs `work` over [0, count) in ranges of `size`, yielding after each. */
function* inSlices(count: number, size: number, work: (from: number, to: number) => void): Generator<void> {
	for (let at = 0; at < count; at += size) {
		work(at, Math.min(count, at + size));
		yield;
	}
}

/** A stable merge sort of ids by a comparison, taken up where the last `run` stopped. */
class MergeSort {
	private from: Int32Array;
	private to: Int32Array;
	private readonly n: number;
	private width = 1;
	private lo = 0;
	private mid: number;
	private hi: number;
	private i = 0;
	private j: number;
	private k = 0;

	constructor(ids: Int32Array, private readonly compare: (a: number, b: number) => number, room: SortRoom) {
		this.from = ids;
		this.to = room.take(Int32Array, ids.length);
		this.n = ids.length;
		this.mid = Math.min(1, this.n);
		this.hi = Math.min(2, this.n);
		this.j = this.mid;
	}

	/** Sorts on for up to `budget` comparisons; the sorted ids once done, else null. */
	run(budget: number): Int32Array | null {
		const { n, compare } = this;
		let { from, to, width, lo, mid, hi, i, j, k } = this;
		while (width < n) {
			while (i < mid && j < hi) {
				to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
				if (--budget <= 0 && (i < mid || j < hi)) {
					Object.assign(this, { width, lo, mid, hi, i, j, k });
					return null;
				}
			}
			while (i < mid) {
				to[k++] = from[i++];
			}
			while (j < hi) {
				to[k++] = from[j++];
			}
			lo = hi;
			if (lo >= n) {
				const sorted = to;
				to = from;
				from = sorted;
				this.from = from;
				this.to = to;
				width *= 2;
				lo = 0;
			}
			mid = Math.min(lo + width, n);
			hi = Math.min(lo + 2 * width, n);
			i = lo;
			j = mid;
			k = lo;
		}
		Object.assign(this, { width, lo, mid, hi, i, j, k });
		return from;
	}
}

function* mergeSortSteps(ids: Int32Array, compare: (a: number, b: number) => number, room: SortRoom): Generator<void, Int32Array> {
	const sort = new MergeSort(ids, compare, room);
	for (let sorted = sort.run(COMPARE_SLICE); ; sorted = sort.run(COMPARE_SLICE)) {
		if (sorted) {
			return sorted;
		}
		yield;
	}
}

/**
 * Ranks `ids` by `compare` from `firstRank` on into `ranks` (by id), equal
 * ones sharing a rank; answers the first rank after them.
 */
function* rankByComparing(ids: Int32Array, compare: (a: number, b: number) => number, firstRank: number, ranks: Uint32Array,
	room: SortRoom): Generator<void, number> {
	const sorted = yield* mergeSortSteps(ids, compare, room);
	let rank = firstRank;
	yield* inSlices(sorted.length, COMPARE_SLICE, (from, to) => {
		for (let k = from; k < to; k++) {
			if (k > 0 && compare(sorted[k - 1], sorted[k]) !== 0) {
				rank++;
			}
			ranks[sorted[k]] = rank;
		}
	});
	return sorted.length === 0 ? firstRank : rank + 1;
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
const DIGIT_BITS = 11;
const DIGIT_MASK = (1 << DIGIT_BITS) - 1;
const RADIX_SLICE = SLICE * 16;

/**
 * One pass of a radix sort: `order` by the digit at `shift` of each key's
 * word at `word` (keys are two words each), into `sorted`, keeping the
 * order of equal digits. Answers false, and leaves `sorted` alone, when
 * every key has the same digit there.
 */
function* radixPass(words: Int32Array, word: number, shift: number, order: Int32Array, sorted: Int32Array, counts: Int32Array): Generator<void, boolean> {
	const n = order.length;
	if (!countDigits(words, word, shift, n, counts)) {
		return false;
	}
	yield;
	yield* inSlices(n, RADIX_SLICE, (from, to) => {
		for (let k = from; k < to; k++) {
			const at = order[k];
			sorted[counts[(words[2 * at + word] >>> shift) & DIGIT_MASK]++] = at;
		}
	});
	return true;
}

/** Counts the digits of the keys and turns the counts into start offsets; false when every key has one digit. */
function countDigits(words: Int32Array, word: number, shift: number, n: number, counts: Int32Array): boolean {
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
	return true;
}

/**
 * Ranks numbers that come in ascending or descending order (as an ordered
 * column or a key does) by walks over them, a slice at a time; answers the
 * first rank after them, or -1, with no rank given, when they are in neither order.
 */
function* rankInOrder(keys: Float64Array, from: Int32Array, n: number, ranks: Uint32Array): Generator<void, number> {
	// (Each slice works on locals and hands them on: variables shared with the generator stay in memory.)
	let ascending = true;
	let descending = true;
	yield* inSlices(n, RADIX_SLICE, (start, end) => {
		let up = ascending;
		let down = descending;
		for (let k = Math.max(1, start); k < end && (up || down); k++) {
			up &&= keys[k - 1] <= keys[k];
			down &&= keys[k - 1] >= keys[k];
		}
		ascending = up;
		descending = down;
	});
	if (n === 0 || !(ascending || descending)) {
		return n === 0 ? 0 : -1;
	}
	let distinct = 1;
	yield* inSlices(n, RADIX_SLICE, (start, end) => {
		let found = 0;
		for (let k = Math.max(1, start); k < end; k++) {
			if (keys[k] !== keys[k - 1]) {
				found++;
			}
		}
		distinct += found;
	});
	let rank = ascending ? 0 : distinct - 1;
	const step = ascending ? 1 : -1;
	yield* inSlices(n, RADIX_SLICE, (start, end) => {
		let r = rank;
		for (let k = start; k < end; k++) {
			if (k > 0 && keys[k] !== keys[k - 1]) {
				r += step;
			}
			ranks[from[k]] = r;
		}
		rank = r;
	});
	return distinct;
}

/**
 * Ranks `n` plain numbers (`keys`, -0 given as 0, no NaN) of rows `from`
 * from 0 on, equal numbers sharing one: each number's bits as two words,
 * turned so that their unsigned order is the numbers' order, sorted by
 * radix (11 bits a pass, a pass skipped where every number has the same
 * digit), then ranked in that order. Answers the first rank after them.
 */
function* rankPlainNumbers(keys: Float64Array, from: Int32Array, n: number, ranks: Uint32Array, room: SortRoom): Generator<void, number> {
	const presorted = yield* rankInOrder(keys, from, n, ranks);
	if (presorted >= 0) {
		return presorted;
	}
	yield;
	// In place: a negative number's bits all flipped, a positive one's sign
	// bit set. (Signed words: the engines keep them as small integers.)
	const words = new Int32Array(keys.buffer, keys.byteOffset, n * 2);
	const high = littleEndian ? 1 : 0;
	const low = 1 - high;
	let order = room.take(Int32Array, n);
	yield* inSlices(n, RADIX_SLICE, (start, end) => {
		for (let k = start; k < end; k++) {
			const h = words[2 * k + high];
			if (h < 0) {
				words[2 * k + high] = ~h;
				words[2 * k + low] = ~words[2 * k + low];
			} else {
				words[2 * k + high] = h ^ -0x80000000;
			}
			order[k] = k;
		}
	});
	let spare = room.take(Int32Array, n);
	const counts = new Int32Array(DIGIT_MASK + 1);
	for (const [word, shift] of [[low, 0], [low, 11], [low, 22], [high, 0], [high, 11], [high, 22]]) {
		if (yield* radixPass(words, word, shift, order, spare, counts)) {
			const sorted = spare;
			spare = order;
			order = sorted;
		}
	}
	// Equal numbers have equal words.
	let rank = 0;
	yield* inSlices(n, RADIX_SLICE, (start, end) => {
		let r = rank;
		for (let k = start; k < end; k++) {
			const at = order[k];
			if (k > 0) {
				const before = order[k - 1];
				if (words[2 * at] !== words[2 * before] || words[2 * at + 1] !== words[2 * before + 1]) {
					r++;
				}
			}
			ranks[from[at]] = r;
		}
		rank = r;
	});
	return n === 0 ? 0 : rank + 1;
}

/**
 * Ranks distinct texts by the collator from `firstRank` on into `ranks`
 * (by text id), texts the collator finds equal sharing a rank; answers the
 * first rank after them. Texts of printable ASCII are sorted by the
 * collator's weights when its order of them is the weights' order; the
 * other texts are sorted by the collator and merged in, each one's place
 * found by a galloping search from the last one's.
 */
function* rankTexts(texts: readonly string[], collator: Intl.Collator, firstRank: number, ranks: Uint32Array,
	room: SortRoom): Generator<void, number> {
	const model = texts.length > 1 ? yield* asciiCollationSteps(collator) : null;
	// The ids of the texts of printable ASCII from the start, the others' from the end.
	const ids = room.take(Int32Array, texts.length);
	let asciiCount = 0;
	let otherStart = texts.length;
	yield* inSlices(texts.length, SLICE, (from, to) => {
		for (let id = from; id < to; id++) {
			if (model && isPrintableAscii(texts[id])) {
				ids[asciiCount++] = id;
			} else {
				ids[--otherStart] = id;
			}
		}
	});
	// In delivered order, as the sorts below keep ties.
	const otherIds = ids.subarray(otherStart).reverse();
	const compare = (a: number, b: number) => collator.compare(texts[a], texts[b]);
	if (!model || asciiCount === 0) {
		return yield* rankByComparing(otherIds, compare, firstRank, ranks, room);
	}
	const asciiIds = ids.subarray(0, asciiCount);
	// When every text is of printable ASCII, the ids are the texts' places.
	const asciiTexts = asciiCount === texts.length ? texts : yield* textsOf(texts, asciiIds);
	const ascii = yield* sortAsciiTexts(model, asciiTexts, room);
	const asciiAt = (k: number) => asciiIds[ascii.order[k]];
	const others = yield* mergeSortSteps(otherIds, compare, room);
	let rank = firstRank - 1;
	let last = -1;
	let next = 0;
	const place = (id: number, equalToLast: boolean) => {
		if (!equalToLast) {
			rank++;
		}
		ranks[id] = rank;
		last = id;
	};
	const placeAsciiUpTo = (end: number) => {
		for (; next < end; next++) {
			const id = asciiAt(next);
			place(id, last >= 0 && (next > 0 && last === asciiAt(next - 1) ? ascii.equalToPrevious[next] === 1 : compare(last, id) === 0));
		}
	};
	// Each other text after the ASCII texts that sort before it.
	const placeOthers = (from: number, to: number) => {
		for (let k = from; k < to; k++) {
			const id = others[k];
			// The first ASCII text from `next` on that does not sort before this one.
			let lo = next;
			let hi = next;
			for (let step = 1; hi < asciiIds.length && compare(asciiAt(hi), id) < 0; step *= 2) {
				lo = hi + 1;
				hi = lo + step;
			}
			hi = Math.min(hi, asciiIds.length);
			while (lo < hi) {
				const mid = (lo + hi) >>> 1;
				if (compare(asciiAt(mid), id) < 0) {
					lo = mid + 1;
				} else {
					hi = mid;
				}
			}
			placeAsciiUpTo(lo);
			place(id, last >= 0 && compare(last, id) === 0);
		}
	};
	yield* inSlices(others.length, COMPARE_SLICE / 16, placeOthers);
	yield* inSlices(asciiIds.length, SLICE, (_from, to) => placeAsciiUpTo(Math.max(next, to)));
	return texts.length === 0 ? firstRank : rank + 1;
}

/** The texts of `ids`, in their order, a slice at a time. */
function* textsOf(texts: readonly string[], ids: Int32Array): Generator<void, string[]> {
	const found: string[] = [];
	yield* inSlices(ids.length, SLICE, (from, to) => {
		for (let k = from; k < to; k++) {
			found.push(texts[ids[k]]);
		}
	});
	return found;
}

// After this many texts a column whose texts were nearly all distinct stops
// looking them up: each later text counts as a new one (the ranking below
// gives equal texts one rank either way), which spares the table its
// memory and a probe per row.
const DISTINCT_SAMPLE = 4096;
const MOSTLY_DISTINCT = 0.9;

/**
 * The distinct texts of a column, each with its id (its place in `texts`):
 * an open-addressing table of the texts' hashes, grown as texts come (a
 * growth moves the ids by their kept hashes, not the texts). (The engines'
 * Map slows down badly past some hundred thousand distinct texts.)
 */
class DistinctTexts {
	readonly texts: string[] = [];
	private hashes = new Int32Array(1024);
	/** Each slot's text id plus 1; 0 for an empty slot. */
	private slots = new Int32Array(4096);
	private looked = 0;
	private lookingUp = true;

	/** The id of a text, added when it is new (or, once the texts have shown to be nearly all distinct, always). */
	idOf(text: string): number {
		if (!this.lookingUp) {
			this.texts.push(text);
			return this.texts.length - 1;
		}
		if (++this.looked === DISTINCT_SAMPLE && this.texts.length >= DISTINCT_SAMPLE * MOSTLY_DISTINCT) {
			this.lookingUp = false;
		}
		let h = 0x811c9dc5;
		for (let i = 0; i < text.length; i++) {
			h = Math.imul(h ^ text.charCodeAt(i), 16777619);
		}
		const mask = this.slots.length - 1;
		for (let slot = h & mask; ; slot = (slot + 1) & mask) {
			const entry = this.slots[slot];
			if (entry === 0) {
				const id = this.texts.length;
				this.texts.push(text);
				if (id === this.hashes.length) {
					const hashes = new Int32Array(id * 2);
					hashes.set(this.hashes);
					this.hashes = hashes;
				}
				this.hashes[id] = h;
				this.slots[slot] = id + 1;
				if (2 * this.texts.length > this.slots.length) {
					this.grow();
				}
				return id;
			}
			if (this.hashes[entry - 1] === h && this.texts[entry - 1] === text) {
				return entry - 1;
			}
		}
	}

	private grow(): void {
		const slots = new Int32Array(this.slots.length * 2);
		const mask = slots.length - 1;
		for (let id = 0; id < this.texts.length; id++) {
			let slot = this.hashes[id] & mask;
			while (slots[slot] !== 0) {
				slot = (slot + 1) & mask;
			}
			slots[slot] = id + 1;
		}
		this.slots = slots;
	}
}

/** What the first pass over a column finds: each row's class, its plain number or its text. */
class ColumnScan {
	readonly classes: Uint8Array;
	/** Each text row's text id; later each row's rank. */
	readonly ranks: Uint32Array;
	/** The plain numbers, in delivered order, and their rows; NaN's rows apart. */
	readonly keys: Float64Array;
	readonly keyRows: Int32Array;
	keyCount = 0;
	readonly nans: number[] = [];
	onlyPlainNumbers = true;
	hasNumbers = false;
	/** The rows whose text is "NaN", "Infinity" or "-Infinity": ranked once the column's kind is known. */
	readonly nonFinite: number[] = [];
	/** Each distinct text once, with the rows' index into them; whether all are decimal numeral strings. */
	readonly distinct: DistinctTexts;
	decimalTexts = true;
	/** Whether "infinity" or "-infinity" is among the texts. */
	infinityWords = false;

	constructor(count: number, room: SortRoom) {
		this.distinct = new DistinctTexts();
		this.classes = room.take(Uint8Array, count);
		this.ranks = room.take(Uint32Array, count);
		this.keys = room.take(Float64Array, count);
		this.keyRows = room.take(Int32Array, count);
	}

	scan(rows: readonly (readonly CellValue[])[], colIdx: number, from: number, to: number): void {
		// The counts and flags in locals, written back once per range: the loop keeps them in registers.
		const { classes, ranks, keys, keyRows, distinct } = this;
		let { keyCount, hasNumbers, onlyPlainNumbers, decimalTexts } = this;
		for (let i = from; i < to; i++) {
			const value = rows[i][colIdx];
			if (typeof value === 'number') {
				classes[i] = KeyClass.Numeric;
				hasNumbers = true;
				decimalTexts = false;
				if (value !== value) {
					this.nans.push(i);
				} else {
					keys[keyCount] = value === 0 ? 0 : value;
					keyRows[keyCount++] = i;
				}
			} else if (value === null || value === undefined) {
				classes[i] = KeyClass.Null;
			} else if (typeof value === 'bigint') {
				classes[i] = KeyClass.Numeric;
				hasNumbers = true;
				decimalTexts = false;
				onlyPlainNumbers = false;
			} else if (isNonFiniteText(value)) {
				classes[i] = KeyClass.NonFinite;
				this.nonFinite.push(i);
			} else {
				classes[i] = KeyClass.Text;
				const text = typeof value === 'string' ? value : cellText(value);
				const known = distinct.texts.length;
				const id = distinct.idOf(text);
				if (id === known) {
					if (decimalTexts && !isDecimalNumeral(text)) {
						decimalTexts = false;
					}
					if (isInfinityWord(text)) {
						this.infinityWords = true;
					}
				}
				if (typeof value !== 'string') {
					decimalTexts = false;
				}
				ranks[i] = id;
			}
		}
		Object.assign(this, { keyCount, hasNumbers, onlyPlainNumbers, decimalTexts });
	}
}

/** What one walk over a column finds for `rowsOfOrderedNumbers`; it stops at the first value that rules the column out. */
class NumberOrderWalk {
	ascending = true;
	descending = true;
	nulls = 0;
	nullBeforeNumber = false;
	private numbers = 0;
	private last = 0;

	/** Walks rows [from, to); false when the column is not one for `rowsOfOrderedNumbers`. */
	walk(rows: readonly (readonly CellValue[])[], colIdx: number, from: number, to: number): boolean {
		let { ascending, descending, last, numbers, nulls, nullBeforeNumber } = this;
		for (let at = from; at < to; at++) {
			const value = rows[at][colIdx];
			if (typeof value === 'number') {
				if (value !== value) {
					return false;
				}
				if (numbers > 0) {
					if (value < last) {
						ascending = false;
					} else if (value > last) {
						descending = false;
					}
					if (!ascending && !descending) {
						return false;
					}
				}
				numbers++;
				last = value;
				nullBeforeNumber ||= nulls > 0;
			} else if (value === null || value === undefined) {
				nulls++;
			} else {
				return false;
			}
		}
		Object.assign(this, { ascending, descending, last, numbers, nulls, nullBeforeNumber });
		return true;
	}
}

/**
 * The sorted rows of a column of plain numbers (no NaN) and nulls whose
 * numbers come already in ascending or descending order (an ordered key, a
 * sequence), found by walks over the rows with none of the ranking below:
 * the numbers' rows in delivered order, or their runs of equal numbers from
 * the last one back, then the nulls. Null, after a walk that stops at the
 * first value that rules it out (or at once, when `known` says so), for any
 * other column.
 */
function* rowsOfOrderedNumbers<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection,
	first: number, known: NumberOrderWalk | null | undefined): Generator<void, SortedRows<Row> | null> {
	const count = rows.length;
	let walk = known;
	if (walk === undefined) {
		walk = new NumberOrderWalk();
		for (let at = 0; at < count && walk; at = Math.min(count, at + RADIX_SLICE)) {
			if (!walk.walk(rows, colIdx, at, Math.min(count, at + RADIX_SLICE))) {
				walk = null;
			}
			yield;
		}
	}
	if (!walk) {
		return null;
	}
	const { ascending, descending, nulls, nullBeforeNumber } = walk;
	const forward = dir === 'asc' ? ascending : descending;
	if (forward && !nullBeforeNumber) {
		return { rows: rows.slice(0, first), delivered: true };
	}
	const sorted: Row[] = [];
	if (forward) {
		for (let at = 0; at < count && sorted.length < first;) {
			const end = Math.min(count, at + RADIX_SLICE);
			for (; at < end && sorted.length < first; at++) {
				const value = rows[at][colIdx];
				if (value !== null && value !== undefined) {
					sorted.push(rows[at]);
				}
			}
			yield;
		}
	} else {
		// Runs of equal numbers from the end back, each run's rows (the nulls among them left out) in delivered order.
		let work = 0;
		for (let runEnd = count - 1; runEnd >= 0 && sorted.length < first;) {
			const key = rows[runEnd][colIdx];
			if (key === null || key === undefined) {
				runEnd--;
				continue;
			}
			let runStart = runEnd;
			for (let k = runEnd - 1; k >= 0; k--) {
				const value = rows[k][colIdx];
				if (value === key) {
					runStart = k;
				} else if (value !== null && value !== undefined) {
					break;
				}
			}
			for (let k = runStart; k <= runEnd && sorted.length < first; k++) {
				const value = rows[k][colIdx];
				if (value !== null && value !== undefined) {
					sorted.push(rows[k]);
				}
			}
			work += runEnd - runStart + 1;
			runEnd = runStart - 1;
			if (work >= RADIX_SLICE) {
				work = 0;
				yield;
			}
		}
	}
	for (let at = 0; at < count && sorted.length < first && nulls > 0;) {
		const end = Math.min(count, at + RADIX_SLICE);
		for (; at < end && sorted.length < first; at++) {
			const value = rows[at][colIdx];
			if (value === null || value === undefined) {
				sorted.push(rows[at]);
			}
		}
		yield;
	}
	return { rows: sorted, delivered: false };
}

function* sortSteps<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator: Intl.Collator,
	first: number): Generator<void, SortedRows<Row>> {
	const facts = columnFacts(rows, colIdx);
	const ordered = yield* rowsOfOrderedNumbers(rows, colIdx, dir, first, facts?.numbers);
	if (ordered) {
		return ordered;
	}
	const room = new BorrowedRoom(rows);
	const sorted = (yield* rowsOfTextRuns(rows, colIdx, dir, collator, first, room, facts?.texts))
		?? (yield* rankedRows(rows, colIdx, dir, collator, first, room));
	room.giveBack();
	return sorted;
}

/** What walks over a column ahead of its sort found: null where the walk ruled the column out. */
interface ColumnFacts {
	numbers: NumberOrderWalk | null;
	/** Undefined where the walk could not keep what the sort needs (too many nulls). */
	texts: TextRunWalk | null | undefined;
}

const factsByRows = new WeakMap<object, { count: number; columns: ColumnFacts[] }>();

function columnFacts(rows: readonly (readonly CellValue[])[], colIdx: number): ColumnFacts | undefined {
	const facts = factsByRows.get(rows);
	return facts && facts.count === rows.length ? facts.columns[colIdx] : undefined;
}

/** Rows of at least this many are worth walking ahead of a sort (`prepareSorts`). */
export const PREPARE_SORTS_MIN_ROWS = 65536;
const PREPARE_SLICE = 4096;

/**
 * Walks every column of some rows once, a slice of rows at a time (the
 * generator yields between slices), for what the sorts of ordered columns
 * need to know, and probes the collator: a header click on a column that
 * needs no ranking is then answered without a walk of its own. Kept with the
 * rows for as long as they are not added to.
 */
export function* prepareSorts(rows: readonly (readonly CellValue[])[], columnCount: number, collator = textCollator()): Generator<void> {
	const count = rows.length;
	if (factsByRows.get(rows)?.count === count) {
		return;
	}
	const numbers: (NumberOrderWalk | null)[] = [];
	const texts: (TextRunWalk | null)[] = [];
	for (let c = 0; c < columnCount; c++) {
		numbers.push(new NumberOrderWalk());
		texts.push(new TextRunWalk(null));
	}
	for (let at = 0; at < count; at += PREPARE_SLICE) {
		const to = Math.min(count, at + PREPARE_SLICE);
		for (let c = 0; c < columnCount; c++) {
			if (numbers[c]?.walk(rows, c, at, to) === false) {
				numbers[c] = null;
			}
			if (texts[c]?.walk(rows, c, at, to) === false) {
				texts[c] = null;
			}
		}
		yield;
		if (rows.length !== count) {
			return;
		}
	}
	if (texts.some(walk => walk !== null)) {
		yield* asciiCollationSteps(collator);
	}
	factsByRows.set(rows, {
		count,
		columns: numbers.map((walk, c) => ({ numbers: walk, texts: texts[c] && (texts[c]!.nullRows ? texts[c] : undefined) })),
	});
}

// A column of texts in at most this many ascending runs is sorted by merging its runs.
const MAX_TEXT_RUNS = 256;
// A column of numerals sorts by value: one is told apart within its first rows, this many.
const NUMERALS_TOLD_ROWS = SLICE * 4;

/**
 * The sorted rows of a column of texts (and nulls) that come in a few
 * ascending runs (a key, a code, a sequence: delivered in order, or in
 * order within groups), when the collator's order of the column's texts is
 * their code units' order: texts of printable ASCII whose characters'
 * primary weights rise with their codes, so that no two texts differ by case
 * or punctuation alone (digits, lower-case letters and spaces, say). The
 * runs are found by one walk over the rows (or were, as `known`) and merged
 * pair by pair, texts compared by the engine's own comparison; equal texts
 * are then equal strings, which keep their delivered order. Null, after a
 * walk that stops at the first value that rules it out, for any other column.
 */
function* rowsOfTextRuns<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection,
	collator: Intl.Collator, first: number, room: SortRoom, known: TextRunWalk | null | undefined): Generator<void, SortedRows<Row> | null> {
	if (known === null) {
		return null;
	}
	const ids = room.take(Int32Array, rows.length);
	const walk = yield* textRunWalkOf(rows, colIdx, ids, known);
	if (!walk) {
		return null;
	}
	const model = yield* asciiCollationSteps(collator);
	if (!model || !walk.inCodeOrderUnder(model)) {
		return null;
	}
	if (walk.starts.length === 1 && dir === 'asc' && !walk.nullBeforeText) {
		return { rows: rows.slice(0, first), delivered: true };
	}
	const text = (id: number) => rows[id][colIdx] as string;
	let kept = walk.texts;
	let starts = walk.starts;
	if (first < kept) {
		({ kept, starts } = keepFirstOfRuns(walk, ids, dir, first, text));
		yield;
	}
	const order = kept === 0 ? ids : yield* mergeRunSteps(ids, kept, starts, text, room);
	return { rows: yield* rowsInMergedOrder(rows, colIdx, dir, first, order, kept, ids, walk.nulls), delivered: false };
}

/**
 * The walk of a column for `rowsOfTextRuns` with its rows placed in `ids`:
 * the one made ahead of the sort, else one made now; null when the column
 * is not one for it.
 */
function* textRunWalkOf(rows: readonly (readonly CellValue[])[], colIdx: number, ids: Int32Array,
	known: TextRunWalk | undefined): Generator<void, TextRunWalk | null> {
	if (known) {
		known.placeRows(ids);
		return known;
	}
	const count = rows.length;
	const walk = new TextRunWalk(ids);
	for (let at = 0; at < count; at = Math.min(count, at + NUMERALS_TOLD_ROWS)) {
		if (!walk.walk(rows, colIdx, at, Math.min(count, at + NUMERALS_TOLD_ROWS))) {
			return null;
		}
		yield;
	}
	return walk;
}

/**
 * Of each run only so many of its first texts (descending, its last ones,
 * and those equal to the first of them) can be among the first rows: the
 * others have at least as many before them in the order. Moves those of
 * each run to the front of `ids`, run after run; how many they are, and
 * where each run starts among them.
 */
function keepFirstOfRuns(walk: TextRunWalk, ids: Int32Array, dir: SortDirection, first: number,
	text: (id: number) => string): { kept: number; starts: number[] } {
	const starts: number[] = [];
	let kept = 0;
	for (let r = 0; r < walk.starts.length; r++) {
		const start = walk.starts[r];
		const end = r + 1 < walk.starts.length ? walk.starts[r + 1] : walk.texts;
		let from = start;
		let to = end;
		if (dir === 'asc') {
			to = Math.min(end, start + first);
		} else {
			from = Math.max(start, end - first);
			while (from > start && from < end && text(ids[from - 1]) === text(ids[from])) {
				from--;
			}
		}
		starts.push(kept);
		ids.copyWithin(kept, from, to);
		kept += to - from;
	}
	return { kept, starts };
}

/**
 * The first `first` rows: those of the `kept` texts in their merged
 * `order` (descending, runs of equal texts from the last one back, each
 * run's rows in delivered order), then the `nulls` rows placed at the end
 * of `ids`, kept from the end back.
 */
function* rowsInMergedOrder<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, first: number,
	order: Int32Array, kept: number, ids: Int32Array, nulls: number): Generator<void, Row[]> {
	const count = rows.length;
	const sorted: Row[] = [];
	if (dir === 'asc') {
		yield* inSlices(Math.min(first, kept), RADIX_SLICE, (from, to) => {
			for (let k = from; k < to; k++) {
				sorted.push(rows[order[k]]);
			}
		});
	} else {
		let runEnd = kept - 1;
		while (runEnd >= 0 && sorted.length < first) {
			const stop = Math.max(0, runEnd - RADIX_SLICE);
			while (runEnd >= stop && sorted.length < first) {
				const text = rows[order[runEnd]][colIdx];
				let runStart = runEnd;
				while (runStart > 0 && rows[order[runStart - 1]][colIdx] === text) {
					runStart--;
				}
				for (let k = runStart; k <= runEnd && sorted.length < first; k++) {
					sorted.push(rows[order[k]]);
				}
				runEnd = runStart - 1;
			}
			yield;
		}
	}
	for (let k = count - 1; k >= count - nulls && sorted.length < first; k--) {
		sorted.push(rows[ids[k]]);
	}
	return sorted;
}

// A walk ahead of a sort keeps the places of at most this many nulls.
const KEPT_NULL_ROWS = 4096;

/**
 * What one walk over a column finds for `rowsOfTextRuns`; it stops at the
 * first value that rules the column out. Its rows go into `ids`, or (for a
 * walk ahead of the sort, given none) only its nulls' rows are kept, as long
 * as they are few.
 */
class TextRunWalk {
	texts = 0;
	nulls = 0;
	nullBeforeText = false;
	/** Where each ascending run of the texts starts, as places among the texts. */
	readonly starts: number[] = [0];
	/** The null rows in order, when kept (a walk without `ids`), else null. */
	nullRows: number[] | null;
	/** Whether every text so far is a decimal numeral or the text of a value that is not finite. */
	private numeralsOnly = true;
	/** Which character codes the texts use. */
	private readonly used = new Uint8Array(128);
	private last = '';

	/** `ids` takes the text rows from the start, in delivered order, and the null rows from the end back. */
	constructor(private readonly ids: Int32Array | null) {
		this.nullRows = ids ? null : [];
	}

	/**
	 * Walks rows [from, to) of the column, whose walk goes on from where the
	 * last one stopped; false when the column is not one for `rowsOfTextRuns`.
	 */
	walk(rows: readonly (readonly CellValue[])[], colIdx: number, from: number, to: number): boolean {
		const { ids, used, starts, nullRows } = this;
		const end = ids ? ids.length - 1 : 0;
		let { texts, nulls, last, numeralsOnly, nullBeforeText } = this;
		for (let i = from; i < to; i++) {
			const value = rows[i][colIdx];
			if (typeof value === 'string') {
				for (let c = 0; c < value.length; c++) {
					const code = value.charCodeAt(c);
					if (code < 0x20 || code > 0x7e) {
						return false;
					}
					used[code] = 1;
				}
				if (numeralsOnly && !isDecimalNumeral(value) && !isNonFiniteText(value)) {
					numeralsOnly = false;
				}
				if (isInfinityWord(value)) {
					// Dates before and after all others: they rank apart.
					return false;
				}
				if (texts > 0 && value < last) {
					if (starts.length === MAX_TEXT_RUNS) {
						return false;
					}
					starts.push(texts);
				}
				last = value;
				if (ids) {
					ids[texts] = i;
				}
				texts++;
				nullBeforeText ||= nulls > 0;
			} else if (value === null || value === undefined) {
				if (ids) {
					ids[end - nulls] = i;
				} else if (nullRows && nullRows.length < KEPT_NULL_ROWS) {
					nullRows.push(i);
				} else {
					this.nullRows = null;
				}
				nulls++;
			} else {
				return false;
			}
		}
		Object.assign(this, { texts, nulls, last, numeralsOnly, nullBeforeText });
		return !numeralsOnly || (to < NUMERALS_TOLD_ROWS && to < rows.length);
	}

	/** Puts the rows of a walk that kept its nulls' rows into `ids` as a walk into them would have. */
	placeRows(ids: Int32Array): void {
		const nullRows = this.nullRows!;
		if (nullRows.length === 0) {
			for (let i = 0; i < ids.length; i++) {
				ids[i] = i;
			}
			return;
		}
		const end = ids.length - 1;
		let texts = 0;
		let nulls = 0;
		for (let i = 0; i < ids.length; i++) {
			if (nulls < nullRows.length && nullRows[nulls] === i) {
				ids[end - nulls++] = i;
			} else {
				ids[texts++] = i;
			}
		}
	}

	/** Whether the primary weights of the characters used rise with their codes: the texts' collation is then their code order. */
	inCodeOrderUnder(model: AsciiCollation): boolean {
		let weight = 0;
		for (let code = 0; code < 128; code++) {
			if (this.used[code]) {
				if (model.primary[code] <= weight) {
					return false;
				}
				weight = model.primary[code];
			}
		}
		return true;
	}
}

/**
 * A stable merge of the ascending runs of `ids[0, n)` that start at
 * `starts`, by the code units of each id's text, a slice at a time: always
 * the two neighbouring runs that are the smallest together, so that a long
 * run is merged once with what the short ones make together.
 */
function* mergeRunSteps(ids: Int32Array, n: number, starts: readonly number[], text: (id: number) => string,
	room: SortRoom): Generator<void, Int32Array> {
	const spare = room.take(Int32Array, n);
	// Each run: where it starts, and whether it is in `spare` (else in `ids`); it ends where the next one starts.
	const runStarts = [...starts, n];
	const inSpare = starts.map(() => false);
	while (inSpare.length > 1) {
		let k = 0;
		for (let r = 1; r + 1 < inSpare.length; r++) {
			if (runStarts[r + 2] - runStarts[r] < runStarts[k + 2] - runStarts[k]) {
				k = r;
			}
		}
		const lo = runStarts[k];
		const mid = runStarts[k + 1];
		const hi = runStarts[k + 2];
		// Both runs into one array (the shorter one copied), merged into the other.
		let fromSpare = inSpare[k];
		if (inSpare[k + 1] !== fromSpare) {
			if (mid - lo < hi - mid) {
				(fromSpare ? ids : spare).set((fromSpare ? spare : ids).subarray(lo, mid), lo);
				fromSpare = !fromSpare;
			} else {
				(fromSpare ? spare : ids).set((fromSpare ? ids : spare).subarray(mid, hi), mid);
			}
		}
		const from = fromSpare ? spare : ids;
		const to = fromSpare ? ids : spare;
		let i = lo;
		let j = mid;
		let at = lo;
		while (i < mid && j < hi) {
			[i, j, at] = mergeSlice(from, to, i, mid, j, hi, at, text);
			yield;
		}
		to.set(from.subarray(i, mid), at);
		to.set(from.subarray(j, hi), at + mid - i);
		runStarts.splice(k + 1, 1);
		inSpare.splice(k, 2, !fromSpare);
	}
	return inSpare[0] ? spare : ids;
}

const MERGE_SLICE = SLICE * 16;

/** Merges from two runs into `to` until one ends or a slice's worth is done; answers where each stopped. */
function mergeSlice(from: Int32Array, to: Int32Array, i: number, mid: number, j: number, hi: number, k: number,
	text: (id: number) => string): [number, number, number] {
	const stop = k + MERGE_SLICE;
	let a = text(from[i]);
	let b = text(from[j]);
	while (k < stop) {
		if (b < a) {
			to[k++] = from[j++];
			if (j === hi) {
				break;
			}
			b = text(from[j]);
		} else {
			to[k++] = from[i++];
			if (i === mid) {
				break;
			}
			a = text(from[i]);
		}
	}
	return [i, j, k];
}

/** The rows sorted by ranking every distinct value of the column once, the arrays for it taken from `room`. */
function* rankedRows<Row extends readonly CellValue[]>(rows: readonly Row[], colIdx: number, dir: SortDirection, collator: Intl.Collator,
	first: number, room: SortRoom): Generator<void, SortedRows<Row>> {
	const count = rows.length;
	const column = new ColumnScan(count, room);
	yield* inSlices(count, SLICE, (from, to) => column.scan(rows, colIdx, from, to));
	// Rank each distinct value once: numbers first, then texts.
	const numberRanksEnd = yield* rankNumbers(rows, colIdx, column, room);
	yield;
	const { textRanks, ranksEnd } = yield* rankTextsAfterNumbers(rows, colIdx, column, collator, numberRanksEnd, room);
	return yield* rowsByRank(rows, column.classes, column.ranks, textRanks, ranksEnd, dir, first, room);
}

/** Ranks the column's numbers into `column.ranks`, each distinct one once, from 0; the rank after the last. */
function* rankNumbers(rows: readonly (readonly CellValue[])[], colIdx: number, column: ColumnScan, room: SortRoom): Generator<void, number> {
	const { classes, ranks } = column;
	if (column.onlyPlainNumbers) {
		const numberRanksEnd = yield* rankPlainNumbers(column.keys, column.keyRows, column.keyCount, ranks, room);
		// NaN takes the smallest number's rank.
		for (const i of column.nans) {
			ranks[i] = 0;
		}
		return Math.max(numberRanksEnd, column.nans.length > 0 ? 1 : 0);
	}
	const count = rows.length;
	const numericRows: number[] = [];
	yield* inSlices(count, SLICE, (from, to) => {
		for (let i = from; i < to; i++) {
			if (classes[i] === KeyClass.Numeric) {
				numericRows.push(i);
			}
		}
	});
	const value = (i: number) => rows[i][colIdx] as number | bigint;
	return yield* rankByComparing(Int32Array.from(numericRows), (a, b) => compareNumeric(value(a), value(b)), 0, ranks, room);
}

/**
 * Ranks the column's texts after its numbers (those before `numberRanksEnd`),
 * each distinct one once, by text id into the returned `textRanks`, and gives
 * the values that are not finite theirs: they follow the finite numbers (the
 * numbers, or in a column of numerals its texts); in a column of texts "NaN"
 * is a text like any other. Also the rank after the last.
 */
function* rankTextsAfterNumbers(rows: readonly (readonly CellValue[])[], colIdx: number, column: ColumnScan, collator: Intl.Collator,
	numberRanksEnd: number, room: SortRoom): Generator<void, { textRanks: Uint32Array; ranksEnd: number }> {
	const { classes, ranks } = column;
	const texts = column.distinct.texts;
	const nonFinite = column.nonFinite;
	const numbersFollowed = column.hasNumbers && nonFinite.length > 0;
	if (nonFinite.length > 0 && !numbersFollowed && !column.decimalTexts) {
		for (const i of nonFinite) {
			classes[i] = KeyClass.Text;
			ranks[i] = column.distinct.idOf(rows[i][colIdx] as string);
		}
		nonFinite.length = 0;
	}
	const textRanks = room.take(Uint32Array, texts.length);
	const textRanksStart = numbersFollowed ? numberRanksEnd + 3 : numberRanksEnd;
	const textRanksEnd = column.decimalTexts && !column.hasNumbers
		? yield* rankByComparing(Int32Array.from(texts.keys()), (a, b) => compareDecimalText(texts[a], texts[b]), textRanksStart, textRanks, room)
		: column.infinityWords && !column.hasNumbers && isInfiniteDateColumn(texts)
			? yield* rankByComparing(Int32Array.from(texts.keys()), (a, b) => compareDateTexts(texts[a], texts[b], collator), textRanksStart, textRanks, room)
			: yield* rankTexts(texts, collator, textRanksStart, textRanks, room);
	yield;
	const nonFiniteStart = numbersFollowed ? numberRanksEnd : textRanksEnd;
	for (const i of nonFinite) {
		ranks[i] = nonFiniteStart + NON_FINITE_ORDER[rows[i][colIdx] as string];
	}
	return { textRanks, ranksEnd: nonFinite.length > 0 && !numbersFollowed ? textRanksEnd + 3 : textRanksEnd };
}

/**
 * The first `first` rows by a counting sort of their ranks (below
 * `ranksEnd`; a text row's rank is its text id's in `textRanks`), nulls
 * last either way: rows of equal rank keep their delivered order.
 */
function* rowsByRank<Row extends readonly CellValue[]>(rows: readonly Row[], classes: Uint8Array, ranks: Uint32Array, textRanks: Uint32Array,
	ranksEnd: number, dir: SortDirection, first: number, room: SortRoom): Generator<void, SortedRows<Row>> {
	const count = rows.length;
	const lastRank = ranksEnd - 1;
	const nullRank = ranksEnd;
	const starts = room.take(Uint32Array, nullRank + 1, true);
	yield* inSlices(count, RADIX_SLICE, (from, to) => {
		for (let i = from; i < to; i++) {
			const cls = classes[i];
			const rank = cls === KeyClass.Null ? nullRank : cls === KeyClass.Text ? textRanks[ranks[i]] : ranks[i];
			const ordered = cls === KeyClass.Null || dir === 'asc' ? rank : lastRank - rank;
			ranks[i] = ordered;
			starts[ordered]++;
		}
	});
	let sum = 0;
	for (let r = 0; r <= nullRank; r++) {
		const c = starts[r];
		starts[r] = sum;
		sum += c;
	}
	yield;
	// Only the places of the first rows are kept.
	const order = room.take(Uint32Array, first);
	yield* inSlices(count, RADIX_SLICE, (from, to) => {
		for (let i = from; i < to; i++) {
			const at = starts[ranks[i]]++;
			if (at < first) {
				order[at] = i;
			}
		}
	});
	// Filled from the start: a large array filled in any other order is kept by the engines as a sparse one.
	const result: Row[] = [];
	let delivered = true;
	yield* inSlices(first, RADIX_SLICE, (from, to) => {
		let same = delivered;
		for (let k = from; k < to; k++) {
			const at = order[k];
			same &&= at === k;
			result.push(rows[at]);
		}
		delivered = same;
	});
	return { rows: result, delivered };
}
