// The catalog queries that list a database's stored procedures and
// functions, one per kind of database, and the reading of their answer.

import type { CellValue, DbKind, QueryResult } from './records';

export interface Routine {
	schema: string;
	name: string;
	routineKind: 'function' | 'procedure';
}

/** The catalog query of a kind (at most 500 routines); SQLite has no stored routines. */
export const routineListSql: Record<DbKind, string | null> = {
	sqlserver: [
		'SELECT TOP 500 s.name AS routine_schema, o.name AS routine_name, o.type AS routine_kind',
		'FROM sys.objects o',
		'JOIN sys.schemas s ON s.schema_id = o.schema_id',
		"WHERE o.type IN ('FN','IF','TF','FS','FT','P','PC')",
		'ORDER BY s.name, o.name',
	].join('\n'),
	postgres: [
		'SELECT n.nspname AS routine_schema, p.proname AS routine_name,',
		"       CASE WHEN p.prokind = 'p' THEN 'procedure' ELSE 'function' END AS routine_kind",
		'FROM pg_proc p',
		'JOIN pg_namespace n ON n.oid = p.pronamespace',
		"WHERE n.nspname NOT IN ('pg_catalog','information_schema') AND p.prokind IN ('f','p')",
		'ORDER BY 1, 2 LIMIT 500',
	].join('\n'),
	mysql: [
		'SELECT ROUTINE_SCHEMA AS routine_schema, ROUTINE_NAME AS routine_name, ROUTINE_TYPE AS routine_kind',
		'FROM information_schema.ROUTINES',
		"WHERE ROUTINE_SCHEMA NOT IN ('mysql','information_schema','performance_schema','sys')",
		'ORDER BY 1, 2 LIMIT 500',
	].join('\n'),
	sqlite: null,
};

const FUNCTION_CODES = new Set(['FN', 'IF', 'TF', 'FS', 'FT', 'FUNCTION']);

function cellText(value: CellValue): string {
	return value === null || value === undefined ? '' : String(value);
}

/** SQL Server's function type codes and FUNCTION are functions; everything else is a procedure. */
export function routineKindOf(value: CellValue): 'function' | 'procedure' {
	return FUNCTION_CODES.has(cellText(value).trim().toUpperCase()) ? 'function' : 'procedure';
}

/** The routines of the first result set; empty when a column is missing. */
export function readRoutines(results: readonly QueryResult[]): Routine[] {
	const first = results[0];
	if (!first) {
		return [];
	}
	const columns = first.columns.map(c => c.toLowerCase());
	const [schema, name, kind] = ['routine_schema', 'routine_name', 'routine_kind'].map(c => columns.indexOf(c));
	if (schema < 0 || name < 0 || kind < 0) {
		return [];
	}
	return first.rows.map(row => ({ schema: cellText(row[schema]), name: cellText(row[name]), routineKind: routineKindOf(row[kind]) }));
}
