import { describe, expect, test } from 'vitest';
import { asciiCollationSteps, knownAsciiCollation } from './asciiCollation';
import type { CellValue } from './records';
import { RowSort, sortRows } from './rowSort';

/** What the grid's order must equal: a stable sort of the texts by the collator, nulls last, descending reversed. */
function plainSort(rows: CellValue[][], collator: Intl.Collator, dir: 'asc' | 'desc'): CellValue[][] {
	const sign = dir === 'asc' ? 1 : -1;
	return rows.slice().sort((a, b) => {
		const x = a[0];
		const y = b[0];
		if (x === null || y === null) {
			return (x === null ? 1 : 0) - (y === null ? 1 : 0);
		}
		return sign * collator.compare(x as string, y as string);
	});
}

function seeded(seed: number): () => number {
	let state = seed;
	return () => {
		state = (state * 1103515245 + 12345) % 2147483648;
		return state / 2147483648;
	};
}

// Case, accents, digits, punctuation and spaces, empty texts, non-ASCII
// among ASCII, control characters the collator ignores, texts equal under
// the collator but not the same, and long shared starts.
const TRICKY = ['', ' ', 'a', 'A', 'b', 'B', 'ab', 'aB', 'Ab', 'AB', 'a b', 'a-b', 'a_b', 'a.b', 'ab ', 'a', 'é', 'e', 'E', 'É', 'ea', 'éa',
	'Zürich', 'Zurich', 'zurich', 'resume', 'résumé', 'Résumé', 'RESUME', '10', '9', '9.2', '10.5', '-1', '+1', '1e5', '007', 'x10', 'x9',
	'co-op', 'coop', 'Co-op', 'CO-OP', 'ß', 'ss', 'SS', 'æ', 'ae', 'Æ', 'ø', 'o', 'ch', 'c', 'h', 'ci', 'aa', 'å', 'z', 'ñ', 'n', 'nz',
	'日本', '中文', 'Ω', 'ω', '😀', 'a\u0000', 'a\u0001b', 'ab\t', 'a\nb', '\u00a0a', 'a\u0301', 'á', '~', '!', '"', "'", '`', '^', '@',
	'#tag', '$5', '%', '&', '(x)', '[x]', '{x}', '<', '=', '>', '|', '\\', '/', '*', '?',
	'https://example.com/a/b/c/1', 'https://example.com/a/b/c/2', 'https://example.com/a/b/c/10', 'https://example.com/A/b/c/1',
	'name 1', 'name 10', 'Name 1', 'name  1', 'name\u00a01', 'abcdefghijklmn', 'abcdefghijklmN', 'abcdefghijklm', 'abcdefghijklmno'];

describe('sortRows orders texts as a stable sort by the collator does', () => {
	const rows = (texts: (string | null)[]) => texts.map((text, i): CellValue[] => [text, i]);
	test.each([
		['the tricky texts once each', [...TRICKY, null]],
		['the tricky texts three times, shuffled, with nulls', (() => {
			const next = seeded(7);
			const texts: (string | null)[] = [...TRICKY, ...TRICKY, ...TRICKY, null, null];
			for (let i = texts.length - 1; i > 0; i--) {
				const j = Math.floor(next() * (i + 1));
				[texts[i], texts[j]] = [texts[j], texts[i]];
			}
			return texts;
		})()],
		// Random texts over an alphabet of every kind, many of them shared: the radix groups and the galloping merge.
		['5000 random texts of ASCII and a few others', (() => {
			const next = seeded(11);
			const alphabet = ' -_.,0123456789aAbBcCzZéÉ\u0000';
			return Array.from({ length: 5000 }, () => Array.from({ length: Math.floor(next() * 12) }, () => alphabet[Math.floor(next() * alphabet.length)]).join(''));
		})()],
		['only ASCII, 2000 distinct with one long shared start', Array.from({ length: 2000 }, (_, i) => `${'prefix/'.repeat(3)}${(i * 7919) % 2000}${i % 3 ? 'x' : 'X'}`)],
	])('%s', (_name, texts) => {
		for (const locale of [undefined, 'en-US', 'de', 'sv', 'da', 'cs', 'fr-CA', 'ja', 'tr']) {
			const collator = new Intl.Collator(locale);
			for (const dir of ['asc', 'desc'] as const) {
				expect(sortRows(rows(texts), 0, dir, collator).map(r => r[1]), `${locale} ${dir}`)
					.toEqual(plainSort(rows(texts), collator, dir).map(r => r[1]));
			}
		}
	});

	test('a sort done in the smallest slices gives the sort done at once', () => {
		const collator = new Intl.Collator('en-US');
		const sorted = rows(TRICKY);
		const sort = new RowSort(sorted, 0, 'asc', collator);
		let slices = 0;
		let done: CellValue[][] | null = null;
		while (done === null) {
			slices++;
			done = sort.advance(0, () => 0);
		}
		expect(slices).toBeGreaterThan(1);
		expect(done.map(r => r[1])).toEqual(plainSort(sorted, collator, 'asc').map(r => r[1]));
	});
});

