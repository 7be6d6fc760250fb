import { describe, expect, test } from 'vitest';
import type { CellValue, QueryResult } from './records';
import {
	canonicalJson, cellKey, defaultDiffSides, diffConnectionLabel, diffResults, diffStatusText, EMPTY_RESULT, rowKey,
	rowsOnlyIn, runDiff, schemaMismatchText,
} from './resultDiff';

function result(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 3, rows_affected: null, messages: [] };
}

describe('cell and row keys', () => {
	test.each<[string, CellValue, string]>([
		['null', null, 'null'],
		['missing', undefined, 'null'],
		['a number', 1.5, 'n:1.5'],
		['a big integer', 9007199254740993n, 'n:9007199254740993'],
		['a string', 'a"b', 's:"a\\"b"'],
		['a boolean', false, 'b:false'],
		['an object with a big integer', { b: [1, null], a: 12345678901234567890n }, 'j:{"a":12345678901234567890,"b":[1,null]}'],
	])('%s', (_name, cell, key) => {
		expect(cellKey(cell)).toBe(key);
	});

	test('the number 1 and the string "1" differ; members in another order do not', () => {
		expect(cellKey(1)).not.toBe(cellKey('1'));
		expect(cellKey({ a: 1, b: 2 })).toBe(cellKey({ b: 2, a: 1 }));
		expect(canonicalJson({ b: { d: 1, c: 2 }, a: 'x' })).toBe('{"a":"x","b":{"c":2,"d":1}}');
	});

	test('cell boundaries cannot be forged by a comma inside a string', () => {
		expect(rowKey(['a,1:x', 'b'])).not.toBe(rowKey(['a', '1:x,b']));
		expect(rowKey([1, 'x'])).toBe('3:n:1,5:s:"x"');
	});
});

describe('comparing results', () => {
	test('the same rows in another order are identical', () => {
		const report = diffResults(result(['id', 'n'], [[1, 'a'], [2, 'b']]), result(['id', 'n'], [[2, 'b'], [1, 'a']]));
		expect(report).toMatchObject({ identical: true, columnsMatch: true, rowsA: 2, rowsB: 2 });
	});

	test('a row twice in A and once in B is listed once under A', () => {
		expect(rowsOnlyIn([[1], [1], [2]], [[1], [2]])).toEqual([[1]]);
		const report = diffResults(result(['id'], [[1], [1]]), result(['id'], [[1]]));
		expect([report.onlyInA.rows, report.onlyInB.rows, report.identical]).toEqual([[[1]], [], false]);
	});

	test('equal names in another order match as columns, but rows compare by position', () => {
		const report = diffResults(result(['a', 'b'], [[1, 2]]), result(['b', 'a'], [[2, 1]]));
		expect(report.columnsMatch).toBe(true);
		expect(report.onlyInA).toEqual({ columns: ['a', 'b'], rows: [[1, 2]], duration_ms: 3, rows_affected: null });
		expect(report.onlyInB.rows).toEqual([[2, 1]]);
	});

	test('a run without a result set compares as no columns: a schema mismatch', () => {
		const report = diffResults(result(['x', 'y', 'x'], [[1, 2, 3]]), EMPTY_RESULT);
		expect([report.onlyInAColumns, report.onlyInBColumns, report.columnsMatch]).toEqual([['x', 'y', 'x'], [], false]);
		expect(schemaMismatchText(report)).toBe('Schema mismatch — columns only in A: x, y, x · columns only in B: —');
		const cased = diffResults(result(['Id'], []), result(['id'], []));
		expect(schemaMismatchText(cased)).toBe('Schema mismatch — columns only in A: Id · columns only in B: id');
	});

	test('both sides run at once; an SQL error and a rejection read as their plain text', async () => {
		const started: string[] = [];
		let release!: () => void;
		const gate = new Promise<void>(done => { release = done; });
		const executor = async (id: string) => {
			started.push(id);
			await gate;
			if (id === 'sql-error') {
				throw { text: 'relation "t" does not exist', results: [] };
			}
			if (id === 'rejected') {
				throw 'connection refused';
			}
			return id === 'none' ? [] : [result(['a'], [[1]]), result(['b'], [[2]])];
		};
		const running = runDiff(executor, 'sql-error', 'rejected', 'select');
		expect(started).toEqual(['sql-error', 'rejected']);
		release();
		const failed = await running;
		expect(failed).toEqual({
			sideA: { connId: 'sql-error', ok: false, error: 'relation "t" does not exist', result: null },
			sideB: { connId: 'rejected', ok: false, error: 'connection refused', result: null },
			report: null,
		});
		expect(diffStatusText(failed)).toBe('failed');
		const fine = await runDiff(executor, 'one', 'none', 'select');
		expect(fine.sideA.result?.columns).toEqual(['a']);
		expect(fine.sideB.result).toBe(EMPTY_RESULT);
		expect(diffStatusText(fine, 'en-US')).toBe('1 only in A · 0 only in B');
		expect(diffStatusText(await runDiff(executor, 'one', 'two', 'select'))).toBe('identical');
	});
});

describe('dialog texts', () => {
	test('labels and default sides', () => {
		expect(diffConnectionLabel({ name: 'Lite', username: '', host: '', database: '' })).toBe('Lite (@/)');
		expect(diffConnectionLabel({ name: 'PG', username: 'u', host: 'h', database: 'd' })).toBe('PG (u@h/d)');
		expect(defaultDiffSides(['a', 'b', 'c'], 'b')).toEqual(['b', 'a']);
		expect(defaultDiffSides(['a', 'b'], 'gone')).toEqual(['a', 'b']);
		expect(defaultDiffSides(['a'], 'a')).toEqual(['a', 'a']);
	});
});
