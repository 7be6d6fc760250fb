import { describe, expect, test } from 'vitest';
import { displayText } from './cells';
import type { CellValue } from './records';
import { RowFilterIndex } from './rowFilter';

// Rows whose texts meet at row and chunk boundaries: "…ab" then "cd…". Only
// the second chunk (from row 2048) holds a text whose lower case is longer;
// a Greek capital sigma ends a cell before a letter, and a cell holds the
// separator the index puts between cells. The last column holds every kind
// of cell whose text is not a plain string's.
const ODD_CELLS: CellValue[] = [-12.5, 1e21, 1e-7, 123456789012345678901n as unknown as CellValue, true, false,
	{ k: 'V', n: 1 }, [1, 'E'], Infinity, -0, null, 'Ab-1e+5'];
function boundaryRows(count: number): CellValue[][] {
	return Array.from({ length: count }, (_, i) => [
		`cd${i}`,
		i % 2 === 0 ? 'xab' : i >= 2048 && i < 4096 ? 'İstanbul\u0001ab' : i % 3 === 0 ? 'ΟΔΟΣ' : 'a\u0000b',
		i % 7 === 0 ? null : i,
		ODD_CELLS[i % ODD_CELLS.length],
	]);
}

describe('RowFilterIndex', () => {
	const rows = boundaryRows(5000);
	const plain = (needle: string) => rows.filter(row => row.some(v => displayText(v).toLowerCase().includes(needle)));
	const needles = ['abcd', 'xabcd', 'cd4999', 'stanbul', '\u0001ab', 'a', 'οδος', 'οδοσ', 'x\u0000', 'null', 'zz', '1', '.5', 'e+21',
		'e-7', '-1', '678901', 'true', 'infinity', '"k":"v"', '"e"]', 'ab-1e+5', 'e', '0'];

	test.each<[string, string]>([
		['a match never spans two rows', 'abcd'],
		['a match never spans two cells', 'xabcd'],
		['rows in every chunk', 'cd4999'],
		['after a text whose lower case is longer', 'stanbul'],
		['a cell holding a control character', '\u0001ab'],
		['a cell holding the cell separator', 'a'],
		['a final sigma before the next cell', 'οδος'],
		['no final sigma inside a cell', 'οδοσ'],
		['a filter holding the cell separator', 'x\u0000'],
		['nulls', 'null'],
		['no match', 'zz'],
		['digits in texts and in numbers', '1'],
		['a fraction', '.5'],
		['exponents', 'e+21'],
		['a negative exponent', 'e-7'],
		['a minus sign', '-1'],
		['a big integer\'s digits', '678901'],
		['booleans', 'true'],
		['a number that is not finite', 'infinity'],
		['inside JSON texts, ignoring case', '"K":"v"'],
		['a text that reads as a number', 'ab-1E+5'],
		['a letter of numbers\' texts', 'e'],
	])('%s', (_name, needle) => {
		const index = new RowFilterIndex(rows, 4);
		expect(index.matching(needle)).toEqual(plain(needle.toLowerCase()));
	});

	test.each([1, 2, 3, 4, 5])('a filter typed when %i parts are built answers as one typed when all are', parts => {
		const complete = new RowFilterIndex(rows, 4);
		complete.prepare(Infinity, () => 0);
		for (const needle of needles) {
			const index = new RowFilterIndex(rows, 4);
			let calls = 0;
			index.prepare(parts, () => ++calls);
			expect(index.matching(needle)).toEqual(complete.matching(needle));
		}
	});

	test('a filter that no number\'s text can hold builds no number texts', () => {
		const index = new RowFilterIndex(rows, 4);
		index.matching('cd1');
		expect(index.complete).toBe(false);
		index.matching('12');
		expect(index.complete).toBe(true);
	});

	test('built a slice at a time, it answers as one built at once', () => {
		const index = new RowFilterIndex(rows, 4);
		let slices = 0;
		let clock = 0;
		while (!index.prepare(clock, () => clock++)) {
			slices++;
		}
		expect(slices).toBeGreaterThan(1);
		expect(index.matching('CD12')).toEqual(plain('cd12'));
		expect(index.matching('  ')).toEqual(rows);
	});

	test('cells missing at the end of a row count as null', () => {
		const short: CellValue[][] = [[1], [2, 'x', 'y']];
		expect(new RowFilterIndex(short, 3).matching('null')).toEqual([short[0]]);
	});
});

describe('RowFilterScan', () => {
	const rows = boundaryRows(7000);
	const complete = new RowFilterIndex(rows, 4);
	complete.prepare(Infinity, () => 0);
	const needles = ['abcd', 'cd6999', 'stanbul', 'a', 'x\u0000', 'null', 'zz', '1', '.5', 'e+21', '678901', 'ab-1e+5', 'e', '  '];

	// A chunk a step; between steps the index is built further in the background, or not.
	test.each<[string, number, boolean]>([
		['an index not yet built', 0, false],
		['an index half built, the other cells first', 3, false],
		['an index built further between the steps', 1, true],
		['a complete index', Infinity, false],
	])('on %s, every step\'s rows begin the final rows, which are all the matches', (_name, partsBefore, buildBetween) => {
		for (const needle of needles) {
			const index = new RowFilterIndex(rows, 4);
			let calls = 0;
			index.prepare(partsBefore, () => ++calls);
			const scan = index.scan(needle);
			const steps: CellValue[][][] = [];
			for (; ;) {
				let counted = 0;
				if (scan.advance(1, () => ++counted)) {
					break;
				}
				steps.push(scan.rows.slice());
				if (buildBetween) {
					let built = 0;
					index.prepare(2, () => ++built);
				}
			}
			const expected = complete.matching(needle);
			expect(scan.rows, needle).toEqual(expected);
			for (const prefix of steps) {
				expect(expected.slice(0, prefix.length), needle).toEqual(prefix);
			}
			if (needle.trim() !== '' && needle !== 'x\u0000') {
				expect(steps.length, needle).toBe(index.chunkCount - 1);
			}
		}
	});

	test('two scans of one index taking turns find their own rows', () => {
		const index = new RowFilterIndex(rows, 4);
		const first = index.scan('1');
		const second = index.scan('stanbul');
		const step = () => 1;
		while (!(first.done && second.done)) {
			first.advance(0, step);
			second.advance(0, step);
		}
		expect(first.rows).toEqual(complete.matching('1'));
		expect(second.rows).toEqual(complete.matching('stanbul'));
	});
});
