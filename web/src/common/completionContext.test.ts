import { describe, expect, test } from 'vitest';
import {
	analyzeCaret, analyzeCompletionContext, collectTableRefs, isInsideString, locateStatements, openQuotedIdentifier,
	quotedIdentifierBeforeCaret, type CompletionContext,
} from './completionContext';

/** The context at the "|" of the text (the bar is taken out). */
function at(textWithCaret: string): CompletionContext {
	const caret = textWithCaret.indexOf('|');
	return analyzeCompletionContext(textWithCaret.slice(0, caret) + textWithCaret.slice(caret + 1), caret);
}

function caretOf(textWithCaret: string): [string, number] {
	const caret = textWithCaret.indexOf('|');
	return [textWithCaret.slice(0, caret) + textWithCaret.slice(caret + 1), caret];
}

describe('classifying the caret position', () => {
	test.each<[string, string, Partial<CompletionContext>]>([
		['inside an unclosed string', "SELECT * FROM t WHERE a = 'abc|", { kind: 'none', typedWord: '', statement: '' }],
		['inside a closed string, before its closing quote', "SELECT 'ab|c' FROM t", { kind: 'none' }],
		['right after the closing quote', "SELECT 'abc'|", { kind: 'keyword' }],
		['between the two quotes of an escaped quote', "SELECT 'it'|'s'", { kind: 'none' }],
		['inside a line comment: nothing is offered', 'SELECT -- FROM |', { kind: 'none' }],
		['at the end of a line comment, where Enter must stay a line break', '-- the Open|\nSELECT 1', { kind: 'none' }],
		['on the line after a line comment, completion is back', '-- the Open\nSELECT * FROM |', { kind: 'table' }],
		['inside a block comment', 'SELECT /* WHERE | */', { kind: 'none' }],
		['inside an unclosed block comment', 'SELECT /* WHERE |', { kind: 'none' }],
		['right after a block comment', 'SELECT /* x */ a FROM |', { kind: 'table' }],
		['alias and a dot', 'SELECT u.| FROM users u', { kind: 'member', qualifier: 'u', qualifierKind: 'tableOrAlias', typedWord: '' }],
		['bracketed schema, dot, partial word', 'SELECT * FROM [dbo].Us|', { kind: 'member', qualifier: 'dbo', typedWord: 'Us' }],
		['a dot with blanks after it', 'SELECT u.  na|', { kind: 'member', qualifier: 'u', typedWord: 'na' }],
		['open double-quoted name after a qualifier', 'SELECT * FROM dbo."Ord|', { kind: 'member', qualifier: 'dbo', typedWord: 'Ord' }],
		['open double-quoted name alone', 'SELECT * FROM "Ord|', { kind: 'table', typedWord: 'Ord', statement: 'SELECT * FROM "Ord' }],
		['open bracket alone', 'SELECT * FROM [My Ta|', { kind: 'table', typedWord: 'My Ta' }],
		['empty text', '|', { kind: 'statementStart', typedWord: '' }],
		['after a semicolon and blanks', 'SELECT 1;  |', { kind: 'statementStart', beforeCursor: '  ' }],
		['a partial first word', 'SELECT 1; SEL|', { kind: 'statementStart', typedWord: 'SEL' }],
		['SELECT typed right before the caret', 'SELECT|', { kind: 'column', typedWord: 'SELECT' }],
		['inside COUNT( with nothing else', 'SELECT COUNT(|', { kind: 'functionArg' }],
		['inside SUM( with a partial column', 'SELECT sum ( to|', { kind: 'functionArg', typedWord: 'to' }],
		['after a complete COUNT(x) and a blank', 'SELECT COUNT(x) |', { kind: 'keyword' }],
		['CREATE and a blank', 'CREATE |', { kind: 'ddl' }],
		['CREATE TABLE and a blank', 'CREATE TABLE |', { kind: 'ddl' }],
		['DROP TABLE and a blank', 'DROP TABLE |', { kind: 'ddl' }],
		['ALTER  TABLE and a partial name', 'ALTER  TABLE us|', { kind: 'ddl', typedWord: 'us' }],
		['UPDATE at the start', 'UPDATE |', { kind: 'table' }],
		['DELETE at the start', '  DELETE |', { kind: 'table' }],
		['UPDATE later in a statement that begins otherwise', 'INSERT INTO t SELECT 1 ON DUPLICATE KEY UPDATE |', { kind: 'keyword' }],
		['INSERT INTO', 'INSERT INTO |', { kind: 'table' }],
		['DELETE FROM', 'DELETE FROM |', { kind: 'table' }],
		['after JOIN', 'SELECT * FROM a JOIN |', { kind: 'table' }],
		['after WHERE with a partial word', 'SELECT * FROM a WHERE na|', { kind: 'column', typedWord: 'na' }],
		['after a comma', 'SELECT a, |', { kind: 'column' }],
		['after a table name', 'SELECT * FROM users |', { kind: 'column' }],
		['after GROUP BY', 'SELECT a FROM t GROUP BY |', { kind: 'column' }],
		['after an operator', 'SELECT a FROM t WHERE a = |', { kind: 'keyword' }],
		['a caret right before ";" belongs to that statement', 'SELECT a FROM t|; SELECT 2', { kind: 'table', typedWord: 't', statement: 'SELECT a FROM t' }],
		['a caret right after ";" belongs to the next one', 'SELECT a FROM t;| SELECT 2', { kind: 'statementStart', statement: 'SELECT 2' }],
	])('%s', (_name, text, expected) => {
		expect(at(text)).toMatchObject(expected);
	});

	test('a negative caret gives the empty context', () => {
		expect(analyzeCompletionContext('SELECT 1', -1)).toEqual({ kind: 'none', tableRefs: new Map(), typedWord: '', statement: '', beforeCursor: '' });
	});

	test('the context of the caret\'s statement: its text, its tables, the raw text before the caret', () => {
		const context = at('SELECT 1;\n  SELECT u.id FROM dbo.Users AS u WHERE |;\nSELECT 3');
		expect(context).toMatchObject({
			kind: 'column', statement: 'SELECT u.id FROM dbo.Users AS u WHERE', beforeCursor: '\n  SELECT u.id FROM dbo.Users AS u WHERE ',
		});
		expect([...context.tableRefs]).toEqual([['users', 'dbo.users'], ['u', 'dbo.users']]);
	});
});

