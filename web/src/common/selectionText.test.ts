import { describe, expect, test } from 'vitest';
import type { CellValue, QueryResult } from './records';
import { formatSelectionStats, formatStatNumber, gridContextMenuEntries, selectionStats, selectionToTsv, type SelectionRect } from './selectionText';

const rows: CellValue[][] = [
	[0, 'a', null],
	[1, 'b\tc', true],
	[2, { j: [1] }, 4],
	[4, 'd', undefined],
	[5n, 'e', 9007199254740993n],
	[9, 'x'],
];

describe('selection text', () => {
	test.each<[string, SelectionRect, string]>([
		['one cell', { r1: 1, c1: 1, r2: 1, c2: 1 }, 'b\tc'],
		['corners in any order', { r1: 5, c1: 2, r2: 2, c2: 0 }, '2\t{"j":[1]}\t4\n4\td\t\n5\te\t9007199254740993\n9\tx\t'],
		['null is empty', { r1: 0, c1: 2, r2: 0, c2: 2 }, ''],
		['rows past the end are empty', { r1: 5, c1: 0, r2: 6, c2: 1 }, '9\tx\n\t'],
	])('%s', (_name, rect, expected) => {
		expect(selectionToTsv(rows, rect)).toBe(expected);
	});
});

describe('selection statistics', () => {
	const column = (values: CellValue[]) => values.map(v => [v]);
	test.each<[string, CellValue[], string]>([
		['1, 2 and 4', [1, 2, 4], 'sum 7 · avg 2.3333 · count 3 · min 1 · max 4'],
		['a null makes it a count', [1, null, 4], 'count 3'],
		['a decimal text is not numeric', [1, '2.5'], 'count 2'],
		['a boolean is not numeric', [true], 'count 1'],
		['grouping of integers, 4 decimals of others', [1234567, 1234.56789, -1], 'sum 1235800.5679 · avg 411933.5226 · count 3 · min -1 · max 1,234,567'],
		['halves round upwards', [0.00005, 0.00005], 'sum 0.0001 · avg 0.0001 · count 2 · min 0.0001 · max 0.0001'],
		['negative halves round upwards too', [-0.00015], 'sum -0.0001 · avg -0.0001 · count 1 · min -0.0001 · max -0.0001'],
		['big integers sum exactly', [9223372036854775807n, 1], 'sum 9,223,372,036,854,775,808 · avg 4,611,686,018,427,387,904 · count 2 · min 1 · max 9,223,372,036,854,775,807'],
		['an exact integer average is grouped', [9007199254740993n, 0, 0],
			'sum 9,007,199,254,740,993 · avg 3,002,399,751,580,331 · count 3 · min 0 · max 9,007,199,254,740,993'],
		['thirds are exact to 4 decimals', [9007199254740992n, 0, 0],
			'sum 9,007,199,254,740,992 · avg 3002399751580330.6667 · count 3 · min 0 · max 9,007,199,254,740,992'],
		['a fraction of an exact average', [9007199254740993n, 1], 'sum 9,007,199,254,740,994 · avg 4,503,599,627,370,497 · count 2 · min 1 · max 9,007,199,254,740,993'],
		['an odd exact sum over two', [9007199254740993n, 2], 'sum 9,007,199,254,740,995 · avg 4503599627370497.5 · count 2 · min 2 · max 9,007,199,254,740,993'],
		['a negative exact average', [-9007199254740993n, 0, 0], 'sum -9,007,199,254,740,993 · avg -3,002,399,751,580,331 · count 3 · min -9,007,199,254,740,993 · max 0'],
		['negative thirds round halves upwards', [-9007199254740992n, 0, 0], 'sum -9,007,199,254,740,992 · avg -3002399751580330.6667 · count 3 · min -9,007,199,254,740,992 · max 0'],
		['a negative half rounds upwards', [-9007199254740993n, 0, 0, 0, 0, 0, 0, 0],
			'sum -9,007,199,254,740,993 · avg -1125899906842624.125 · count 8 · min -9,007,199,254,740,993 · max 0'],
		['big integers that cancel out', [2n ** 60n, -(2n ** 60n)], 'sum 0 · avg 0 · count 2 · min -1,152,921,504,606,846,976 · max 1,152,921,504,606,846,976'],
		['big integer with a fraction', [2n ** 60n, 0.5], 'sum 1,152,921,504,606,847,000 · avg 576,460,752,303,423,500 · count 2 · min 0.5 · max 1,152,921,504,606,846,976'],
	])('%s', (_name, values, expected) => {
		expect(formatSelectionStats(selectionStats(column(values), { r1: 0, c1: 0, r2: values.length - 1, c2: 0 }))).toBe(expected);
	});

	test('every cell of the rectangle counts, also past the rows', () => {
		expect(selectionStats(rows, { r1: 4, c1: 0, r2: 7, c2: 2 })).toEqual({ count: 12, allNumeric: false, sum: 0, avg: 0, min: 0, max: 0 });
		expect(formatSelectionStats(selectionStats([], { r1: 0, c1: 0, r2: 1499, c2: 0 }))).toBe('count 1,500');
	});

	test.each<[number | bigint | string, string]>([
		[1234567, '1,234,567'], [2.33333333, '2.3333'], [1234.56789, '1234.5679'], [-0, '0'], [1e21, '1,000,000,000,000,000,000,000'],
		[12345.99999, '12346'], [10n ** 20n, '100,000,000,000,000,000,000'], ['1.5', '1.5'],
	])('number %s', (value, expected) => {
		expect(formatStatNumber(value)).toBe(expected);
	});
});

describe('grid menu entries', () => {
	const result: QueryResult = { columns: ['id', 'name'], rows: [[1, "O'B"], [2, null]], duration_ms: 1, rows_affected: null, messages: [] };

	function run(selection: { text: string | null; column: number | null }, r = result, kind: 'mysql' | 'sqlserver' | null = null) {
		const copied: string[] = [];
		let inserts = 0;
		const entries = gridContextMenuEntries(r, selection, { copyText: t => copied.push(t), copyInserts: () => inserts++ }, kind);
		for (const entry of entries) {
			entry.action();
		}
		return { labels: entries.map(e => e.disabled ? `(${e.label})` : e.label), copied, inserts };
	}

	test('a selection of one column', () => {
		expect(run({ text: "O'B", column: 1 }, result, 'sqlserver')).toEqual({
			labels: ['Copy selection (TSV)', 'Copy as CSV', 'Copy as INSERTs…', 'Copy as IN-list (name)', 'Copy column headers'],
			copied: ["O'B", 'id,name\r\n1,O\'B\r\n2,', "('O''B', NULL)", 'id\tname'],
			inserts: 1,
		});
	});

	test('an empty selection text copies the whole result; several columns use the first', () => {
		expect(run({ text: '', column: null })).toMatchObject({
			labels: ['Copy all (TSV)', 'Copy as CSV', 'Copy as INSERTs…', 'Copy as IN-list (id)', 'Copy column headers'],
			copied: ["id\tname\n1\tO'B\n2\t", 'id,name\r\n1,O\'B\r\n2,', '(1, 2)', 'id\tname'],
		});
	});

	test('without rows the IN-list is disabled; a column past the names is numbered', () => {
		const empty: QueryResult = { ...result, rows: [] };
		expect(run({ text: null, column: 5 }, empty).labels).toEqual(
			['Copy all (TSV)', 'Copy as CSV', 'Copy as INSERTs…', '(Copy as IN-list (column 6))', 'Copy column headers']);
	});
});
