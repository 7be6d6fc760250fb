import { describe, expect, test } from 'vitest';
import type { CellValue, QueryResult } from './records';
import { readRoutines, routineKindOf, routineListSql } from './routineList';

const result = (columns: string[], rows: CellValue[][]): QueryResult =>
	({ columns, rows, duration_ms: 0, rows_affected: null, messages: [] });

describe('routine lists', () => {
	test('the catalog queries, line by line', () => {
		expect(routineListSql.postgres!.split('\n')[1]).toBe("       CASE WHEN p.prokind = 'p' THEN 'procedure' ELSE 'function' END AS routine_kind");
		expect(routineListSql.sqlserver!.split('\n')).toEqual([
			'SELECT TOP 500 s.name AS routine_schema, o.name AS routine_name, o.type AS routine_kind',
			'FROM sys.objects o',
			'JOIN sys.schemas s ON s.schema_id = o.schema_id',
			"WHERE o.type IN ('FN','IF','TF','FS','FT','P','PC')",
			'ORDER BY s.name, o.name',
		]);
		expect(routineListSql.mysql!.endsWith("'sys')\nORDER BY 1, 2 LIMIT 500")).toBe(true);
		expect(routineListSql.sqlite).toBeNull();
	});

	test.each<[CellValue, string]>([
		['P ', 'procedure'], ['PC', 'procedure'], ['IF', 'function'], ['fn', 'function'], [' TF', 'function'], ['FS', 'function'],
		['FT', 'function'], ['FUNCTION', 'function'], ['PROCEDURE', 'procedure'], ['procedure', 'procedure'], [null, 'procedure'],
	])('routineKindOf(%j) is %s', (value, expected) => {
		expect(routineKindOf(value)).toBe(expected);
	});

	test('rows by column name in any case; a missing column or no result set gives nothing', () => {
		expect(readRoutines([result(['ROUTINE_KIND', 'Routine_Schema', 'routine_name'], [['P ', 'dbo', 'usp_a'], ['FN', null, 42]])])).toEqual([
			{ schema: 'dbo', name: 'usp_a', routineKind: 'procedure' },
			{ schema: '', name: '42', routineKind: 'function' },
		]);
		expect(readRoutines([result(['routine_schema', 'routine_name'], [['dbo', 'x']])])).toEqual([]);
		expect(readRoutines([])).toEqual([]);
	});
});
