// Ordering texts of printable ASCII characters as a collator orders them,
// without asking the collator for every comparison.
//
// Under the collators of most locales each printable ASCII character is one
// collation element: a primary weight (the letter, case aside; punctuation
// and digits have their own) and a tertiary one (case). Two such texts then
// compare by their primary weights in turn, a shorter text first where one
// is the start of the other, and only where all primary weights are equal,
// by their tertiary weights. The weights are read from the collator itself,
// and the model is used only once the collator has put a set of probe texts
// (every text of one and two characters, and three-character texts over the
// characters of every kind) in exactly the model's order; a collator that
// contracts characters, ignores punctuation or orders digits by value fails
// the probe and every text goes to the collator.

import { freshRoom, type SortRoom } from './sortRoom';

/** The weights of one collator for the printable ASCII characters. */
export interface AsciiCollation {
	/** Primary weight of each character code, 1 and up; 0 for codes that are not printable ASCII. */
	primary: Uint8Array;
	/** Tertiary weight of each character code, 1 and up, within its primary weight. */
	tertiary: Uint8Array;
}

const FIRST_PRINTABLE = 0x20;
const LAST_PRINTABLE = 0x7e;

/** Whether every character of a text is printable ASCII (space to tilde). */
export function isPrintableAscii(text: string): boolean {
	for (let i = 0; i < text.length; i++) {
		const code = text.charCodeAt(i);
		if (code < FIRST_PRINTABLE || code > LAST_PRINTABLE) {
			return false;
		}
	}
	return true;
}

const models = new WeakMap<Intl.Collator, AsciiCollation | null>();

/** The model of a collator already probed: the weights, null when the collator fails the probe, undefined before. */
export function knownAsciiCollation(collator: Intl.Collator): AsciiCollation | null | undefined {
	return models.get(collator);
}

// Characters of every kind, for the three-character probes: space,
// punctuation, symbols, digits, letters of both cases.
const PROBE_TRIPLE_CHARS = ' !"\'-._/@^`~+<09:;aAbBcChHlLsSzZ';

function probeTexts(): string[] {
	const singles: string[] = [];
	for (let code = FIRST_PRINTABLE; code <= LAST_PRINTABLE; code++) {
		singles.push(String.fromCharCode(code));
	}
	const texts = [...singles];
	for (const a of singles) {
		for (const b of singles) {
			texts.push(a + b);
		}
	}
	for (const a of PROBE_TRIPLE_CHARS) {
		for (const b of PROBE_TRIPLE_CHARS) {
			for (const c of PROBE_TRIPLE_CHARS) {
				texts.push(a + b + c);
			}
		}
	}
	return texts;
}

const PROBE_SLICE = 512;

/**
 * Works out a collator's model a slice at a time (the generator yields
 * between slices): its weights, read off the collator, and the probe. Null
 * when the collator's order of printable ASCII texts is not the model's.
 * The answer is kept per collator.
 */
export function* asciiCollationSteps(collator: Intl.Collator): Generator<void, AsciiCollation | null> {
	const known = models.get(collator);
	if (known !== undefined) {
		return known;
	}
	const options = collator.resolvedOptions();
	let model: AsciiCollation | null = null;
	if (options.sensitivity === 'variant' && !options.ignorePunctuation && !options.numeric) {
		model = yield* probedModel(collator);
	}
	models.set(collator, model);
	return model;
}

function* probedModel(collator: Intl.Collator): Generator<void, AsciiCollation | null> {
	const chars: string[] = [];
	for (let code = FIRST_PRINTABLE; code <= LAST_PRINTABLE; code++) {
		chars.push(String.fromCharCode(code));
	}
	chars.sort(collator.compare);
	yield;
	// Neighbours x < y differ only in case (tertiary) when x + "z" sorts after y + "a":
	// the second character decides only where the first ones have one primary weight.
	const primary = new Uint8Array(128);
	const tertiary = new Uint8Array(128);
	let primaryWeight = 1;
	let tertiaryWeight = 1;
	for (let k = 0; k < chars.length; k++) {
		if (k > 0) {
			const x = chars[k - 1];
			const y = chars[k];
			if (collator.compare(x, y) >= 0) {
				// Two characters the collator does not tell apart: not this model.
				return null;
			}
			if (collator.compare(`${x}z`, `${y}a`) > 0) {
				tertiaryWeight++;
			} else {
				primaryWeight++;
				tertiaryWeight = 1;
			}
		}
		primary[chars[k].charCodeAt(0)] = primaryWeight;
		tertiary[chars[k].charCodeAt(0)] = tertiaryWeight;
	}
	const model: AsciiCollation = { primary, tertiary };
	// The probe: in the model's order, every text sorts strictly before the next
	// under the collator (an order, so then the collator's order is the model's).
	const probes = probeTexts();
	const { order, equalToPrevious } = yield* sortAsciiTexts(model, probes);
	for (let k = 1; k < probes.length; k++) {
		if (equalToPrevious[k] || collator.compare(probes[order[k - 1]], probes[order[k]]) >= 0) {
			return null;
		}
		if (k % PROBE_SLICE === 0) {
			yield;
		}
	}
	return model;
}

// The weights of seven characters, 7 bits each, as two words: the first three
// in `high` (21 bits), the next four in `low` (28 bits). 0 stands for no
// character: the text has ended.
const WINDOW = 7;
const RADIX_MIN_GROUP = 64;
const DIGIT_BITS = 11;
const DIGIT_MASK = (1 << DIGIT_BITS) - 1;
const SLICE = 4096;

/** The sorted positions of `texts` under the model, and which of them equal the one before. */
export interface AsciiOrder {
	order: Int32Array;
	equalToPrevious: Uint8Array;
}

