// A small seeded random source for property tests: the same seed gives the
// same cases on every run and every machine (mulberry32).

export interface SeededRandom {
	/** A number in [0, 1). */
	next(): number;
	/** An integer in [0, n). */
	below(n: number): number;
	/** An integer in [min, max]. */
	between(min: number, max: number): number;
	/** True with probability `p`. */
	chance(p: number): boolean;
	pick<T>(items: readonly T[]): T;
}

export function seededRandom(seed: number): SeededRandom {
	let state = seed >>> 0;
	const next = (): number => {
		state = (state + 0x6d2b79f5) >>> 0;
		let t = state;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
	const below = (n: number): number => Math.floor(next() * n);
	return {
		next,
		below,
		between: (min, max) => min + below(max - min + 1),
		chance: p => next() < p,
		pick: items => items[below(items.length)],
	};
}

/** Text pieces that JSON writers and readers get wrong most: escapes, controls, non-ASCII, both halves of pairs alone. */
const TEXT_PIECES = ['a', 'Z', ' ', '"', '\\', '/', '\n', '\r', '\t', '\u0000', '\u001f', '\u007f', 'é', '€', '\u2028',
	'\u{1F600}', '\uD83D', '\uDE00', '0', '-', '{', '}', '[', ']', ',', ':', 'null', 'true', '__proto__'];

/** A text of up to `max` pieces. */
export function randomText(random: SeededRandom, max = 12): string {
	let text = '';
	for (let n = random.below(max + 1); n > 0; n--) {
		text += random.pick(TEXT_PIECES);
	}
	return text;
}
