import { language as sqlBase } from 'monaco-editor/esm/vs/basic-languages/sql/sql.js';
import { describe, expect, test } from 'vitest';
import {
	buildStatementScope, findColumnReferences, findMultilineCallNames, identifierAtColumn, maskCommentsAndStrings,
	scanIdentifiers, splitQualifiedName, unquoteIdentifier,
} from './identifiers';
import { reservedWordsForKind, type MonarchDefinition } from './monarch';
import type { DbKind, SchemaTable } from './records';

const reserved = reservedWordsForKind('sqlserver', sqlBase as unknown as MonarchDefinition);

const schema: SchemaTable[] = [
	{ schema: 'dbo', name: 'Orders', columns: [{ name: 'id', data_type: 'int', nullable: false }, { name: 'total', data_type: 'money', nullable: true }] },
	{ schema: 'dbo', name: 'items', columns: [{ name: 'price', data_type: 'money', nullable: true }, { name: 'p', data_type: 'int', nullable: true }] },
	{ schema: 'dbo', name: 'invoices', columns: [{ name: 'amount', data_type: 'money', nullable: true }] },
	{ schema: 'sales', name: 't', columns: [{ name: 'x', data_type: 'int', nullable: true }] },
];

/** The marked texts of a statement: columns, then multi-line call names. */
function marks(statement: string, kind: DbKind = 'sqlserver'): { columns: string[]; calls: string[] } {
	const scope = buildStatementScope(statement, schema, kind, reserved);
	const text = (spans: { start: number; end: number }[]) => spans.map(s => statement.slice(s.start, s.end));
	return {
		columns: text(findColumnReferences(statement, scope, kind, reserved)),
		calls: text(findMultilineCallNames(statement, scope, kind, reserved)),
	};
}

describe('scanning identifiers', () => {
	test.each<[string, string, string[]]>([
		['dotted names with every quote form', 'SELECT [a b].[c], "x y".z, `q`.r FROM t', ['SELECT', '[a b].[c]', '"x y".z', '`q`.r', 'FROM', 't']],
		['variables, temp tables and dollars', 'SELECT @@ROWCOUNT, @v, #tmp, $x FROM ##g', ['SELECT', '@@ROWCOUNT', '@v', '#tmp', '$x', 'FROM', '##g']],
		['blanks around a dot end the name', 'a . b', ['a', 'b']],
		['identifiers inside strings are found too', "'it is'", ['it', 'is']],
	])('%s', (_name, text, expected) => {
		expect(scanIdentifiers(text).map(s => s.text)).toEqual(expected);
	});

	test.each<[string, number, { name: string; startColumn: number; endColumn: number } | null]>([
		['SELECT dbo.Orders.id', 18, { name: 'dbo.Orders.id', startColumn: 8, endColumn: 21 }],
		['SELECT dbo.Orders.id', 8, { name: 'dbo.Orders.id', startColumn: 8, endColumn: 21 }],
		['SELECT dbo.Orders.id', 21, { name: 'dbo.Orders.id', startColumn: 8, endColumn: 21 }],
		['SELECT dbo.Orders.id', 99, { name: 'dbo.Orders.id', startColumn: 8, endColumn: 21 }],
		['SELECT a', 0, { name: 'SELECT', startColumn: 1, endColumn: 7 }],
		['SELECT  a', 8, null],
		['-- see [my table]', 12, { name: '[my table]', startColumn: 8, endColumn: 18 }],
	])('identifierAtColumn(%j, %i)', (line, column, expected) => {
		expect(identifierAtColumn(line, column)).toEqual(expected);
	});

	test.each<[string, string[]]>([
		['[dbo].[my.table]', ['[dbo]', '[my.table]']],
		['"a.b".c', ['"a.b"', 'c']],
		['`x.y`.z', ['`x.y`', 'z']],
		['a..b', ['a', 'b']],
		[' a . b ', ['a', 'b']],
		['[a]]b].c', ['[a]]b]', 'c']],
		['', []],
	])('splitQualifiedName(%j)', (name, expected) => {
		expect(splitQualifiedName(name)).toEqual(expected);
	});

	test.each<[string, DbKind | null, string]>([
		['[dbo]', 'sqlserver', 'dbo'],
		['[my.table]', 'sqlserver', 'my.table'],
		['"Mixed Case"', 'postgres', 'Mixed Case'],
		['"say ""hi"""', 'postgres', 'say ""hi""'],
		['`t`', 'mysql', 't'],
		['`t`', 'sqlite', 't'],
		['`t`', 'postgres', '`t`'],
		['`t`', 'sqlserver', '`t`'],
		['  plain  ', null, 'plain'],
		['"', 'postgres', '"'],
		['[]', 'sqlserver', ''],
	])('unquoteIdentifier(%j, %s)', (part, kind, expected) => {
		expect(unquoteIdentifier(part, kind)).toEqual(expected);
	});

	test.each<[string, DbKind | null, string, string]>([
		['line comment up to the line feed', null, 'a -- b\nc', 'a     \nc'],
		['block comment, first close ends it where comments do not nest', 'sqlite', 'a /* /* x */ y */', 'a            y */'],
		['block comment, nested where comments nest', 'sqlserver', 'a /* /* x */ y */', 'a                '],
		['literal with a doubled quote', null, "x = 'it''s' + y", 'x =         + y'],
		['literal with a backslash escape (MySQL)', 'mysql', "x = 'it\\'s' + y -- c", 'x =         + y     '],
		['"--" before a letter is no comment (MySQL), "#" is', 'mysql', 'a --b # c', 'a --b    '],
		["E'' with a backslash escape (PostgreSQL)", 'postgres', "x = E'a\\'b' + y", 'x =         + y'],
		['a dollar body is a string (PostgreSQL)', 'postgres', "x $$ SELECT 'a' $$ y", `x${' '.repeat(18)}y`],
		['a backticked name opens no literal (MySQL)', 'mysql', "`it's` 'x'", "`it's`    "],
		['unclosed literal stays', null, "x = 'abc", "x = 'abc"],
		['unclosed comment stays', null, 'x /* abc', 'x /* abc'],
		['a quote inside a quoted name opens no literal', null, 'SELECT "it\'s", [a\'b] --x', 'SELECT "it\'s", [a\'b]    '],
	])('mask: %s', (_name, kind, text, expected) => {
		expect(maskCommentsAndStrings(text, kind)).toBe(expected);
	});

	test('masking keeps the length and leaves names in double quotes and brackets', () => {
		const text = "SELECT \"it's\", [x] -- done\nFROM t /* a */ WHERE s = 'q'";
		const masked = maskCommentsAndStrings(text);
		expect(masked.length).toBe(text.length);
		expect(masked).toBe("SELECT \"it's\", [x]        \nFROM t         WHERE s =    ");
	});
});

