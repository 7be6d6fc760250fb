import { describe, expect, test } from 'vitest';
import type { CellValue, QueryResult } from './records';
import { CELL_TRUNCATION_NOTE, EXCEL_CELL_LIMIT, buildWorkbook, cutToExcelLimit, escapeExcelText, excelCellValue } from './excelWorkbook';

function result(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 1, rows_affected: null, messages: [] };
}

/** What a spreadsheet program shows for a stored text. */
function unescapeExcel(text: string): string {
	return text.replace(/_x([0-9A-Fa-f]{4})_/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16)));
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

describe('Excel cells', () => {
	test.each<[string, CellValue, null | number | boolean | string]>([
		['null', null, null],
		['missing', undefined, null],
		['number', 1.5, 1.5],
		['15-digit integer stays a number', 999_999_999_999_999, 999_999_999_999_999],
		['16-digit integer becomes text', 1_000_000_000_000_000, '1000000000000000'],
		['negative 16-digit integer', -9_007_199_254_740_991, '-9007199254740991'],
		['big integer', 12345678901234567890n, '12345678901234567890'],
		['small big integer still text', 5n, '5'],
		['large float keeps its number', 1.5e300, 1.5e300],
		['boolean', false, false],
		['decimal text', '10.50', '10.50'],
		['binary text', '0x0102FF', '0x0102FF'],
		['JSON', { a: [1, 'x'] }, '{"a":[1,"x"]}'],
		['control character', 'a\u0001b', 'a_x0001_b'],
	])('%s', (_name, value, expected) => {
		expect(excelCellValue(value)).toEqual(expected);
	});

	const room = EXCEL_CELL_LIMIT - CELL_TRUNCATION_NOTE.length;
	test.each<[string, number, string]>([
		// leading letters, then emoji; what stands before the note
		['a pair across the cut is dropped whole', room - 1, 'a'.repeat(room - 1)],
		['a pair that ends at the cut is kept', room - 2, `${'a'.repeat(room - 2)}😀`],
	])('%s', (_name, letters, before) => {
		const cut = cutToExcelLimit('a'.repeat(letters) + '😀'.repeat(100), CELL_TRUNCATION_NOTE);
		expect(cut).toBe(before + CELL_TRUNCATION_NOTE);
		expect(cut).not.toMatch(LONE_SURROGATE);
	});

	test('cut happens before escaping, so escapes never split', () => {
		const text = '\u0001'.repeat(EXCEL_CELL_LIMIT + 5);
		const value = excelCellValue(text) as string;
		expect(unescapeExcel(value)).toBe('\u0001'.repeat(EXCEL_CELL_LIMIT - CELL_TRUNCATION_NOTE.length) + CELL_TRUNCATION_NOTE);
		expect(escapeExcelText('_x12G4_ _X0041_ _x004')).toBe('_x12G4_ _X0041_ _x004');
	});

	test.each<[string, QueryResult, string]>([
		['more rows than a sheet holds', result(['a'], new Array(1_048_576).fill([1])),
			'The result has 1,048,576 rows; an Excel worksheet holds at most 1,048,575 rows below its header.'],
		['more columns than a sheet holds', result(Array.from({ length: 16_385 }, (_, i) => `c${i}`), []),
			'The result has 16,385 columns; an Excel worksheet holds at most 16,384.'],
	])('%s fails with the reason', async (_name, r, reason) => {
		await expect(buildWorkbook(r, '')).rejects.toThrow(reason);
	});
});
