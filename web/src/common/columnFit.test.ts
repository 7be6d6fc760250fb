import { describe, expect, test } from 'vitest';
import { displayText } from './cells';
import { FIT_CANDIDATES, integerTextLength, textColumns, widestTexts, WidestTextsScan } from './columnFit';
import type { CellValue } from './records';

// What the candidates must be, written out plainly: texts of the column, as many as there
// are up to FIT_CANDIDATES, taking as many cells as the widest texts of the column do.
function expectWidest(found: string[], rows: CellValue[][], column: number, count = rows.length): void {
	const texts = rows.slice(0, count).map(row => displayText(row[column]));
	const widest = texts.map(textColumns).sort((a, b) => b - a).slice(0, FIT_CANDIDATES).reverse();
	expect(found.map(textColumns)).toEqual(widest);
	for (const text of found) {
		expect(texts).toContain(text);
	}
}

describe('widestTexts', () => {
	test.each<[string, CellValue[]]>([
		['integers by their digits, signs included', [0, -0, 7, -7, 99, 100, -100, 123456, 2 ** 53, -(2 ** 53), 1e20, 99999999999999999999, 1e21, -1e21, 4]],
		['floats and exponents', [0.1, 0.30000000000000004, -1.5, 1e-7, 1.2345678901234567e-7, 5e-324, 1.7976931348623157e308, 123.456, 2.5]],
		['texts, wide characters counting twice', ['abc', '漢字', '漢字漢', 'abcdef', 'abcdefg', '', 'x', 'ab', '名前名前', 'e\u0301', 'zz']],
		['every kind of cell', [null, undefined, true, false, 12345678901234567890n, -5n, { a: [1, 'x'] }, [true, null], 'NULL', 42, 3.25]],
		['many ties', ['aa', 'bb', 'cc', 'dd', 'ee', 'ff', 'gg', 'hh', 'ii', 'jj', 'kk', 'a', 'b']],
		['minus zero among one-digit integers', [1, 2, 3, 4, 5, 6, 7, 8, 9, -0, 0]],
		['the same few floats again and again, as prices are', Array.from({ length: 200 }, (_, i) => [0.5, 12.25, -3.125, 1e-7, 1234.5][i % 5])],
		['floats that share a slot of the table of numbers last seen', Array.from({ length: 3000 }, (_, i) => (i % 2 ? i + 0.5 : 1 / (i + 3)))],
	])('%s', (_name, values) => {
		const rows = values.map((value, i) => [value, values[values.length - 1 - i]]);
		const found = widestTexts(rows, 2);
		expectWidest(found[0], rows, 0);
		expectWidest(found[1], rows, 1);
	});

	test('only the first `count` rows count; a cell missing at the end of a row is null', () => {
		const rows: CellValue[][] = [[1], [22, 'x'], [333, 'yy'], [4444444, 'the longest text of all']];
		expect(widestTexts(rows, 2, 3)).toEqual([['1', '22', '333'], ['x', 'yy', 'NULL']]);
	});

	test('a long column: as plainly worked out', () => {
		const rows = Array.from({ length: 5000 }, (_, i) => [i * 37 % 1009 - 500, `name ${i % 977}`, i % 13 === 0 ? null : (i % 1000) / 8]);
		const found = widestTexts(rows, 3);
		for (const column of [0, 1, 2]) {
			expectWidest(found[column], rows, column);
		}
	});
});

describe('WidestTextsScan', () => {
	// Wide texts late in the rows, ties, and cells missing at the ends of rows, so that a
	// candidate list carried wrongly from one range to the next shows.
	const rows: CellValue[][] = Array.from({ length: 3000 }, (_, i) => i % 7 === 0 ? [i * 37 % 1009 - 500]
		: [i * 37 % 1009 - 500, i > 2500 && i % 11 === 0 ? '漢字'.repeat(i % 5) : `name ${i % 977}`, i % 13 === 0 ? null : (i % 1000) / 8]);
	test.each([[1], [2], [7], [64], [1000], [2999], [3000]])('rows taken %i at a time: the candidates of all of them at once', size => {
		for (const count of [3000, 2345, 1]) {
			const scan = new WidestTextsScan(3);
			for (let at = 0; at < count; at += size) {
				scan.scan(rows, at, Math.min(count, at + size));
			}
			expect(scan.texts()).toEqual(widestTexts(rows, 3, count));
		}
	});
});

test('integerTextLength is the length of the integer\'s shown text', () => {
	for (const n of [0, -0, 1, -1, 9, 10, -10, 999, 1000, 2 ** 31, -(2 ** 53), 1e15, 1e20 - 65536, 1e20, 99999999999999999999]) {
		expect([n, integerTextLength(n)]).toEqual([n, displayText(n).length]);
	}
});
