import { describe, expect, test } from 'vitest';
import {
	buildCompletions, columnCandidate, completionsFor, keywordCandidate, quoteIdentifierIfNeeded, rankCompletions, routineCandidate,
	tableCandidate, tableReferenceText, type RoutineInfo,
} from './completionCandidates';
import { analyzeCompletionContext } from './completionContext';
import { catalogForKind, functionCandidate, functionInsertText, TsqlFunctionCatalog } from './functionCatalog';
import { escapeMarkdownText, markdownCode, markdownFence } from './markdownText';
import type { DbKind, SchemaTable } from './records';
import type { CompletionCandidate } from './candidate';

const col = (name: string, data_type = 'int', nullable = true) => ({ name, data_type, nullable });

const schema: SchemaTable[] = [
	{ schema: 'dbo', name: 'Users', columns: [col('id', 'int', false), col('name', 'nvarchar')] },
	{ schema: 'dbo', name: 'Orders', columns: [col('id', 'bigint', false), col('user_id'), col('total', 'money')] },
	{ schema: 'sales', name: 'items', columns: [col('sku', 'nchar', false)] },
];
const routines: RoutineInfo[] = [
	{ schema: 'dbo', name: 'usp_refresh', routineKind: 'procedure' },
	{ schema: 'sales', name: 'fn_price', routineKind: 'function' },
	{ schema: 'dbo', name: 'GETDATE', routineKind: 'function' },
];

function at(textWithCaret: string) {
	const caret = textWithCaret.indexOf('|');
	return analyzeCompletionContext(textWithCaret.slice(0, caret) + textWithCaret.slice(caret + 1), caret);
}

const labels = (candidates: CompletionCandidate[]) => candidates.map(c => `${c.kind}:${c.label}@${c.kindPri}`);

