import { describe, expect, test } from 'vitest';
import type { CellValue } from './records';
import { RowFilterIndex } from './rowFilter';

// Rows whose texts meet at row and chunk boundaries: "…ab" then "cd…". Only
// the second chunk (from row 2048) holds a text whose lower case is longer;
// a Greek capital sigma ends a cell before a letter, and a cell holds the
// separator the index puts between cells.
function boundaryRows(count: number): CellValue[][] {
	return Array.from({ length: count }, (_, i) => [
		`cd${i}`,
		i % 2 === 0 ? 'xab' : i >= 2048 && i < 4096 ? 'İstanbul\u0001ab' : i % 3 === 0 ? 'ΟΔΟΣ' : 'a\u0000b',
		i % 7 === 0 ? null : i,
	]);
}

describe('RowFilterIndex', () => {
	const rows = boundaryRows(5000);
	const plain = (needle: string) => rows.filter(row => row.some(v => (v === null ? 'NULL' : String(v)).toLowerCase().includes(needle)));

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
	])('%s', (_name, needle) => {
		const index = new RowFilterIndex(rows, 3);
		expect(index.matching(needle)).toEqual(plain(needle));
	});

	test('built a slice at a time, it answers as one built at once', () => {
		const index = new RowFilterIndex(rows, 3);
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
