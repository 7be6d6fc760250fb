// Where an object's definition text comes from, per database kind: a fixed
// list of catalog queries tried in order, each with the reading of its answer.
// SQL Server tables have no stored text, so theirs is scripted from five
// catalog result sets.

import { unquoteIdentifier } from './identifiers';
import type { CellValue, DbKind, QueryResult } from './records';
import { commentText } from './commentText';

export interface DefinitionLookup {
	sql: string;
	label: string;
	extract(results: readonly QueryResult[]): string | null;
}

const OVERLOAD_SEPARATOR = '\n-- --------\n';

/** Text in single quotes, every single quote doubled. */
export function quoteSqlString(text: string): string {
	return `'${text.replace(/'/g, "''")}'`;
}

/**
 * A PostgreSQL string literal that reads the same whatever the session's
 * standard_conforming_strings: an escape string, in which a backslash always
 * escapes, with every backslash and every single quote doubled.
 */
export function postgresStringLiteral(text: string): string {
	return `E'${text.replace(/\\/g, '\\\\').replace(/'/g, "''")}'`;
}

export function bracketName(text: string): string {
	return `[${text.replace(/\]/g, ']]')}]`;
}

function backtickName(text: string): string {
	return `\`${text.replace(/`/g, '``')}\``;
}

function cellText(value: CellValue): string {
	if (value === null || value === undefined) {
		return '';
	}
	return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function cellNumber(value: CellValue): number {
	const n = typeof value === 'bigint' ? Number(value) : Number(value);
	return typeof value !== 'boolean' && value !== null && value !== '' && Number.isFinite(n) ? n : 0;
}

function cellFlag(value: CellValue): boolean {
	return value === true || value === 1 || value === '1' || value === 'true';
}

/** The definition column's texts of every row joined, or null when there is none. */
export function definitionText(result: QueryResult | undefined, separator = '\n'): string | null {
	if (!result || result.rows.length === 0) {
		return null;
	}
	const named = result.columns.findIndex(c => /^create\s/i.test(c));
	const column = named >= 0 ? named : 0;
	const texts = result.rows
		.map(row => row[column])
		.filter(v => v !== null && v !== undefined)
		.map(v => cellText(v).trim())
		.filter(t => t !== '');
	return texts.length ? texts.join(separator) : null;
}

export function sqlServerTypeText(typeName: string, maxLength: number, precision: number, scale: number): string {
	const name = typeName.toLowerCase();
	switch (name) {
		case 'nvarchar':
		case 'nchar':
			return `${name}(${maxLength < 0 ? 'max' : maxLength / 2})`;
		case 'varchar':
		case 'char':
		case 'varbinary':
		case 'binary':
			return `${name}(${maxLength < 0 ? 'max' : maxLength})`;
		case 'decimal':
		case 'numeric':
			return `${name}(${precision},${scale})`;
		case 'datetime2':
		case 'datetimeoffset':
		case 'time':
			return `${name}(${scale})`;
		default:
			return name;
	}
}

/** Rows grouped by one column's text, groups in order of first appearance. */
function groupRows(rows: readonly CellValue[][], column: number): CellValue[][][] {
	const groups = new Map<string, CellValue[][]>();
	for (const row of rows) {
		const key = cellText(row[column]);
		const group = groups.get(key);
		if (group) {
			group.push(row);
		} else {
			groups.set(key, [row]);
		}
	}
	return [...groups.values()];
}

function orderedColumn(name: CellValue, descending: CellValue): string {
	return `${bracketName(cellText(name))} ${cellFlag(descending) ? 'DESC' : 'ASC'}`;
}

export function scriptSqlServerTable(schema: string, name: string, results: readonly QueryResult[]): string | null {
	const [columns, keys, indexes, foreignKeys, checks] = results;
	if (!columns || columns.rows.length === 0) {
		return null;
	}
	const table = `${bracketName(schema)}.${bracketName(name)}`;
	const lines: string[] = [];
	for (const r of columns.rows) {
		const column = bracketName(cellText(r[1]));
		if (cellFlag(r[10])) {
			lines.push(`${column} AS ${cellText(r[12])}${cellFlag(r[11]) ? ' PERSISTED' : ''}`);
			continue;
		}
		let line = `${column} ${sqlServerTypeText(cellText(r[2]), cellNumber(r[3]), cellNumber(r[4]), cellNumber(r[5]))}`;
		if (cellFlag(r[7])) {
			line += ` IDENTITY(${cellText(r[8]) || '1'},${cellText(r[9]) || '1'})`;
		}
		line += cellFlag(r[6]) ? ' NULL' : ' NOT NULL';
		const defaultDefinition = cellText(r[14]);
		if (defaultDefinition !== '') {
			const defaultName = cellText(r[13]);
			line += defaultName !== '' ? ` CONSTRAINT ${bracketName(defaultName)} DEFAULT ${defaultDefinition}` : ` DEFAULT ${defaultDefinition}`;
		}
		lines.push(line);
	}
	for (const group of groupRows(keys?.rows ?? [], 0)) {
		const kind = cellText(group[0][1]).trim() === 'PK' ? 'PRIMARY KEY' : 'UNIQUE';
		const cols = group.map(r => orderedColumn(r[4], r[5])).join(', ');
		lines.push(`CONSTRAINT ${bracketName(cellText(group[0][0]))} ${kind} ${cellText(group[0][2])} (${cols})`);
	}
	for (const r of checks?.rows ?? []) {
		lines.push(`CONSTRAINT ${bracketName(cellText(r[0]))} CHECK ${cellText(r[1])}`);
	}
	const statements = [`CREATE TABLE ${table} (\n    ${lines.join(',\n    ')}\n);`];
	for (const group of groupRows(indexes?.rows ?? [], 0)) {
		const first = group[0];
		const keyColumns = group.filter(r => !cellFlag(r[6]))
			.map((r, i) => ({ r, i }))
			.sort((a, b) => cellNumber(a.r[5]) - cellNumber(b.r[5]) || a.i - b.i)
			.map(({ r }) => orderedColumn(r[7], r[8]));
		const included = group.filter(r => cellFlag(r[6])).map(r => bracketName(cellText(r[7])));
		const filter = cellText(first[4]);
		statements.push(`CREATE ${cellFlag(first[2]) ? 'UNIQUE ' : ''}${cellText(first[1])} INDEX ${bracketName(cellText(first[0]))} ON ${table} (${keyColumns.join(', ')})`
			+ (included.length ? ` INCLUDE (${included.join(', ')})` : '')
			+ (cellFlag(first[3]) && filter !== '' ? ` WHERE ${filter}` : '')
			+ ';');
	}
	for (const group of groupRows(foreignKeys?.rows ?? [], 0)) {
		const first = group[0];
		const actions = ([['DELETE', cellText(first[6])], ['UPDATE', cellText(first[7])]] as const)
			.filter(([, action]) => action !== '' && action !== 'NO_ACTION')
			.map(([on, action]) => ` ON ${on} ${action.replace(/_/g, ' ')}`)
			.join('');
		statements.push(`ALTER TABLE ${table} ADD CONSTRAINT ${bracketName(cellText(first[0]))} FOREIGN KEY (${group.map(r => bracketName(cellText(r[1]))).join(', ')})`
			+ ` REFERENCES ${bracketName(cellText(first[2]))}.${bracketName(cellText(first[3]))} (${group.map(r => bracketName(cellText(r[4]))).join(', ')})${actions};`);
	}
	return statements.join('\nGO\n');
}

/** The five catalog queries of a SQL Server table's script, {R} being the object reference. */
function sqlServerTableQueries(ref: string): string[] {
	return [
		`SELECT c.column_id, c.name, t.name AS type_name, c.max_length, c.precision, c.scale, c.is_nullable, c.is_identity, CAST(ic.seed_value AS NVARCHAR(128)) AS seed_value, CAST(ic.increment_value AS NVARCHAR(128)) AS increment_value, c.is_computed, cc.is_persisted, cc.definition AS computed_definition, dc.name AS default_name, dc.definition AS default_definition FROM sys.columns c JOIN sys.types t ON t.user_type_id = c.user_type_id LEFT JOIN sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = c.column_id LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE c.object_id = ${ref} ORDER BY c.column_id`,
		`SELECT kc.name AS constraint_name, kc.type AS kc_type, i.type_desc AS index_type, ic.key_ordinal, c.name AS column_name, ic.is_descending_key FROM sys.key_constraints kc JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = kc.unique_index_id JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id AND ic.key_ordinal > 0 JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE kc.parent_object_id = ${ref} ORDER BY kc.name, ic.key_ordinal`,
		`SELECT i.name AS index_name, i.type_desc, i.is_unique, i.has_filter, i.filter_definition, ic.key_ordinal, ic.is_included_column, c.name AS column_name, ic.is_descending_key FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = ${ref} AND i.type IN (1, 2) AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 ORDER BY i.name, ic.key_ordinal`,
		`SELECT fk.name AS fk_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS parent_column, SCHEMA_NAME(ro.schema_id) AS ref_schema, ro.name AS ref_table, COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_column, fkc.constraint_column_id AS ordinal, fk.delete_referential_action_desc, fk.update_referential_action_desc FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.objects ro ON ro.object_id = fk.referenced_object_id WHERE fk.parent_object_id = ${ref} ORDER BY fk.name, fkc.constraint_column_id`,
		`SELECT name, definition FROM sys.check_constraints WHERE parent_object_id = ${ref} ORDER BY name`,
	];
}

/** SQL Server's object reference: the bracketed two-part name as an N'' literal, so "." or "]" in a name cannot name another object. */
function sqlServerObjectRef(schema: string, name: string): string {
	return `OBJECT_ID(N${quoteSqlString(`${bracketName(schema)}.${bracketName(name)}`)})`;
}

/** A name part as the catalog stores it: without its quotes, a doubled closing quote inside standing for one. */
export function catalogName(part: string, kind: DbKind): string {
	const text = part.trim();
	const bare = unquoteIdentifier(text, kind);
	if (bare === text) {
		return bare;
	}
	const close = text[text.length - 1];
	return bare.split(close + close).join(close);
}

function lastTwo(parts: readonly string[]): [string | null, string] {
	return parts.length >= 2 ? [parts[parts.length - 2], parts[parts.length - 1]] : [null, parts[0] ?? ''];
}

export function definitionLookups(kind: DbKind, nameParts: readonly string[]): DefinitionLookup[] {
	const parts = nameParts.map(p => catalogName(p, kind));
	const first = (results: readonly QueryResult[]) => definitionText(results[0]);
	switch (kind) {
		case 'sqlserver': {
			const [given, name] = lastTwo(parts);
			const schema = given ?? 'dbo';
			const ref = sqlServerObjectRef(schema, name);
			return [
				{ label: 'routine', sql: `SELECT OBJECT_DEFINITION(${ref}) AS definition`, extract: first },
				{ label: 'table', sql: `${sqlServerTableQueries(ref).join(';\n')};`, extract: results => scriptSqlServerTable(schema, name, results) },
			];
		}
		case 'postgres': {
			const [schema, name] = lastTwo(parts);
			const quoted = postgresStringLiteral(name);
			const filter = (column: string) => (schema === null ? '' : ` AND ${column} = ${postgresStringLiteral(schema)}`);
			return [
				{
					label: 'function',
					sql: `SELECT pg_get_functiondef(p.oid) AS definition FROM pg_proc p${schema === null ? '' : ' JOIN pg_namespace n ON n.oid = p.pronamespace'} WHERE p.proname = ${quoted}${filter('n.nspname')}`,
					extract: results => definitionText(results[0], OVERLOAD_SEPARATOR),
				},
				{
					label: 'view',
					sql: `SELECT pg_get_viewdef(c.oid, true) AS definition FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = ${quoted} AND c.relkind IN ('v','m')${filter('n.nspname')}`,
					extract: first,
				},
				{
					label: 'table',
					sql: `SELECT column_name, data_type FROM information_schema.columns WHERE table_name = ${quoted}${filter('table_schema')} ORDER BY ordinal_position`,
					extract: results => {
						const rows = results[0]?.rows ?? [];
						return rows.length ? [`-- Columns of ${commentText(name)}:`, ...rows.map(r => `--   ${commentText(cellText(r[0]))} ${commentText(cellText(r[1]))}`)].join('\n') : null;
					},
				},
			];
		}
		case 'mysql': {
			// A database written before the name is kept: `db`.`t` is that database's table.
			const [database, last] = lastTwo(parts);
			const name = database === null ? backtickName(last) : `${backtickName(database)}.${backtickName(last)}`;
			return ['TABLE', 'VIEW', 'FUNCTION', 'PROCEDURE'].map(keyword => ({
				label: keyword.toLowerCase(), sql: `SHOW CREATE ${keyword} ${name}`, extract: first,
			}));
		}
		case 'sqlite': {
			const name = quoteSqlString(parts[parts.length - 1] ?? '');
			return [{
				label: 'object',
				sql: `SELECT sql AS definition FROM sqlite_master WHERE name = ${name} AND sql IS NOT NULL`,
				extract: results => definitionText(results[0], OVERLOAD_SEPARATOR),
			}];
		}
	}
}

/** The tab's text: a header line naming the object and its kind, the definition, a final line feed. */
export function definitionTabText(displayName: string, label: string, text: string): string {
	return `-- Definition of ${commentText(displayName)} (${label})\n\n${text}\n`;
}
