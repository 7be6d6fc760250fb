import { describe, expect, test } from 'vitest';
import { asciiCollationSteps, knownAsciiCollation } from './asciiCollation';
import type { CellValue } from './records';
import { prepareSorts, RowSort, sortRows } from './rowSort';
import { BorrowedRoom } from './sortRoom';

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
		// Distinct at first, so that the sort stops looking texts up, and then the same texts again and texts equal under the collator.
		['5000 distinct texts, then all of them again', (() => {
			const distinct = Array.from({ length: 5000 }, (_, i) => `k${(i * 7919) % 5000}${i % 7 === 0 ? 'é' : ''}${i % 11 === 0 ? 'a\u0301' : ''}`);
			return [...distinct, ...TRICKY, ...distinct.slice().reverse(), null, ...TRICKY];
		})()],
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

describe('sortRows on dates with infinities', () => {
	test.each([
		['dates', ['2024-01-31', 'infinity', '0001-01-01', null, '-infinity', '1999-12-31', 'infinity'],
			['-infinity', '0001-01-01', '1999-12-31', '2024-01-31', 'infinity', 'infinity', null]],
		['timestamps in order but for the infinities', ['-4712-01-01 00:00:00', '2024-01-31 13:45:00.500', 'infinity', '-infinity'],
			['-infinity', '-4712-01-01 00:00:00', '2024-01-31 13:45:00.500', 'infinity']],
		['instants', ['2024-01-31T08:00:00+00:00', '-infinity', '1970-01-01T00:00:00+00:00'],
			['-infinity', '1970-01-01T00:00:00+00:00', '2024-01-31T08:00:00+00:00']],
	])('%s: "-infinity" before every date and "infinity" after', (_name, texts, ascending) => {
		const rows = texts.map((text, i): CellValue[] => [text, i]);
		expect(sortRows(rows, 0, 'asc').map(r => r[0])).toEqual(ascending);
		const descending = ascending.filter(t => t !== null).reverse();
		expect(sortRows(rows, 0, 'desc').map(r => r[0])).toEqual([...descending, ...ascending.filter(t => t === null)]);
	});

	test('in a column of words "infinity" is a word like any other', () => {
		const rows = ['infinity', 'beyond', 'zero', '-infinity'].map((text, i): CellValue[] => [text, i]);
		const collator = new Intl.Collator('en-US');
		expect(sortRows(rows, 0, 'asc', collator).map(r => r[0])).toEqual(plainSort(rows, collator, 'asc').map(r => r[0]));
	});
});

describe('sortRows on texts that come in a few ordered runs', () => {
	const rows = (texts: (string | null)[]) => texts.map((text, i): CellValue[] => [text, i]);
	const codes = (count: number, make: (i: number) => string | null) => Array.from({ length: count }, (_, i) => make(i));
	test.each([
		['a code in order', codes(3000, i => `inv ${String(i).padStart(6, '0')}`)],
		['a sequence whose texts sort by their digits (four runs)', codes(3000, i => `t${i}`)],
		['the same, each text twice and nulls among them', codes(3000, i => (i % 97 === 5 ? null : `t${i >> 1}`))],
		['a null first, then runs', [null, ...codes(500, i => `k${i}`)]],
		['runs of equal texts', codes(2000, i => `g${Math.floor(i / 300)}`)],
		['groups each in order, with empty texts', codes(2400, i => (i % 400 === 0 ? '' : `${'abc'[Math.floor(i / 800)]} ${i % 400}`))],
		['descending, in 200 runs', codes(200, i => `r${String(199 - i).padStart(3, '0')}`)],
		['nothing but nulls', [null, null, null]],
		// Ruled out on the way, sorted the general way: case, punctuation that sorts before digits, the texts of values.
		['upper and lower case', codes(600, i => `${i % 300 < 150 ? 'a' : 'B'}${i}`)],
		['an underscore before digits', codes(600, i => `x_${i}`)],
		['"NaN" and "Infinity" among texts', ['Infinity', ...codes(300, i => `n${i}`), 'NaN', '-Infinity']],
		['too many runs', codes(3000, i => `z${(i * 7919) % 3000}`)],
	] as [string, (string | null)[]][])('%s', (_name, texts) => {
		for (const locale of [undefined, 'en-US', 'en-US-u-va-posix', 'de', 'sv', 'da', 'ja', 'tr']) {
			const collator = new Intl.Collator(locale);
			for (const dir of ['asc', 'desc'] as const) {
				const expected = plainSort(rows(texts), collator, dir).map(r => r[1]);
				expect(sortRows(rows(texts), 0, dir, collator).map(r => r[1]), `${locale} ${dir}`).toEqual(expected);
				for (const first of [0, 1, 7, texts.length - 1]) {
					const sort = new RowSort(rows(texts), 0, dir, collator, first);
					let done: CellValue[][] | null = null;
					while (done === null) {
						done = sort.advance(0, () => 0);
					}
					expect(done.map(r => r[1]), `${locale} ${dir} first ${first}`).toEqual(expected.slice(0, first));
				}
			}
		}
	});

	test('a column of numerals in a few runs sorts by value', () => {
		const texts = [...codes(300, i => `${i}`), '10.5', '-3', null, '2.25'];
		const byValue = rows(texts).sort((a, b) => (a[0] === null ? 1 : b[0] === null ? -1 : Number(a[0]) - Number(b[0])));
		expect(sortRows(rows(texts), 0, 'asc').map(r => r[1])).toEqual(byValue.map(r => r[1]));
	});
});

