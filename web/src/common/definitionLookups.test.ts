import { describe, expect, test } from 'vitest';
import {
	definitionLookups, definitionTabText, definitionText, scriptSqlServerTable, sqlServerTypeText,
} from './definitionLookups';
import type { CellValue, QueryResult } from './records';

function set(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 0, rows_affected: null, messages: [] };
}

const COLUMNS = ['column_id', 'name', 'type_name', 'max_length', 'precision', 'scale', 'is_nullable', 'is_identity', 'seed_value',
	'increment_value', 'is_computed', 'is_persisted', 'computed_definition', 'default_name', 'default_definition'];

const orders: QueryResult[] = [
	set(COLUMNS, [
		[1, 'id', 'int', 4, 10, 0, false, true, '1', '1', false, null, null, null, null],
		[2, 'customer_id', 'int', 4, 10, 0, 0, 0, null, null, 0, null, null, null, null],
		[3, 'total', 'decimal', 9, 10, 2, 'false', false, null, null, false, null, null, 'DF_Orders_total', '((0))'],
		[4, 'double_total', 'decimal', 13, 21, 2, true, false, null, null, true, true, '([total]*(2))', null, null],
	]),
	set(['constraint_name', 'kc_type', 'index_type', 'key_ordinal', 'column_name', 'is_descending_key'], [['PK_Orders', 'PK', 'CLUSTERED', 1, 'id', false]]),
	set(['index_name', 'type_desc', 'is_unique', 'has_filter', 'filter_definition', 'key_ordinal', 'is_included_column', 'column_name', 'is_descending_key'], [
		['IX_Orders_customer', 'NONCLUSTERED', false, false, null, 0, true, 'total', false],
		['IX_Orders_customer', 'NONCLUSTERED', false, false, null, 1, false, 'customer_id', false],
	]),
	set(['fk_name', 'parent_column', 'ref_schema', 'ref_table', 'ref_column', 'ordinal', 'delete_action', 'update_action'], [
		['FK_Orders_Customers', 'customer_id', 'dbo', 'Customers', 'id', 1, 'CASCADE', 'NO_ACTION'],
	]),
	set(['name', 'definition'], [['CK_Orders_total', '([total]>=(0))']]),
];

describe('the SQL Server table script', () => {
	test('a table with identity, computed column, default, keys, check, index and foreign key', () => {
		const script = scriptSqlServerTable('dbo', 'Orders', orders)!;
		expect(definitionTabText('dbo.Orders', 'table', script).split('\n')).toEqual([
			'-- Definition of dbo.Orders (table)',
			'',
			'CREATE TABLE [dbo].[Orders] (',
			'    [id] int IDENTITY(1,1) NOT NULL,',
			'    [customer_id] int NOT NULL,',
			'    [total] decimal(10,2) NOT NULL CONSTRAINT [DF_Orders_total] DEFAULT ((0)),',
			'    [double_total] AS ([total]*(2)) PERSISTED,',
			'    CONSTRAINT [PK_Orders] PRIMARY KEY CLUSTERED ([id] ASC),',
			'    CONSTRAINT [CK_Orders_total] CHECK ([total]>=(0))',
			');',
			'GO',
			'CREATE NONCLUSTERED INDEX [IX_Orders_customer] ON [dbo].[Orders] ([customer_id] ASC) INCLUDE ([total]);',
			'GO',
			'ALTER TABLE [dbo].[Orders] ADD CONSTRAINT [FK_Orders_Customers] FOREIGN KEY ([customer_id]) REFERENCES [dbo].[Customers] ([id]) ON DELETE CASCADE;',
			'',
		]);
	});

	test('a table alone has no GO; unique keys, filters, descending keys, names holding "]"', () => {
		const script = scriptSqlServerTable('s]x', 'T', [
			set(COLUMNS, [[1, 'n', 'nvarchar', -1, 0, 0, 1, 0, null, null, 0, null, null, null, '(N\'\')'], [2, 'k', 'int', 4, 10, 0, 0, 1, '1000', '10', 0, null, null, null, null]]),
			set([], [['UQ_a', 'UQ', 'NONCLUSTERED', 1, 'k', true], ['UQ_a', 'UQ', 'NONCLUSTERED', 2, 'n', 0]]),
			set([], []), set([], []), set([], []),
		]);
		expect(script).toBe('CREATE TABLE [s]]x].[T] (\n    [n] nvarchar(max) NULL DEFAULT (N\'\'),\n    [k] int IDENTITY(1000,10) NOT NULL,\n    CONSTRAINT [UQ_a] UNIQUE NONCLUSTERED ([k] DESC, [n] ASC)\n);');
		const filtered = scriptSqlServerTable('dbo', 'T', [
			set(COLUMNS, [[1, 'a', 'int', 4, 10, 0, 1, 0, null, null, 0, null, null, null, null]]), set([], []),
			set([], [['IX', 'NONCLUSTERED', 1, 1, '([a]>(0))', 1, 0, 'a', 1]]),
			set([], [['FK', 'a', 'dbo', 'U', 'id', 1, 'SET_NULL', 'SET_DEFAULT']]), set([], []),
		])!;
		expect(filtered.split('\nGO\n').slice(1)).toEqual([
			'CREATE UNIQUE NONCLUSTERED INDEX [IX] ON [dbo].[T] ([a] DESC) WHERE ([a]>(0));',
			'ALTER TABLE [dbo].[T] ADD CONSTRAINT [FK] FOREIGN KEY ([a]) REFERENCES [dbo].[U] ([id]) ON DELETE SET NULL ON UPDATE SET DEFAULT;',
		]);
	});

	test('no columns: no table', () => {
		expect(scriptSqlServerTable('dbo', 'v', [set(COLUMNS, [])])).toBeNull();
		expect(scriptSqlServerTable('dbo', 'v', [])).toBeNull();
	});

	test.each([
		['nvarchar', -1, 0, 0, 'nvarchar(max)'], ['NVARCHAR', 100, 0, 0, 'nvarchar(50)'], ['varbinary', 16, 0, 0, 'varbinary(16)'],
		['char', -1, 0, 0, 'char(max)'], ['datetime2', 8, 27, 3, 'datetime2(3)'], ['numeric', 9, 18, 4, 'numeric(18,4)'], ['int', 4, 10, 0, 'int'],
	])('type %s %s %s %s reads %s', (name, length, precision, scale, text) => {
		expect(sqlServerTypeText(name, length, precision, scale)).toBe(text);
	});
});

