// The Excel workbook read back by an independent reader (openpyxl), which
// undoes only the escaped underscore of `_xHHHH_` escapes; the shared strings
// are also read as stored, so that undoing every escape shows what a
// spreadsheet shows.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import type { CellValue, QueryResult } from '../../web/src/common/records';
import { CELL_TRUNCATION_NOTE, EXCEL_CELL_LIMIT, buildWorkbook } from '../../web/src/common/excelWorkbook';
import { readWorkbook, unescapeExcel, type WorkbookDump } from './openpyxl';

function result(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 1, rows_affected: null, messages: [] };
}

const folder = mkdtempSync(join(tmpdir(), 'ostrafel-xlsx-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
let files = 0;

async function readBack(r: QueryResult, sql: string): Promise<WorkbookDump> {
	const path = join(folder, `w${files++}.xlsx`);
	writeFileSync(path, await buildWorkbook(r, sql));
	const dump = readWorkbook(path);
	expect(dump.intact).toBe(true);
	return dump;
}

describe('Excel workbook as openpyxl reads it', () => {
	test('cell kinds, bold header, widths and the query sheet, as openpyxl reads them', async () => {
		const dump = await readBack(result(['id', 'a_rather_long_column_name_that_goes_past_fifty_chars', 'flag', 'amount', 'note'], [
			[1, 'x', true, '10.50', null],
			[9007199254740993n, 'y', false, '2024-05-01', '0x0102'],
			[123456789012345, 'z', null, 1.5, { k: [1, 2] }],
			[1234567890123456, undefined],
			[-1e15, 'w'],
		]), 'SELECT *\nFROM t');
		expect(dump.names).toEqual(['Results', 'Query']);
		expect(dump.results.cells.map(row => row.map(c => [c.t, c.v]))).toEqual([
			[['s', 'id'], ['s', 'a_rather_long_column_name_that_goes_past_fifty_chars'], ['s', 'flag'], ['s', 'amount'], ['s', 'note']],
			[['n', 1], ['s', 'x'], ['b', true], ['s', '10.50'], ['n', null]],
			[['s', '9007199254740993'], ['s', 'y'], ['b', false], ['s', '2024-05-01'], ['s', '0x0102']],
			[['n', 123456789012345], ['s', 'z'], ['n', null], ['n', 1.5], ['s', '{"k":[1,2]}']],
			[['s', '1234567890123456'], ['n', null], ['n', null], ['n', null], ['n', null]],
			[['s', '-1000000000000000'], ['s', 'w'], ['n', null], ['n', null], ['n', null]],
		]);
		expect(dump.results.bold).toEqual([true, true, true, true, true]);
		expect([dump.results.widths.A, dump.results.widths.B, dump.results.widths.C]).toEqual([12, 50, 12]);
		expect(dump.query.cells).toEqual([[{ t: 's', v: 'SELECT *\nFROM t' }]]);
		expect(dump.query.widths.A).toBe(120);
		expect(dump.a1).toEqual({ wrap: true, vertical: 'top' });
	});

	test('characters XML cannot hold and a literal escape survive as escapes', async () => {
		const texts = ['bell\u0007 and nul\u0000', 'CR\r\nLF', 'literal _x0041_ here', 'tab\tok', 'lone \ud800 high', 'pair 😀 fine', 'end \uffff'];
		const dump = await readBack(result(['t_x0042_'], texts.map(t => [t])), 'q\u0001');
		expect(dump.results.cells.slice(1).map(row => row[0].v)).toEqual([
			'bell_x0007_ and nul_x0000_', 'CR_x000D_\nLF', 'literal _x0041_ here', 'tab\tok', 'lone _xD800_ high', 'pair 😀 fine', 'end _xFFFF_',
		]);
		expect(dump.raw).toContain('literal _x005F_x0041_ here');
		expect(dump.raw.map(unescapeExcel)).toEqual(expect.arrayContaining(['t_x0042_', ...texts]));
		expect(dump.query.cells[0][0].v).toBe('q_x0001_');
	});

	test('the cell limit: query and result cells are cut with their notes', async () => {
		const long = 'a'.repeat(40_000);
		const exact = 'b'.repeat(EXCEL_CELL_LIMIT);
		const dump = await readBack(result(['long', 'exact'], [[long, exact]]), long);
		const a1 = dump.query.cells[0][0].v as string;
		expect(a1.length).toBe(32_767);
		expect(a1.endsWith('a\n-- [Query truncated: Excel cells hold at most 32,767 characters.]')).toBe(true);
		expect(a1.slice(0, 32_701)).toBe('a'.repeat(32_701));
		const [cut, whole] = dump.results.cells[1].map(c => c.v as string);
		expect(cut).toBe('a'.repeat(EXCEL_CELL_LIMIT - CELL_TRUNCATION_NOTE.length) + CELL_TRUNCATION_NOTE);
		expect(whole).toBe(exact);
		expect((await readBack(result(['q'], []), exact)).query.cells[0][0].v).toBe(exact);
	});

	test.each<[string, QueryResult, { t: string; v: unknown }[][]]>([
		['no columns', result([], [[], []]), []],
		['a row of nulls between rows', result(['a', 'b'], [[1, 'x'], [null, null], [true, null]]), [
			[{ t: 's', v: 'a' }, { t: 's', v: 'b' }],
			[{ t: 'n', v: 1 }, { t: 's', v: 'x' }],
			[{ t: 'n', v: null }, { t: 'n', v: null }],
			[{ t: 'b', v: true }, { t: 'n', v: null }],
		]],
	])('%s', async (_name, r, cells) => {
		const dump = await readBack(r, '');
		expect(dump.names).toEqual(['Results', 'Query']);
		expect(dump.results.cells).toEqual(cells);
	});
});