describe('the catalog', () => {
	test('112 entries in nine categories, 26 standard; names unique and upper case', () => {
		const counts: Record<string, number> = {};
		for (const entry of TsqlFunctionCatalog) {
			counts[entry.category] = (counts[entry.category] ?? 0) + 1;
			expect(entry.name).toBe(entry.name.toUpperCase());
			expect(entry.description).toMatch(/^[A-Z@(].*\.$/);
			expect(entry.signature.startsWith(entry.name)).toBe(true);
		}
		expect(counts).toEqual({ string: 29, datetime: 18, math: 13, conversion: 7, null: 5, aggregate: 13, system: 16, window: 6, json: 5 });
		expect(new Set(TsqlFunctionCatalog.map(e => e.name)).size).toBe(TsqlFunctionCatalog.length);
		expect(catalogForKind('postgres').map(e => e.name)).toEqual(['SUBSTRING', 'CONCAT', 'TRIM', 'UPPER', 'LOWER', 'REPLACE', 'ABS',
			'CEILING', 'FLOOR', 'ROUND', 'POWER', 'SQRT', 'EXP', 'LOG', 'LOG10', 'PI', 'RAND', 'SIGN', 'CAST', 'COALESCE', 'NULLIF', 'COUNT',
			'SUM', 'AVG', 'MIN', 'MAX']);
		expect(catalogForKind(null)).toBe(catalogForKind('sqlserver'));
		expect(catalogForKind('mysql')).toEqual(catalogForKind('sqlite'));
	});

	test.each<[string, string, boolean]>([
		['STRING_AGG', 'STRING_AGG(${1:expression}, ${2:separator})', true],
		['GETDATE', 'GETDATE()', true],
		['@@ROWCOUNT', '@@ROWCOUNT', false],
		['CURRENT_USER', 'CURRENT_USER', false],
		['CAST', 'CAST(${1:expression AS type})', true],
		['COUNT', 'COUNT(${1:*})', true],
		['COALESCE', 'COALESCE(${1:expression}, ${2:...})', true],
	])('%s inserts %s', (name, insert, snippet) => {
		const entry = TsqlFunctionCatalog.find(e => e.name === name)!;
		expect(functionInsertText(entry)).toBe(insert);
		expect(functionCandidate(entry, 2).insertTextRules === 'snippet').toBe(snippet);
	});

	test('a function candidate: detail, bold signature, description', () => {
		const substring = TsqlFunctionCatalog.find(e => e.name === 'SUBSTRING')!;
		expect(functionCandidate(substring, 2)).toMatchObject({
			label: 'SUBSTRING', detail: 'function · string', kind: 'function', kindPri: 2,
			documentation: `**${substring.signature}**\n\n${substring.description}`,
		});
		const count = TsqlFunctionCatalog.find(e => e.name === 'COUNT')!;
		expect([count.signature, count.description]).toEqual(['COUNT ( { [ ALL | DISTINCT ] expression | * } )', 'Counts rows.']);
	});
});

describe('quoting and Markdown', () => {
	test.each<[string, string, DbKind | null, string]>([
		['Sales Dept', 'Big-Table', 'postgres', '"Sales Dept"."Big-Table"'],
		['public', 'orders', 'postgres', 'orders'],
		['audit', 'log', 'postgres', 'audit.log'],
		['dbo', 'Users', 'sqlserver', 'Users'],
		['sales', 'items', 'sqlserver', 'sales.items'],
		['Sales Dept', 'My Table', 'sqlserver', '[Sales Dept].[My Table]'],
		['testdb', 't', 'mysql', 't'],
		['main', 't', 'sqlite', 't'],
	])('a table %s.%s of %s is written %s', (schemaName, name, kind, expected) => {
		expect(tableReferenceText({ schema: schemaName, name, columns: [] }, kind)).toBe(expected);
	});

	test('a table outside the default schema is inserted with it, except after its schema and a dot', () => {
		const tables: SchemaTable[] = [{ schema: 'Sales Dept', name: 'Big-Table', columns: [col('id', 'int')] }];
		const current = { kind: 'postgres' as const, routines: null };
		expect(completionsFor(at('SELECT * FROM |'), tables, current).map(c => c.insertText)).toEqual(['"Sales Dept"."Big-Table"']);
		expect(completionsFor(at('SELECT * FROM "Sales Dept".|'), tables, current).map(c => c.insertText)).toEqual(['"Big-Table"']);
	});

	test('aliases of quoted and qualified tables find their columns', () => {
		const tables: SchemaTable[] = [
			{ schema: 'public', name: 'Order Items', columns: [col('sku', 'text')] },
			{ schema: 'Sales Dept', name: 'Big-Table', columns: [col('amount', 'numeric')] },
			{ schema: 'public', name: 'other', columns: [col('wrong', 'int')] },
		];
		const current = { kind: 'postgres' as const, routines: null };
		expect(completionsFor(at('SELECT o.| FROM "Order Items" o'), tables, current).map(c => c.label)).toEqual(['sku']);
		expect(completionsFor(at('SELECT b.| FROM "Sales Dept"."Big-Table" b'), tables, current).map(c => c.label)).toEqual(['amount']);
	});

	test.each<[string, DbKind | null, string]>([
		['orders', 'postgres', 'orders'],
		['Orders', 'postgres', '"Orders"'],
		['order', 'postgres', '"order"'],
		['user', 'postgres', '"user"'],
		['name', 'postgres', 'name'],
		['a$b', 'postgres', 'a$b'],
		['$a', 'postgres', '"$a"'],
		['#t', 'postgres', '"#t"'],
		['say "hi"', 'postgres', '"say ""hi"""'],
		['Orders', 'sqlserver', 'Orders'],
		['#temp', 'sqlserver', '#temp'],
		['My Table', 'sqlserver', '[My Table]'],
		['a]b', 'sqlserver', '[a]]b]'],
		['t@x', 'sqlserver', 't@x'],
		['My Table', null, '"My Table"'],
		['My Table', 'sqlite', '"My Table"'],
		['my`tab', 'mysql', '`my``tab`'],
		['Orders', 'mysql', 'Orders'],
		['1st', 'mysql', '`1st`'],
		// "#" starts a comment in MySQL and is no name character in SQLite; "-" is a minus everywhere.
		['price#usd', 'mysql', '`price#usd`'],
		['price-usd', 'mysql', '`price-usd`'],
		['a$b', 'mysql', 'a$b'],
		['price#usd', 'sqlite', '"price#usd"'],
		['price#usd', 'postgres', '"price#usd"'],
		// Reserved words, in any letter case, quoted in each kind's form; words reserved elsewhere stay bare.
		['order', 'mysql', '`order`'],
		['Interval', 'mysql', '`Interval`'],
		['rank', 'mysql', '`rank`'],
		['status', 'mysql', 'status'],
		['user', 'mysql', 'user'],
		['order', 'sqlserver', '[order]'],
		['User', 'sqlserver', '[User]'],
		['rank', 'sqlserver', 'rank'],
		['order', 'sqlite', '"order"'],
		['key', 'sqlite', '"key"'],
		['user', 'sqlite', 'user'],
		['order', null, 'order'],
	])('%j for %s is written %s', (name, kind, expected) => {
		expect(quoteIdentifierIfNeeded(name, kind)).toBe(expected);
	});

	test.each<[string, string]>([
		['plain_name', 'plain_name'],
		['a*b_c', 'a\\*b_c'],
		['_x_ y_', '\\_x\\_ y\\_'],
		['[x](y)', '\\[x\\](y)'],
		['<b>&amp;</b>', '\\<b\\>\\&amp;\\</b\\>'],
		['two\nlines', 'two lines'],
	])('escapeMarkdownText(%j)', (text, expected) => {
		expect(escapeMarkdownText(text)).toBe(expected);
	});

	test.each<[string, string]>([
		['int', '`int`'],
		['a`b', '``a`b``'],
		['`x`', '`` `x` ``'],
		['a``b', '```a``b```'],
	])('markdownCode(%j)', (text, expected) => {
		expect(markdownCode(text)).toBe(expected);
	});

	test('fences outgrow the backtick runs of the text', () => {
		expect(markdownFence('sql', 'SELECT 1')).toBe('```sql\nSELECT 1\n```');
		expect(markdownFence('sql', 'SELECT ````x````')).toBe('`````sql\nSELECT ````x````\n`````');
	});

	test('table, column and routine forms; names without special characters as the plain forms', () => {
		expect(tableCandidate(schema[0], 0, 'sqlserver')).toEqual({
			label: 'Users', detail: 'dbo · table (2 cols)', kind: 'table', insertText: 'Users', sortText: '', matchTier: 0, kindPri: 0,
			documentation: '**dbo.Users** (2 columns)\n\nid `int` NOT NULL  \nname `nvarchar`',
		});
		expect(tableCandidate(schema[2], 1, null).documentation).toBe('**sales.items** (1 column)\n\nsku `nchar` NOT NULL');
		expect(columnCandidate(schema[1], schema[1].columns[2], 0, 'postgres')).toMatchObject({
			label: 'total', detail: 'dbo.Orders · money NULL', insertText: 'total',
			documentation: '**dbo.Orders.total**\n\nType: `money` — nullable',
		});
		expect(columnCandidate(schema[1], schema[1].columns[0], 0, 'postgres').detail).toBe('dbo.Orders · bigint NOT NULL');
		expect(routineCandidate(routines[0], 2, 'sqlserver')).toMatchObject({
			label: 'usp_refresh', detail: 'dbo · procedure', kind: 'function', insertText: 'usp_refresh',
			documentation: '**dbo.usp_refresh**\n\nStored procedure',
		});
		expect(routineCandidate(routines[1], 2, 'sqlserver').documentation).toBe('**sales.fn_price**\n\nUser-defined function');
	});

	test('database text cannot break the Markdown', () => {
		const odd: SchemaTable = { schema: 'x_y', name: 'a*b', columns: [col('# c', 'weird`type', false), col('1. d', '``')] };
		expect(tableCandidate(odd, 0, 'mysql').documentation)
			.toBe('**x_y.a\\*b** (2 columns)\n\n\\# c ``weird`type`` NOT NULL  \n\\1. d ``` `` ```');
		expect(columnCandidate(odd, odd.columns[0], 0, 'mysql').documentation)
			.toBe('**x_y.a\\*b.# c**\n\nType: ``weird`type`` — NOT NULL');
	});
});

describe('building', () => {
	const build = (text: string, s: SchemaTable[] | null = schema, kind: DbKind | null = 'sqlserver', r: RoutineInfo[] | null = routines) =>
		buildCompletions(at(text), s, kind, r);
	const catalog = (kind: DbKind | null, priority: number) => catalogForKind(kind).map(e => `function:${e.name}@${priority}`);

	test('no connection: the column context offers the whole catalog only, the table context nothing', () => {
		expect(labels(build('SELECT |', null, null, null))).toEqual(catalog(null, 2));
		expect(build('SELECT * FROM |', null, null, null)).toEqual([]);
	});

	test('a PostgreSQL tab offers the standard functions only', () => {
		const names = build('SELECT |', [], 'postgres', []).map(c => c.label);
		expect(names).toContain('COUNT');
		expect(names).not.toContain('STRING_AGG');
		expect(names).not.toContain('GETDATE');
		expect(names).not.toContain('ISNULL');
	});

	test('member: a schema lists its tables and routines; an alias its table\'s columns; anything else nothing', () => {
		expect(labels(build('SELECT * FROM dbo.|'))).toEqual(['table:Users@0', 'table:Orders@0', 'function:usp_refresh@0', 'function:GETDATE@0']);
		expect(labels(build('SELECT o.| FROM dbo.Orders o'))).toEqual(['column:id@0', 'column:user_id@0', 'column:total@0']);
		expect(labels(build('SELECT Users.| FROM x'))).toEqual(['column:id@0', 'column:name@0']);
		expect(build('SELECT zz.| FROM dbo.Orders o')).toEqual([]);
		expect(build('SELECT o.| FROM dbo.Orders o', [], 'sqlserver', [])).toEqual([]);
	});

	test('column context: without a named table every column boosted and every table at 6; with one, only its columns', () => {
		const free = labels(build('SELECT |'));
		expect(free.slice(0, 8)).toEqual(['column:id@5', 'column:name@5', 'column:user_id@5', 'column:total@5', 'column:sku@5',
			'table:Users@6', 'table:Orders@6', 'table:items@6']);
		expect(free.slice(8)).toEqual([...catalog('sqlserver', 2), 'function:usp_refresh@2', 'function:fn_price@2']);
		const named = labels(build('SELECT | FROM dbo.Orders'));
		expect(named.slice(0, 4)).toEqual(['column:id@0', 'column:user_id@0', 'column:total@0', 'table:Orders@1']);
	});

	test('the other contexts', () => {
		expect(labels(build('|')).length).toBe(11);
		expect(labels(build('SELECT a |')).slice(0, 3)).toEqual(['keyword:SELECT@0', 'keyword:FROM@0', 'keyword:WHERE@0']);
		expect(labels(build('SELECT a |')).slice(38, 41)).toEqual(['table:Users@1', 'table:Orders@1', 'table:items@1']);
		expect(labels(build('SELECT COUNT(| FROM dbo.Users')).slice(0, 3)).toEqual(['column:id@0', 'column:name@0', 'function:STRING_AGG@1']);
		expect(labels(build('CREATE |'))).toEqual(['TABLE', 'INDEX', 'VIEW', 'DATABASE', 'SCHEMA', 'PROCEDURE'].map(l => `keyword:${l}@0`));
		expect(labels(build('DROP TABLE |'))).toEqual(['table:Users@0', 'table:Orders@0', 'table:items@0']);
		expect(build('DROP TABLE |', [])).toEqual([]);
		expect(build("SELECT 'x|")).toEqual([]);
	});

	test('GROUP BY items come first and push out a schema column of the same name', () => {
		const items = labels(build('SELECT id, total, COUNT(*) FROM dbo.Orders GROUP BY |'));
		expect(items.slice(0, 5)).toEqual(['column:id, total@-2', 'column:id@-1', 'column:total@-0.999', 'column:user_id@0', 'table:Orders@1']);
	});

	test('a table name that needs quoting is inserted quoted', () => {
		const spaced: SchemaTable[] = [{ schema: 'public', name: 'Order Lines', columns: [] }];
		expect(build('SELECT * FROM |', spaced, 'postgres', null)[0].insertText).toBe('"Order Lines"');
		expect(build('SELECT * FROM |', spaced, 'mysql', null)[0].insertText).toBe('`Order Lines`');
	});
});

describe('ranking', () => {
	test('equal, then prefix, then contains; priority within a tier; labels in locale order', () => {
		const candidates = [
			keywordCandidate('ORDER BY', 'keyword', '', 0),
			tableCandidate({ schema: 's', name: 'records', columns: [] }, 1, null),
			tableCandidate({ schema: 's', name: 'orders', columns: [] }, 1, null),
			tableCandidate({ schema: 's', name: 'ord', columns: [] }, 1, null),
			keywordCandidate('SELECT', 'keyword', '', 0),
		];
		const ranked = rankCompletions(candidates, 'ord');
		expect(ranked.map(c => [c.label, c.matchTier, c.sortText])).toEqual([
			['ord', 0, '0001'], ['ORDER BY', 1, '0002'], ['orders', 1, '0003'], ['records', 2, '0004'], ['SELECT', 3, '0005'],
		]);
		expect(rankCompletions(candidates, '').map(c => c.label)).toEqual(['ORDER BY', 'SELECT', 'ord', 'orders', 'records']);
		expect(candidates[0].sortText).toBe('');
	});

	test('the memo reuses the built list while only the typed word changes, and is re-ranked', () => {
		const current = { kind: 'sqlserver' as const, routines };
		const first = completionsFor(at('SELECT * FROM |'), schema, current);
		expect(first.map(c => c.label)).toEqual(['items', 'Orders', 'Users']);
		const typed = completionsFor(at('SELECT * FROM |'), schema, current).map(c => c.label);
		expect(typed).toEqual(['items', 'Orders', 'Users']);
		const context = at('SELECT * FROM |');
		context.typedWord = 'us';
		expect(completionsFor(context, schema, current).map(c => c.label)).toEqual(['Users', 'items', 'Orders']);
		const replaced = schema.slice(0, 1);
		expect(completionsFor(context, replaced, current).map(c => c.label)).toEqual(['Users']);
	});

	test('a list remembered for one statement serves only statements that give the same list', () => {
		// Typed one after the other, so each may meet the list remembered for the one before.
		const sequence = [
			'SELECT |', 'SELECT id, |', 'SELECT id, na|', 'SELECT u.| FROM Users u', 'SELECT u.na| FROM Users u',
			'SELECT o.| FROM Orders o', 'SELECT id, | FROM Users', 'SELECT id, | FROM Orders',
			'SELECT name, COUNT(*) FROM Users GROUP BY |', 'SELECT total, COUNT(*) FROM Orders GROUP BY |',
			'SELECT total, COUNT(*) FROM Orders GROUP BY total, |', 'DROP TABLE |', 'CREATE |', 'ALTER TABLE |',
			'SELECT * FROM |', 'SELECT * FROM It|', 'SELECT COUNT(|', 'SELECT 1 |', 'SELECT 1 O|',
		];
		for (const kind of ['sqlserver', 'postgres', null] as const) {
			for (const text of sequence) {
				const context = at(text);
				expect(completionsFor(context, schema, { kind, routines }), text)
					.toEqual(rankCompletions(buildCompletions(context, schema, kind, routines), context.typedWord));
			}
		}
	});
});