/**
 * Sorts printable ASCII texts in the model's order, a slice at a time:
 * by the primary weights of seven characters at a time (radix for large
 * groups), the groups that stay equal by the next seven, then by the
 * tertiary weights the same way. Equal texts keep their order.
 */
export function* sortAsciiTexts(model: AsciiCollation, texts: readonly string[], room: SortRoom = freshRoom): Generator<void, AsciiOrder> {
	const n = texts.length;
	const order = room.take(Int32Array, n);
	for (let k = 0; k < n; k++) {
		order[k] = k;
	}
	const spare = room.take(Int32Array, n);
	const high = room.take(Int32Array, n);
	const low = room.take(Int32Array, n);
	const counts = new Int32Array(DIGIT_MASK + 1);
	const equalToPrevious = room.take(Uint8Array, n, true);
	// Groups of `order` still to sort: [from, to), the level's weights, the first character.
	const groups: Group[] = n > 1 ? [{ from: 0, to: n, weights: model.primary, at: 0 }] : [];
	let work = 0;
	for (let group = groups.pop(); group; group = groups.pop()) {
		const { from, to, weights, at } = group;
		for (let k = from; k < to; k += SLICE) {
			windowKeys(texts, order, k, Math.min(to, k + SLICE), weights, at, high, low);
			work += Math.min(to, k + SLICE) - k;
			if (work >= SLICE) {
				work = 0;
				yield;
			}
		}
		if (to - from < RADIX_MIN_GROUP) {
			insertionSort(order, from, to, high, low);
		} else {
			// Least significant digit first: low's 28 bits, then high's 21.
			for (const [words, shift] of [[low, 0], [low, 11], [low, 22], [high, 0], [high, 11]] as const) {
				yield* radixPass(order, spare, from, to, words, shift, counts);
			}
		}
		splitRuns(texts, order, from, to, high, low, group, model, groups, equalToPrevious);
	}
	return { order, equalToPrevious };
}

interface Group {
	from: number;
	to: number;
	weights: Uint8Array;
	at: number;
}

/**
 * The runs of equal keys of a sorted group: to the next seven characters,
 * to the tertiary level, or equal.
 */
function splitRuns(texts: readonly string[], order: Int32Array, from: number, to: number, high: Int32Array, low: Int32Array,
	group: Group, model: AsciiCollation, groups: Group[], equalToPrevious: Uint8Array): void {
	const { weights, at } = group;
	let start = from;
	for (let k = from + 1; k <= to; k++) {
		if (k < to && high[order[k]] === high[order[start]] && low[order[k]] === low[order[start]]) {
			continue;
		}
		if (k - start > 1) {
			if (texts[order[start]].length >= at + WINDOW) {
				groups.push({ from: start, to: k, weights, at: at + WINDOW });
			} else if (weights === model.primary) {
				groups.push({ from: start, to: k, weights: model.tertiary, at: 0 });
			} else {
				equalToPrevious.fill(1, start + 1, k);
			}
		}
		start = k;
	}
}

/** The keys of texts order[from, to): the weights of their seven characters from `at`. */
function windowKeys(texts: readonly string[], order: Int32Array, from: number, to: number, weights: Uint8Array, at: number,
	high: Int32Array, low: Int32Array): void {
	for (let k = from; k < to; k++) {
		const id = order[k];
		const text = texts[id];
		const length = text.length;
		const w = (i: number) => (at + i < length ? weights[text.charCodeAt(at + i)] : 0);
		high[id] = (w(0) << 14) | (w(1) << 7) | w(2);
		low[id] = (w(3) << 21) | (w(4) << 14) | (w(5) << 7) | w(6);
	}
}

function insertionSort(order: Int32Array, from: number, to: number, high: Int32Array, low: Int32Array): void {
	for (let k = from + 1; k < to; k++) {
		const id = order[k];
		const h = high[id];
		const l = low[id];
		let j = k - 1;
		while (j >= from && (high[order[j]] > h || (high[order[j]] === h && low[order[j]] > l))) {
			order[j + 1] = order[j];
			j--;
		}
		order[j + 1] = id;
	}
}

/** One stable pass of the radix sort of order[from, to) by the digit at `shift` of `words`; skipped when all digits are equal. */
function* radixPass(order: Int32Array, spare: Int32Array, from: number, to: number, words: Int32Array, shift: number,
	counts: Int32Array): Generator<void> {
	if (!countDigits(order, from, to, words, shift, counts)) {
		return;
	}
	yield;
	for (let k = from; k < to; k += RADIX_SLICE) {
		placeByDigit(order, spare, k, Math.min(to, k + RADIX_SLICE), words, shift, counts);
		yield;
	}
	order.set(spare.subarray(from, to), from);
}

const RADIX_SLICE = SLICE * 16;

/** Counts the digits of order[from, to) and turns the counts into start offsets; false when all are one digit. */
function countDigits(order: Int32Array, from: number, to: number, words: Int32Array, shift: number, counts: Int32Array): boolean {
	counts.fill(0);
	for (let k = from; k < to; k++) {
		counts[(words[order[k]] >>> shift) & DIGIT_MASK]++;
	}
	if (counts[(words[order[from]] >>> shift) & DIGIT_MASK] === to - from) {
		return false;
	}
	let sum = from;
	for (let d = 0; d <= DIGIT_MASK; d++) {
		const count = counts[d];
		counts[d] = sum;
		sum += count;
	}
	return true;
}

function placeByDigit(order: Int32Array, spare: Int32Array, from: number, to: number, words: Int32Array, shift: number, counts: Int32Array): void {
	for (let k = from; k < to; k++) {
		const id = order[k];
		spare[counts[(words[id] >>> shift) & DIGIT_MASK]++] = id;
	}
}