describe('table references', () => {
	test.each<[string, [string, string][]]>([
		['SELECT * FROM dbo.Users AS u', [['users', 'dbo.users'], ['u', 'dbo.users']]],
		['SELECT * FROM [My Table] t', [['my table', 'my table'], ['t', 'my table']]],
		['SELECT * FROM "Order Items" o', [['order items', 'order items'], ['o', 'order items']]],
		['SELECT * FROM "Sales Dept"."Big-Table" b', [['big-table', 'sales dept.big-table'], ['b', 'sales dept.big-table']]],
		['SELECT * FROM `sales`.`order items` AS oi', [['order items', 'sales.order items'], ['oi', 'sales.order items']]],
		['SELECT * FROM users WHERE id = 1', [['users', 'users']]],
		['SELECT * FROM [dbo] . [Orders] o JOIN "Items" AS i ON 1 = 1', [['orders', 'dbo.orders'], ['o', 'dbo.orders'], ['items', 'items'], ['i', 'items']]],
		['SELECT * FROM a JOIN b ON 1 = 1', [['a', 'a'], ['b', 'b']]],
		['SELECT * FROM a, b', [['a', 'a']]],
		['INSERT INTO log (x) SELECT x FROM src s', [['log', 'log'], ['src', 'src'], ['s', 'src']]],
		['UPDATE t SET x = 1', [['t', 't']]],
		['SELECT * FROM t x JOIN u x', [['t', 't'], ['x', 'u'], ['u', 'u']]],
		['SELECT * FROM `t` b', [['t', 't'], ['b', 't']]],
		["SELECT 'FROM quoted q'", [['quoted', 'quoted'], ['q', 'quoted']]],
		['SELECT * FROMt', []],
	])('%s', (statement, expected) => {
		expect([...collectTableRefs(statement)]).toEqual(expected);
	});
});