describe('sorts of rows whose columns were walked ahead', () => {
	const count = 20000;
	const next = seeded(3);
	const columns: [string, (i: number) => CellValue][] = [
		['numbers in order', i => i],
		['numbers descending, nulls among them', i => (i % 3 === 0 ? null : count - (i >> 1))],
		['texts in a few runs', i => `t${i}`],
		['texts in runs with ties and a few nulls', i => (i % 5000 === 7 ? null : `k${i >> 2}`)],
		['texts in runs with more nulls than are kept', i => (i % 2 ? null : `u${i}`)],
		['numerals, then a word far down', i => (i < 18000 ? `${i}` : 'x')],
		['texts that differ by case', i => `${i % 2 ? 'a' : 'A'}${i}`],
		['numbers in no order', () => Math.floor(next() * 1000)],
	];
	const rows = Array.from({ length: count }, (_, i): CellValue[] => [...columns.map(([, value]) => value(i)), i]);
	const prepare = (prepared: CellValue[][]) => {
		for (const steps = prepareSorts(prepared, columns.length); !steps.next().done;);
	};
	test.each(columns.map(([name], colIdx) => [name, colIdx] as const))('%s', (_name, colIdx) => {
		const prepared = rows.slice();
		prepare(prepared);
		for (const dir of ['asc', 'desc'] as const) {
			for (const first of [count, 10]) {
				const sort = (of: CellValue[][]) => new RowSort(of, colIdx, dir, undefined, first).advance(Infinity, () => 0)!.map(r => r[columns.length]);
				expect(sort(prepared), `${dir} first ${first}`).toEqual(sort(rows.slice()));
			}
		}
	});

	test('rows added to after their walk sort as rows never walked', () => {
		const prepared = rows.slice();
		prepare(prepared);
		prepared.push([-1, 0, 'a', 'a', 'a', '1', 'a', 0, count]);
		for (let colIdx = 0; colIdx < columns.length; colIdx++) {
			const sort = (of: CellValue[][]) => sortRows(of, colIdx, 'asc').map(r => r[columns.length]);
			expect(sort(prepared), columns[colIdx][0]).toEqual(sort(prepared.slice()));
		}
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
	const reference = (rows: CellValue[][], dir: 'asc' | 'desc') => rows.slice().sort((a, b) => {
		const x = a[0] as number | null;
		const y = b[0] as number | null;
		return x === null || y === null ? (x === null ? 1 : 0) - (y === null ? 1 : 0) : (dir === 'asc' ? 1 : -1) * (x - y);
	});
	test.each([
		['ascending, with ties', [-3, -3, 0, 1, 1, 2, 2, 2, 1e9], 'asc'],
		['descending, with ties', [1e9, 7, 7, 0, -0, -1, -1, -2], 'desc'],
		['all equal', [4, 4, 4], 'both'],
		['in order but for the last', [1, 2, 3, 4, 0], 'neither'],
		['ascending, nulls after them', [1, 2, 2, 5, null, null], 'asc'],
		['ascending, nulls among them and first', [null, 1, null, 1, 2, null, 2, 3, null], 'neither'],
		['descending, nulls among them', [9, null, 9, 8, 0, null, -0, -7], 'neither'],
		['only nulls', [null, null, null], 'both'],
		['none', [], 'both'],
	] as [string, (number | null)[], string][])('%s: stable in both directions, also for its first rows', (_name, values, delivered) => {
		const rows = values.map((v, i): CellValue[] => [v, i]);
		for (const dir of ['asc', 'desc'] as const) {
			const expected = reference(rows, dir).map(r => r[1]);
			expect(sortRows(rows, 0, dir).map(r => r[1]), dir).toEqual(expected);
			for (const first of [0, 1, 2, values.length - 1]) {
				const sort = new RowSort(rows, 0, dir, undefined, first);
				let done: CellValue[][] | null = null;
				while (done === null) {
					done = sort.advance(0, () => 0);
				}
				expect(done.map(r => r[1]), `${dir} first ${first}`).toEqual(expected.slice(0, Math.max(0, first)));
				// Told when the rows are those delivered first, in their order (so their widths are known); never wrongly.
				if (delivered === 'both' || delivered === dir) {
					expect(sort.inDeliveredOrder, `${dir} first ${first}`).toBe(true);
				}
				if (sort.inDeliveredOrder) {
					expect(done, `${dir} first ${first}`).toEqual(rows.slice(0, Math.max(0, first)));
				}
			}
		}
	});

	test('a sort that leaves texts in the order they came tells so', () => {
		const texts = ['a', 'b', 'c', null].map((v, i): CellValue[] => [v, i]);
		for (const [dir, delivered] of [['asc', true], ['desc', false]] as const) {
			const sort = new RowSort(texts, 0, dir);
			sort.advance(Infinity, () => 0);
			expect(sort.inDeliveredOrder, dir).toBe(delivered);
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

describe('sorts one after another of the same rows', () => {
	// The later sorts work in the arrays the earlier ones gave back, with what those left in them;
	// each must give what a sort of a copy of the rows gives (whose arrays are all new).
	const next = seeded(9);
	const rows = Array.from({ length: 6000 }, (_, i): CellValue[] => [
		Math.floor(next() * 100) - 50,
		next() < 0.1 ? null : `v${Math.floor(next() * 300)}${next() < 0.05 ? 'é' : ''}`,
		// Distinct for long enough that the sort stops looking texts up, then repeated.
		`t${(i * 7919) % 6000 % 4500}`,
		next() < 0.2 ? null : i,
		next() < 0.5 ? 'NaN' : `${Math.floor(next() * 1000)}.5`,
		i,
	]);
	test('give what sorts of a copy give, in arrays left dirty', () => {
		const ids = (sorted: CellValue[][]) => sorted.map(r => r[5]);
		for (const [col, dir] of [[1, 'asc'], [2, 'desc'], [4, 'asc'], [3, 'desc'], [0, 'asc']] as const) {
			// Enough spare buffers, each large enough for any array of the sort, all of them filled with ones.
			const dirty = new BorrowedRoom(rows);
			for (let k = 0; k < 24; k++) {
				dirty.take(Uint8Array, rows.length * 8).fill(0xff);
			}
			dirty.giveBack();
			expect(ids(sortRows(rows, col, dir)), `${col} ${dir}`).toEqual(ids(sortRows(rows.slice(), col, dir)));
		}
	});

	test('give what sorts of a copy give, also after a sort left unfinished', () => {
		const ids = (sorted: CellValue[][]) => sorted.map(r => r[5]);
		for (const [col, dir] of [[1, 'asc'], [0, 'desc'], [2, 'asc'], [2, 'desc'], [4, 'desc'], [3, 'desc'], [2, 'asc'], [1, 'desc'], [0, 'asc'], [4, 'asc']] as const) {
			new RowSort(rows, (col + 1) % 5, dir).advance(0, () => 0);
			expect(ids(sortRows(rows, col, dir)), `${col} ${dir}`).toEqual(ids(sortRows(rows.slice(), col, dir)));
		}
	});
});