describe('the collator weights of printable ASCII', () => {
	const probe = (collator: Intl.Collator) => {
		const steps = asciiCollationSteps(collator);
		for (; ;) {
			const step = steps.next();
			if (step.done) {
				return step.value;
			}
		}
	};
	test.each([
		['the default collator', new Intl.Collator('en-US'), true],
		['upper case first', new Intl.Collator('en-US', { caseFirst: 'upper' }), true],
		['a contraction of ASCII letters ("ch")', new Intl.Collator('cs'), false],
		['digits by value', new Intl.Collator('en-US', { numeric: true }), false],
		['punctuation ignored', new Intl.Collator('en-US', { ignorePunctuation: true }), false],
		['case ignored', new Intl.Collator('en-US', { sensitivity: 'accent' }), false],
	])('%s', (_name, collator, used) => {
		expect(probe(collator) !== null).toBe(used);
		expect(knownAsciiCollation(collator) !== null).toBe(used);
	});
});

describe('sortRows on numbers already in order', () => {
	test.each([
		['ascending, with ties', [-3, -3, 0, 1, 1, 2, 2, 2, 1e9]],
		['descending, with ties', [1e9, 7, 7, 0, -0, -1, -1, -2]],
		['all equal', [4, 4, 4]],
		['in order but for the last', [1, 2, 3, 4, 0]],
	])('%s: stable in both directions', (_name, values) => {
		const rows = values.map((v, i): CellValue[] => [v, i]);
		for (const dir of ['asc', 'desc'] as const) {
			const expected = rows.slice().sort((a, b) => (dir === 'asc' ? 1 : -1) * ((a[0] as number) - (b[0] as number)));
			expect(sortRows(rows, 0, dir).map(r => r[1]), dir).toEqual(expected.map(r => r[1]));
		}
	});
});

describe('a sort that keeps only its first rows', () => {
	// Ties around the cut, nulls, numbers mixed with texts and values that are not finite: the rows
	// kept must be the full sort's first ones, in its order.
	const next = seeded(5);
	const values: CellValue[] = Array.from({ length: 3000 }, (_, i) => {
		const pick = Math.floor(next() * 8);
		return pick === 0 ? null : pick === 1 ? `t${i % 40}` : pick === 2 ? 'NaN' : pick === 3 ? Infinity : pick === 4 ? 12345678901234567890n : Math.floor(next() * 50) - 25;
	});
	const rows = values.map((v, i): CellValue[] => [v, i]);
	test.each([[0], [1], [17], [1500], [2999], [3000], [5000]])('the first %i', first => {
		for (const dir of ['asc', 'desc'] as const) {
			const whole = sortRows(rows, 0, dir).map(r => r[1]);
			const sort = new RowSort(rows, 0, dir, undefined, first);
			let done: CellValue[][] | null = null;
			while (done === null) {
				done = sort.advance(0, () => 0);
			}
			expect(done.map(r => r[1]), dir).toEqual(whole.slice(0, first));
		}
	});
});
