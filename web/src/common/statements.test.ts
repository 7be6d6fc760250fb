import { describe, expect, test } from 'vitest';
import type { DbKind } from './records';
import { splitStatements, statementAtOffset, statementsToRun } from './statements';

const texts = (sql: string, kind: DbKind | null = null) => splitStatements(sql, kind).map(s => s.text);

describe('splitStatements', () => {
	test.each<[string, string, string[]]>([
		['empty text', '', []],
		['white space only', ' \n\t\u00a0\u2028\ufeff ', []],
		['plain statements, semicolon kept', 'SELECT 1;SELECT 2;', ['SELECT 1;', 'SELECT 2;']],
		['quotes, backticks and brackets hide semicolons', "SELECT ';' AS a; SELECT [x;y]; SELECT \"a;b\", `c;d`;",
			["SELECT ';' AS a;", 'SELECT [x;y];', 'SELECT "a;b", `c;d`;']],
		['doubled quotes and brackets stay inside', "SELECT 'it''s;'; SELECT [a]];b]; SELECT \"q\"\";\"",
			["SELECT 'it''s;';", 'SELECT [a]];b];', 'SELECT "q"";"']],
		['nested block comments hide both semicolons', '/* a /* b; */ c; */ SELECT 1;', ['/* a /* b; */ c; */ SELECT 1;']],
		['line comment to the line end', 'SELECT 1; -- done; really\nSELECT 2', ['SELECT 1;', '-- done; really\nSELECT 2']],
		['trailing comment is a statement of its own', 'SELECT 1; -- done', ['SELECT 1;', '-- done']],
		['lone semicolon is a statement', 'SELECT 1;;', ['SELECT 1;', ';']],
		['unterminated string runs to the end', "SELECT 'abc; SELECT 2;", ["SELECT 'abc; SELECT 2;"]],
		['unterminated comment runs to the end', 'SELECT 1; /* x; y', ['SELECT 1;', '/* x; y']],
		['line comment at the very end', 'SELECT 1 --;', ['SELECT 1 --;']],
		['backslash is no escape', "SELECT 'a\\'; SELECT 2;", ["SELECT 'a\\';", 'SELECT 2;']],
		['dollar quotes mean nothing outside PostgreSQL', 'DO $$ BEGIN DELETE FROM t; END $$;', ['DO $$ BEGIN DELETE FROM t;', 'END $$;']],
		['GO lines mean nothing', 'SELECT 1\nGO\nSELECT 2', ['SELECT 1\nGO\nSELECT 2']],
	])('%s', (_name, sql, expected) => {
		expect(texts(sql)).toEqual(expected);
	});

	test.each<[string, string, string[]]>([
		['$$ body keeps its semicolons', 'DO $$ BEGIN DELETE FROM t; UPDATE u SET a = 1; END $$; SELECT 1;',
			['DO $$ BEGIN DELETE FROM t; UPDATE u SET a = 1; END $$;', 'SELECT 1;']],
		['$tag$ closes only at the same tag', "CREATE FUNCTION f() RETURNS int AS $body$ SELECT $$;$$; SELECT ';' $body$ LANGUAGE sql; SELECT 2;",
			["CREATE FUNCTION f() RETURNS int AS $body$ SELECT $$;$$; SELECT ';' $body$ LANGUAGE sql;", 'SELECT 2;']],
		['a $ right after an identifier opens nothing', 'SELECT a$b$ FROM t; SELECT 2;', ['SELECT a$b$ FROM t;', 'SELECT 2;']],
		['positional parameters are not tags', 'SELECT $1; SELECT $2;', ['SELECT $1;', 'SELECT $2;']],
		['unterminated dollar body runs to the end', 'DO $x$ BEGIN; END; SELECT 1;', ['DO $x$ BEGIN; END; SELECT 1;']],
		['dollar signs inside a string or comment open nothing', "SELECT '$$'; -- $$\nSELECT 2;", ["SELECT '$$';", '-- $$\nSELECT 2;']],
	])('postgres: %s', (_name, sql, expected) => {
		expect(texts(sql, 'postgres')).toEqual(expected);
	});

	test('offsets are UTF-16 code units of the trimmed statement', () => {
		expect(splitStatements('  😀;\n SELECT 2 ')).toEqual([
			{ start: 2, end: 5, text: '😀;' },
			{ start: 7, end: 15, text: 'SELECT 2' },
		]);
	});
});

describe('statementAtOffset', () => {
	test.each<[string, string, number, string | null]>([
		['no statement', '  \n ', 1, null],
		['caret right behind a semicolon keeps that statement', 'SELECT 1;SELECT 2;', 9, 'SELECT 1;'],
		['caret inside the second statement', 'SELECT 1;SELECT 2;', 12, 'SELECT 2;'],
		['caret on the empty line between runs the next one', 'SELECT 1;\n\nSELECT 2;', 10, 'SELECT 2;'],
		['caret after the last statement runs the last one', 'SELECT 1;\n\nSELECT 2;\n\n', 21, 'SELECT 2;'],
		['caret before the first statement', '\n\n  SELECT 1;', 0, 'SELECT 1;'],
	])('%s', (_name, sql, offset, expected) => {
		expect(statementAtOffset(sql, offset)).toBe(expected);
	});

	test('inside a PostgreSQL dollar body the whole DO block is chosen', () => {
		const sql = 'SELECT 0;\nDO $$\nBEGIN\n  DELETE FROM t WHERE id = 1;\n  INSERT INTO log VALUES (1);\nEND\n$$;\nSELECT 9;';
		const caret = sql.indexOf('DELETE') + 3;
		expect(statementAtOffset(sql, caret, 'postgres')).toBe('DO $$\nBEGIN\n  DELETE FROM t WHERE id = 1;\n  INSERT INTO log VALUES (1);\nEND\n$$;');
		expect(statementAtOffset(sql, caret, 'sqlite')).toBe('DO $$\nBEGIN\n  DELETE FROM t WHERE id = 1;');
	});
});

describe('statementsToRun', () => {
	test.each<[string, string[]]>([
		['', []],
		['SELECT 1;;', ['SELECT 1;']],
		['SELECT 1; -- done', ['SELECT 1;', '-- done']],
		[' ; ;\n;', []],
		['SELECT 1; SELECT 2', ['SELECT 1;', 'SELECT 2']],
	])('%j', (sql, expected) => {
		expect(statementsToRun(sql)).toEqual(expected);
	});
});