describe('lookups per kind', () => {
	test.each([
		[['Orders'], "OBJECT_ID(N'[dbo].[Orders]')"],
		[['sales', 'Orders'], "OBJECT_ID(N'[sales].[Orders]')"],
		[['Shop', 'sales', 'Orders'], "OBJECT_ID(N'[sales].[Orders]')"],
		[['[dbo]', '[O\'Brien]'], "OBJECT_ID(N'[dbo].[O''Brien]')"],
		[['dbo', '[a.b]]c]'], "OBJECT_ID(N'[dbo].[a.b]]c]')"],
	])('SQL Server %j is %s', (parts, ref) => {
		const [routine, table] = definitionLookups('sqlserver', parts);
		expect([routine.label, routine.sql]).toEqual(['routine', `SELECT OBJECT_DEFINITION(${ref}) AS definition`]);
		expect(table.label).toBe('table');
		expect(table.sql.split(';\n')).toHaveLength(5);
		expect(table.sql.endsWith(`WHERE parent_object_id = ${ref} ORDER BY name;`)).toBe(true);
	});

	test('PostgreSQL with and without a schema', () => {
		expect(definitionLookups('postgres', ['it\'s']).map(l => [l.label, l.sql])).toEqual([
			['function', "SELECT pg_get_functiondef(p.oid) AS definition FROM pg_proc p WHERE p.proname = E'it''s'"],
			['view', "SELECT pg_get_viewdef(c.oid, true) AS definition FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = E'it''s' AND c.relkind IN ('v','m')"],
			['table', "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = E'it''s' ORDER BY ordinal_position"],
		]);
		const [fn, , table] = definitionLookups('postgres', ['db', 'public', '"T"']);
		expect(fn.sql).toBe("SELECT pg_get_functiondef(p.oid) AS definition FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE p.proname = E'T' AND n.nspname = E'public'");
		expect(table.extract([set(['column_name', 'data_type'], [['id', 'integer'], ['name', 'text']])])).toBe('-- Columns of T:\n--   id integer\n--   name text');
		expect(table.extract([set(['column_name', 'data_type'], [])])).toBeNull();
		expect(fn.extract([set(['definition'], [['f(int)'], [null], ['  '], ['f(text)']])])).toBe('f(int)\n-- --------\nf(text)');
	});

	test('MySQL keeps the database written before the name; SQLite uses the last part only', () => {
		expect(definitionLookups('mysql', ['db', 'we`ird']).map(l => [l.label, l.sql])).toEqual([
			['table', 'SHOW CREATE TABLE `db`.`we``ird`'], ['view', 'SHOW CREATE VIEW `db`.`we``ird`'],
			['function', 'SHOW CREATE FUNCTION `db`.`we``ird`'], ['procedure', 'SHOW CREATE PROCEDURE `db`.`we``ird`'],
		]);
		expect(definitionLookups('mysql', ['`t`'])[0].sql).toBe('SHOW CREATE TABLE `t`');
		expect(definitionLookups('mysql', ['x', '`o``db`', 't'])[0].sql).toBe('SHOW CREATE TABLE `o``db`.`t`');
		expect(definitionLookups('sqlite', ['main', 'trg']).map(l => [l.label, l.sql])).toEqual([
			['object', "SELECT sql AS definition FROM sqlite_master WHERE name = 'trg' AND sql IS NOT NULL"],
		]);
	});

	// A name holding a backslash before a quote must not end the literal when
	// the session reads backslashes as escapes: every backslash is doubled in an E'' text.
	test.each([
		['x\\\' OR lo_create(424242) > 0 --', "E'x\\\\'' OR lo_create(424242) > 0 --'"],
		['end\\', "E'end\\\\'"],
		['"q"', `E'"q"'`],
	])('PostgreSQL reads the name %s as the literal %s', (name, literal) => {
		for (const lookup of definitionLookups('postgres', [`"${name.replace(/"/g, '""')}"`])) {
			expect(lookup.sql).toContain(` = ${literal}`);
		}
	});

	test('the definition column is the first named "create …", else the first', () => {
		expect(definitionText(set(['View', 'Create View', 'character_set_client'], [['v', ' CREATE VIEW v AS SELECT 1 ', 'utf8']]))).toBe('CREATE VIEW v AS SELECT 1');
		expect(definitionText(set(['definition'], [[null]]))).toBeNull();
		expect(definitionText(undefined)).toBeNull();
	});
});
