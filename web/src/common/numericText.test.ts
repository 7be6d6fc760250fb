import { describe, expect, test } from 'vitest';
import { cellClass } from './cells';
import { sortRows } from './rowSort';
import { compareDecimalText, isDecimalNumeral, isNumericTextColumn, numericTextColumns } from './numericText';
import type { CellValue } from './records';

describe('decimal numerals', () => {
	test.each<[string, boolean]>([
		['0', true], ['-0.50', true], ['1003.31', true], ['1E-7', true], ['-1.2E-7', true], ['123.4500', true],
		['007', false], ['00.5', false], ['.5', false], ['5.', false], ['+1', false], ['1,5', false], ['', false],
		[' 1', false], ['NaN', false], ['Infinity', false], ['0x1F', false], ['1e', false],
	])('%s is a numeral: %s', (text, expected) => {
		expect(isDecimalNumeral(text)).toBe(expected);
	});

	test.each<[string, string, number]>([
		['1.29', '10.39', -1],
		['101.34', '1003.31', -1],
		['1006.51', '101.34', 1],
		['2.00', '2', 0],
		['-0.5', '0', -1],
		['-0.5', '-0.25', -1],
		['0.00', '0', 0],
		['1E-7', '0.000001', -1],
		['1.2E-7', '0.00000012', 0],
		// Beyond a double's digits: these two differ only in the 20th digit.
		['12345678901234567890.1', '12345678901234567890.2', -1],
		['99999999999999999999999999999999999999', '100000000000000000000000000000000000000', -1],
	])('%s against %s', (a, b, sign) => {
		expect(Math.sign(compareDecimalText(a, b))).toBe(sign);
		expect(Math.sign(compareDecimalText(b, a))).toBe(-sign || 0);
	});
});

const column = (rows: CellValue[][], i = 0) => rows.map(r => r[i]);

describe('numeric-text columns', () => {
	const prices: CellValue[][] = [['1.29'], ['10.39'], [null], ['1003.31'], ['1006.51'], ['101.34'], ['-2.5'], ['1E-7']];

	test('sort by exact decimal value, nulls last both ways', () => {
		expect(column(sortRows(prices, 0, 'asc'))).toEqual(['-2.5', '1E-7', '1.29', '10.39', '101.34', '1003.31', '1006.51', null]);
		expect(column(sortRows(prices, 0, 'desc'))).toEqual(['1006.51', '1003.31', '101.34', '10.39', '1.29', '1E-7', '-2.5', null]);
	});

	test('numbers that a double cannot tell apart keep their order', () => {
		const rows: CellValue[][] = [['12345678901234567890.3'], ['12345678901234567890.1'], ['12345678901234567890.2']];
		expect(column(sortRows(rows, 0, 'asc'))).toEqual(['12345678901234567890.1', '12345678901234567890.2', '12345678901234567890.3']);
	});

	test('a zip-code column of "007"-style values stays text', () => {
		const zips: CellValue[][] = [['90210'], ['007'], ['10001'], ['02134']];
		expect(isNumericTextColumn(zips, 0)).toBe(false);
		expect(column(sortRows(zips, 0, 'asc'))).toEqual(['007', '02134', '10001', '90210']);
		expect(cellClass('007', numericTextColumns(zips, 1)[0])).toBe('');
	});

	test('alignment: numerals of a numeric-text column are numbers, nulls stay null', () => {
		const rows: CellValue[][] = [['1.50', 'a', 1], [null, '2', 2]];
		const flags = numericTextColumns(rows, 3);
		expect(flags).toEqual([true, false, false]);
		expect(rows.map(r => r.map((v, c) => cellClass(v, flags[c])))).toEqual([
			['cell-num', '', 'cell-num'],
			['cell-null', '', 'cell-num'],
		]);
	});

	test('a column of nulls only, or of JSON numbers, is no numeric-text column', () => {
		expect(isNumericTextColumn([[null], [undefined]], 0)).toBe(false);
		expect(isNumericTextColumn([[1], ['2']], 0)).toBe(false);
	});
});