describe('statement scope and marks', () => {
	test('tables, aliases and defined names', () => {
		const scope = buildStatementScope('SELECT price AS p FROM dbo.items i JOIN invoices inv ON 1 = 1 UPDATE [sales].[t] SET x = 1', schema, 'sqlserver', reserved);
		expect(scope.tables.map(t => [t.schema, t.table, [...t.columns]])).toEqual([
			['dbo', 'items', ['price', 'p']],
			[null, 'invoices', ['amount']],
			['sales', 't', ['x']],
		]);
		expect([...scope.aliasToTable.keys()]).toEqual(['items', 'i', 'invoices', 'inv', 't']);
		expect([...scope.definedNames]).toEqual(['items', 'i', 'invoices', 'inv', 't', 'p']);
	});

	test.each<[string, string, string[]]>([
		['a reserved word is no alias', 'SELECT 1 FROM t WHERE x = 1', ['t']],
		['a keyword at the end of a longer word still counts', 'SELECT 1 PREFROM t', ['t']],
		['a table-valued function adds no table', 'SELECT 1 FROM dbo.fn_items(3) f', []],
		['a FROM in a comment or a string adds nothing', "SELECT 'FROM a' -- FROM b\n", []],
		['a FROM in a double-quoted name is still seen', 'SELECT "x FROM c" FROM d', ['c', 'd']],
		['three parts: the leading one is ignored', 'SELECT 1 FROM db . dbo . Orders', ['Orders']],
		['UPDATE and JOIN', 'UPDATE a SET x = 1 FROM a JOIN b ON 1 = 1', ['a', 'a', 'b']],
	])('targets: %s', (_name, statement, tables) => {
		expect(buildStatementScope(statement, schema, 'sqlserver', reserved).tables.map(t => t.table)).toEqual(tables);
	});

	test('the first target of a name wins; a later alias replaces an earlier one', () => {
		const scope = buildStatementScope('SELECT 1 FROM dbo.Orders a JOIN sales.Orders b JOIN dbo.items a', schema, 'sqlserver', reserved);
		expect(scope.aliasToTable.get('orders')?.schema).toBe('dbo');
		expect(scope.aliasToTable.get('a')?.table).toBe('items');
	});

	test.each<[string, string, { columns: string[]; calls: string[] }]>([
		['qualified and bare columns, not the table or alias', 'SELECT o.id, total FROM dbo.Orders o', { columns: ['o.id', 'total'], calls: [] }],
		['FROM invoices inv: inv is an alias', 'SELECT inv.amount, amount FROM invoices inv', { columns: ['inv.amount', 'amount'], calls: [] }],
		['a name after AS is defined, not a column', 'SELECT price AS p, p FROM items', { columns: ['price'], calls: [] }],
		['a call is not a column', 'SELECT total (1) FROM Orders', { columns: [], calls: [] }],
		['an unknown qualifier marks nothing', 'SELECT x.id FROM Orders', { columns: [], calls: [] }],
		['columns inside strings and comments are not marked', "SELECT 'total' -- total\n, total FROM Orders", { columns: ['total'], calls: [] }],
		['a reserved function before a later-line "(" is not marked', 'SELECT COALESCE\n(total, 0) FROM Orders', { columns: ['total'], calls: [] }],
		['dbo.MyFunc with a blank line before "("', 'SELECT dbo.MyFunc\n\n  (1)', { columns: [], calls: ['dbo.MyFunc'] }],
		['MyFunc( on the same line is the tokenizer\'s', 'SELECT MyFunc(1)', { columns: [], calls: [] }],
		['CR LF line breaks', 'SELECT MyFunc \r\n\t\r\n (1)', { columns: [], calls: ['MyFunc'] }],
		['a name after FROM with "(" below is a table-valued call, not marked', 'SELECT 1 FROM\n fn\n(1)', { columns: [], calls: [] }],
		['a defined name or a column is no call', 'SELECT total\n(1) FROM Orders AS o', { columns: [], calls: [] }],
		['only the name right before the line break is a call', 'SELECT MyFunc x\n(1)', { columns: [], calls: ['x'] }],
	])('%s', (_name, statement, expected) => {
		expect(marks(statement)).toEqual(expected);
	});

	test('backticks quote names only for MySQL and SQLite', () => {
		const statement = 'SELECT `x` FROM `t`';
		expect(marks(statement, 'mysql').columns).toEqual(['`x`']);
		expect(marks(statement, 'postgres').columns).toEqual([]);
	});
});