describe('statements and quoted runs', () => {
	test.each<[string, [number, number, string][]]>([
		['', [[0, 0, '']]],
		['SELECT 1; SELECT 2', [[0, 8, 'SELECT 1'], [9, 18, 'SELECT 2']]],
		["SELECT ';'; x", [[0, 10, "SELECT ';'"], [11, 13, 'x']]],
		['SELECT "a;b", [c;d]; x', [[0, 19, 'SELECT "a;b", [c;d]'], [20, 22, 'x']]],
		['SELECT 1 -- ;\n; x', [[0, 14, 'SELECT 1 -- ;'], [15, 17, 'x']]],
		['/* a /* b */ ; */ x; y', [[0, 19, '/* a /* b */ ; */ x'], [20, 22, 'y']]],
		["SELECT 'it''s;'", [[0, 15, "SELECT 'it''s;'"]]],
		['SELECT 1;', [[0, 8, 'SELECT 1'], [9, 9, '']]],
	])('locateStatements(%j)', (text, expected) => {
		expect(locateStatements(text).map(s => [s.rawStart, s.rawEnd, s.text])).toEqual(expected);
	});

	test.each<[string, boolean, { start: number; partial: string } | null]>([
		["x = 'a|", true, null],
		['x = "a|', true, { start: 4, partial: 'a' }],
		['x = [a b|', true, { start: 4, partial: 'a b' }],
		['x = [a]]|', true, { start: 4, partial: 'a]]' }],
		['x = [a]|', false, null],
		['-- "a|', false, null],
		['/* "a */ "b|', true, { start: 9, partial: 'b' }],
	])('isInsideString / openQuotedIdentifier %j', (text, inside, open) => {
		const [t, c] = caretOf(text);
		expect(isInsideString(t, c)).toBe(inside);
		expect(openQuotedIdentifier(t, c)).toEqual(open);
	});

	test.each<[string, { start: number; end: number } | null]>([
		['SELECT "Orders"|', { start: 7, end: 15 }],
		['SELECT [My Table]|', { start: 7, end: 17 }],
		['SELECT "a""b"|', { start: 7, end: 13 }],
		['SELECT x"Orders"|', null],
		['SELECT Orders|', null],
		['|', null],
		['SELECT ]|', null],
	])('quotedIdentifierBeforeCaret(%j)', (text, expected) => {
		const [t, c] = caretOf(text);
		expect(quotedIdentifierBeforeCaret(t, c)).toEqual(expected);
	});
});

describe('the caret walk', () => {
	// Statements, comments, strings and quoted names around every caret offset, unclosed ones at the end included.
	test.each([
		'SELECT 1; SELECT [a;b] FROM "x;y" -- c;d\n; /* e; /* f; */ g; */ SELECT \'h;\'\'i\'; ',
		'SELECT "Or',
		'SELECT [dbo].[Or',
		"SELECT 'abc",
		'/* open comment; SELECT',
		'',
	])('at every offset of %j it finds what the separate scans find', text => {
		const statements = locateStatements(text);
		for (let caret = -1; caret <= text.length + 1; caret++) {
			const { context, openName } = analyzeCaret(text, caret);
			expect(openName).toEqual(openQuotedIdentifier(text, caret));
			if (context.kind !== 'none') {
				const c = Math.min(caret, text.length);
				expect(context.statement).toBe(statements.find(s => s.rawStart <= c && c <= s.rawEnd)!.text);
			}
			expect(analyzeCompletionContext(text, caret)).toEqual(context);
		}
	});
});
