import { describe, expect, test } from 'vitest';
import type { DbKind } from './records';
import { compactSqlLine, formatSql, keepCommentMarksApart } from './sqlFormat';

const lines = (...rows: string[]) => rows.join('\n');
const long = (c: string, n: number) => c.repeat(n);

/** A case: what it shows, the kind, the text, the formatted text. */
type FormatCase = [string, DbKind | null, string, string];

function expectFormatted(_name: string, kind: DbKind | null, input: string, expected: string): void {
	expect(formatSql(input, kind)).toBe(expected);
}

describe('formatSql: the house layout', () => {
	test.each<FormatCase>([
		['select items aligned under the first, AS keywords in one column', 'sqlserver',
			'select a, b as bee, long_column AS c from t',
			lines(
				'select a,',
				'       b           as bee,',
				'       long_column AS c',
				'from t')],
		['a select list with a comment keeps one item per line', 'sqlserver',
			'SELECT a, -- first\n b FROM t',
			lines(
				'SELECT',
				'  a, -- first',
				'  b',
				'FROM t')],
		['each join on a line of its own, compacted; LEFT OUTER JOIN stays in the join before it', 'sqlserver',
			'SELECT t1.a FROM t1 JOIN t2 ON t1.id = t2.id LEFT JOIN t3 ON t3.x = t1.x LEFT OUTER JOIN t4 ON t4.x = t1.x',
			lines(
				'SELECT t1.a',
				'FROM t1',
				'JOIN t2 ON t1.id=t2.id',
				'LEFT JOIN t3 ON t3.x=t1.x',
				'LEFT OUTER JOIN t4 ON t4.x=t1.x')],
		['parenthesised ON groups merged when they fit', 'postgres',
			'SELECT * FROM t1 JOIN t2 ON t2.id = t1.id AND (t2.a = 1 OR t2.b = 2)',
			lines(
				'SELECT *',
				'FROM t1',
				'JOIN t2 ON t2.id=t1.id',
				'AND (t2.a=1 OR t2.b=2)')],
		['a parenthesised ON group too long to merge stays broken', 'postgres',
			`SELECT * FROM t1 JOIN t2 ON t2.id = t1.id AND (t2.${long('a', 70)} = 1 OR t2.${long('b', 70)} = 2)`,
			lines(
				'SELECT *',
				'FROM t1',
				'JOIN t2 ON t2.id=t1.id',
				'AND (',
				`t2.${long('a', 70)}=1`,
				`OR t2.${long('b', 70)}=2`,
				')')],
		['derived tables formatted on their own and hung after FROM and the join', 'sqlserver',
			'SELECT * FROM (SELECT a, b FROM t WHERE a > 0) AS x LEFT JOIN (SELECT b FROM u) AS d ON d.b = x.b',
			lines(
				'SELECT *',
				'FROM (SELECT a,',
				'             b',
				'      FROM t',
				'      WHERE a>0',
				'      ) AS x',
				'LEFT JOIN (SELECT b',
				'           FROM u',
				'           ) AS d ON d.b=x.b')],
		['an APPLY of a long one-line call becomes three lines', 'sqlserver',
			`SELECT * FROM t CROSS APPLY dbo.fn('${long('y', 140)}') f`,
			lines(
				'SELECT *',
				'FROM t',
				'CROSS APPLY dbo.fn(',
				`    '${long('y', 140)}'`,
				') f')],
		['an APPLY of a call spread over lines folds onto one line when it fits, else three', 'sqlserver',
			`SELECT * FROM t CROSS APPLY dbo.fn(t.a, 'b', 'c', 'ddddddddddddddddddddddddddddddddddddddddddd') AS f `
			+ `OUTER APPLY dbo.fn(t.a, '${long('b', 50)}', '${long('c', 50)}', '${long('d', 50)}') AS g`,
			lines(
				'SELECT *',
				'FROM t',
				"CROSS APPLY dbo.fn(t.a, 'b', 'c', 'ddddddddddddddddddddddddddddddddddddddddddd') AS f",
				'OUTER APPLY dbo.fn(',
				`    t.a, '${long('b', 50)}', '${long('c', 50)}', '${long('d', 50)}'`,
				') AS g')],
		['a CROSS APPLY later on a line starts a join of its own', 'sqlserver',
			'SELECT * FROM t CROSS APPLY (SELECT TOP 1 x FROM u WHERE u.id = t.id ORDER BY x) AS z',
			lines(
				'SELECT *',
				'FROM t',
				'CROSS APPLY (SELECT TOP 1 x',
				'             FROM u',
				'             WHERE u.id=t.id',
				'             ORDER BY x',
				'             ) AS z')],
		['ORDER BY takes in OFFSET and FETCH that follow it directly', 'sqlserver',
			'SELECT a FROM t ORDER BY a DESC, b OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY',
			lines(
				'SELECT a',
				'FROM t',
				'ORDER BY a DESC, b OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY')],
		['a FETCH without an OFFSET before it stands alone', 'sqlserver',
			'SELECT a FROM t ORDER BY a FETCH NEXT 5 ROWS ONLY',
			lines(
				'SELECT a',
				'FROM t',
				'ORDER BY a',
				'FETCH NEXT 5 ROWS ONLY')],
		['LIMIT and OFFSET are clauses of their own', 'postgres',
			'SELECT a FROM t ORDER BY a LIMIT 5 OFFSET 2',
			lines(
				'SELECT a',
				'FROM t',
				'ORDER BY a',
				'LIMIT 5',
				'OFFSET 2')],
		['WHERE conditions under the first, groups merged when they fit, kept a level deeper when not', 'mysql',
			`SELECT * FROM t WHERE a = 1 AND (b = 2 OR c = 3) AND (${long('x', 64)} = 1 OR ${long('y', 64)} = 2)`,
			lines(
				'SELECT *',
				'FROM t',
				'WHERE a=1',
				'      AND (b=2 OR c=3)',
				'      AND (',
				`          ${long('x', 64)}=1`,
				`          OR ${long('y', 64)}=2`,
				'      )')],
		// The inner group below merges into 135 characters (62 q's) or 136 (63 q's); its line starts 10 characters in.
		['the WHERE limit counts from where the merged line starts: 10 + 135 fits', 'mysql',
			`SELECT * FROM t WHERE a = 1 AND (b = 1 OR (${long('p', 60)} = 1 OR ${long('q', 62)} = 2))`,
			lines(
				'SELECT *',
				'FROM t',
				'WHERE a=1',
				'      AND (',
				'          b=1',
				`          OR (${long('p', 60)}=1 OR ${long('q', 62)}=2)`,
				'      )')],
		['the WHERE limit counts from where the merged line starts: 10 + 136 does not', 'mysql',
			`SELECT * FROM t WHERE a = 1 AND (b = 1 OR (${long('p', 60)} = 1 OR ${long('q', 63)} = 2))`,
			lines(
				'SELECT *',
				'FROM t',
				'WHERE a=1',
				'      AND (',
				'          b=1',
				'          OR (',
				`              ${long('p', 60)}=1`,
				`              OR ${long('q', 63)}=2`,
				'          )',
				'      )')],
		['a subquery in WHERE is never merged', 'sqlite',
			'SELECT COUNT (*) FROM t WHERE a NOT IN (1, 2) AND EXISTS (SELECT 1 FROM u) AND (b = 1 OR c = 2)',
			lines(
				'SELECT COUNT(*)',
				'FROM t',
				'WHERE a NOT IN (1, 2)',
				'      AND EXISTS (',
				'          SELECT',
				'              1',
				'          FROM',
				'              u',
				'      )',
				'      AND (b=1 OR c=2)')],
		['a CTE body is re-flowed at its own indentation; UPDATE, SET and DELETE pass through', 'mysql',
			'WITH x AS (SELECT a, b AS bb FROM t WHERE a = 1) UPDATE t SET a = 1 WHERE id = 2; DELETE FROM t WHERE a = 2',
			lines(
				'WITH',
				'  x AS (',
				'    SELECT a,',
				'           b AS bb',
				'    FROM t',
				'    WHERE a=1',
				'  )',
				'UPDATE t',
				'SET',
				'  a=1',
				'WHERE id=2;',
				'',
				'DELETE FROM t',
				'WHERE a=2')],
		['a comma list of FROM targets puts each further target on its own line', 'sqlite',
			'SELECT * FROM a, b, c WHERE a.id = b.id',
			lines(
				'SELECT *',
				'FROM a,',
				'b,',
				'c',
				'WHERE a.id=b.id')],
		['a derived table after a comma keeps the targets before it', 'sqlserver',
			'SELECT * FROM t1, (SELECT a FROM t) AS x',
			lines(
				'SELECT *',
				'FROM t1,',
				'(',
				'SELECT',
				'a',
				'FROM',
				't',
				') AS x')],
		['a LATERAL subquery is not folded like a call: its lines get no commas', 'postgres',
			'SELECT * FROM t LEFT JOIN LATERAL (SELECT 1 AS one) l ON true',
			lines(
				'SELECT *',
				'FROM t',
				'LEFT JOIN LATERAL (',
				'SELECT',
				'1 AS one',
				') l ON true')],
		['INSERT and VALUES keep the first pass layout', 'sqlserver',
			'INSERT INTO t (a, b) VALUES (1, 2)',
			lines(
				'INSERT INTO',
				'  t (a, b)',
				'VALUES',
				'  (1, 2)')],
		['GROUP BY, HAVING and UNION each on one line', 'postgres',
			'SELECT a, COUNT(*) FROM t GROUP BY a, b HAVING COUNT(*) > 1 UNION ALL SELECT 1, 2',
			lines(
				'SELECT a,',
				'       COUNT(*)',
				'FROM t',
				'GROUP BY a, b',
				'HAVING COUNT(*)>1',
				'UNION ALL',
				'SELECT 1,',
				'       2')],
		['statements stay one blank line apart', null,
			'SELECT a AS x FROM t; SELECT 2',
			lines(
				'SELECT a AS x',
				'FROM t;',
				'',
				'SELECT 2')],
	])('%s (%s)', expectFormatted);

	test('the generic dialect refuses a dollar-quoted body', () => {
		expect(() => formatSql('SELECT $$x$$', null)).toThrow();
		expect(formatSql('SELECT $$x$$', 'postgres')).toBe('SELECT $$x$$');
	});
});

describe('formatSql: dense operators never open a comment', () => {
	test.each<FormatCase>([
		['minus before a negative number', 'sqlserver',
			'UPDATE a SET balance = balance - -5 WHERE id = 1',
			lines('UPDATE a', 'SET', '  balance=balance- -5', 'WHERE id=1')],
		['minus before a negative number in a condition', 'mysql',
			'SELECT * FROM t WHERE a - -1 > 0 AND b = 2',
			lines('SELECT *', 'FROM t', 'WHERE a- -1>0', '      AND b=2')],
		['slash before a star', null,
			'SELECT a / *b FROM t',
			lines('SELECT a/ *b', 'FROM t')],
		['a comment in the text stays a comment', 'postgres',
			'SELECT a -- note\nFROM t',
			lines('SELECT', '  a -- note', 'FROM t')],
	])('%s (%s)', expectFormatted);

	test.each<[string, string, string, string]>([
		['minus signs joined by the formatter get their blank back', 'a - -1', 'a--1', 'a- -1'],
		['slash and star likewise', 'x / *y', 'x/*y', 'x/ *y'],
		['a blank the formatter kept stays one blank', 'a - -1', 'a- -1', 'a- -1'],
		['marks that touched in the source stay as they were', "'--' /**/", "'--' /**/", "'--' /**/"],
	])('keepCommentMarksApart: %s', (_name, source, formatted, expected) => {
		expect(keepCommentMarksApart(source, formatted)).toBe(expected);
	});

	test('a first pass that changed more than white space is refused', () => {
		expect(() => keepCommentMarksApart('SELECT a', 'SELECT b')).toThrow();
	});
});

describe('formatSql: comments on clause head lines', () => {
	test.each<FormatCase>([
		['SELECT', 'sqlserver', 'SELECT -- cols\n a, b FROM t',
			lines('SELECT -- cols', '  a,', '  b', 'FROM t')],
		['ORDER BY', 'sqlserver', 'SELECT a FROM t ORDER BY -- ord\n a, b',
			lines('SELECT a', 'FROM t', 'ORDER BY -- ord', '  a,', '  b')],
		['an OFFSET head is not taken into ORDER BY', 'sqlserver', 'SELECT a FROM t ORDER BY a OFFSET -- o\n 5 ROWS',
			lines('SELECT a', 'FROM t', 'ORDER BY a', 'OFFSET -- o', '  5 ROWS')],
		['a FETCH head is not taken into ORDER BY', 'postgres', 'SELECT a FROM t ORDER BY a OFFSET 5 ROWS FETCH -- f\n NEXT 1 ROWS ONLY',
			lines('SELECT a', 'FROM t', 'ORDER BY a OFFSET 5 ROWS', 'FETCH -- f', 'NEXT 1 ROWS ONLY')],
		['FROM', 'sqlserver', 'SELECT a FROM -- f\n t JOIN u ON u.id = t.id',
			lines('SELECT a', 'FROM -- f', '  t', '  JOIN u ON u.id=t.id')],
		['WHERE', 'sqlserver', 'SELECT a FROM t WHERE -- w\n a = 1 AND b = 2',
			lines('SELECT a', 'FROM t', 'WHERE -- w', '  a=1', '  AND b=2')],
		['unlike a comment in the WHERE body, which only stops merges across it', 'sqlserver',
			'SELECT a FROM t WHERE a = 1 -- first\n AND (b = 2 OR c = 3) /* x */ AND d = 4',
			lines('SELECT a', 'FROM t', 'WHERE a=1 -- first', '      AND (', '          b=2', '          OR c=3', '      ) /* x */', '      AND d=4')],
		['GROUP BY', 'sqlserver', 'SELECT a FROM t GROUP BY -- g\n a',
			lines('SELECT a', 'FROM t', 'GROUP BY -- g', '  a')],
		['a MySQL hash comment', 'mysql', 'SELECT -- x\n a FROM t # note\nWHERE b = 1',
			lines('SELECT -- x', '  a', 'FROM t # note', 'WHERE b=1')],
	])('%s (%s)', expectFormatted);
});

describe('formatSql: quoted runs and comments per dialect', () => {
	test.each<FormatCase>([
		['MySQL backslash escapes hide commas, quotes and parentheses', 'mysql',
			"SELECT 'it\\'s, FROM x' AS a, b FROM t WHERE c = 'd\\'(' AND (e = 1 OR f = 2)",
			lines("SELECT 'it\\'s, FROM x' AS a,", '       b', 'FROM t', "WHERE c='d\\'('", '      AND (e=1 OR f=2)')],
		['MySQL double-quoted strings escape with backslashes too', 'mysql',
			'SELECT "a\\", b" AS x, y FROM t',
			lines('SELECT "a\\", b" AS x,', '       y', 'FROM t')],
		['PostgreSQL E strings', 'postgres',
			"SELECT E'a\\'b, c' AS x, y FROM t",
			lines("SELECT E'a\\'b, c' AS x,", '       y', 'FROM t')],
		['a backslash is plain in a PostgreSQL standard string', 'postgres',
			"SELECT 'a\\', b FROM t",
			lines("SELECT 'a\\',", '       b', 'FROM t')],
		['PostgreSQL dollar-quoted text on one line', 'postgres',
			'SELECT $f$ a, (b $f$ AS x, y FROM t',
			lines('SELECT $f$ a, (b $f$ AS x,', '       y', 'FROM t')],
		['a function body is not taken for clauses', 'postgres',
			'CREATE FUNCTION f() RETURNS int AS $$\nSELECT a, b\n  FROM t\n$$ LANGUAGE sql; SELECT a,b FROM t',
			lines('CREATE FUNCTION f () RETURNS int AS $$', 'SELECT a, b', '  FROM t', '$$ LANGUAGE sql;', '',
				'SELECT a,', '       b', 'FROM t')],
		['brackets with ]] inside names', 'sqlserver',
			'SELECT [a]]b, (c] AS x, d FROM [t]]1] JOIN [u(] ON [u(].id = 1',
			lines('SELECT [a]]b, (c] AS x,', '       d', 'FROM [t]]1]', 'JOIN [u(] ON [u(].id=1')],
		['doubled double quotes inside names', 'sqlite',
			'SELECT "a"",b" AS x, y FROM t',
			lines('SELECT "a"",b" AS x,', '       y', 'FROM t')],
		['a string over a line break keeps its clause as the first pass wrote it', 'sqlserver',
			"SELECT a FROM t WHERE a = 'x\nFROM y' AND b = 1",
			lines('SELECT a', 'FROM t', 'WHERE', "  a='x", "FROM y'", '  AND b=1')],
		['a string over a line break in a select list', 'sqlite',
			"SELECT 'a,\n  b' AS s, c FROM t",
			lines('SELECT', "  'a,", "  b' AS s,", '  c', 'FROM t')],
		['a block comment over lines', 'sqlserver',
			'SELECT /* one\n   two, three */ a, b FROM t',
			lines('SELECT', '  /* one', '  two, three */', '  a,', '  b', 'FROM t')],
		['a string over a line break in a join keeps that join', 'postgres',
			"SELECT * FROM t JOIN u ON u.a = 'x\n  y' JOIN v ON v.id = t.id",
			lines('SELECT *', 'FROM t', "JOIN u ON u.a='x", "  y'", 'JOIN v ON v.id=t.id')],
	])('%s (%s)', expectFormatted);
});

describe('compactSqlLine', () => {
	test.each<[string, string, string]>([
		['keeps a blank before the parenthesis of NOT IN, EXISTS and AND', 'a NOT IN(1) AND EXISTS(x) AND(b)', 'a NOT IN (1) AND EXISTS (x) AND (b)'],
		['drops it after a function, VALUES or a table name', 'COUNT (*), VALUES (1), t (a)', 'COUNT(*), VALUES(1), t(a)'],
		['no blank after "(" or before ")" and ","', '( a ,  b )', '(a, b)'],
		['white space runs become one blank', 'a \t\n  =  b', 'a = b'],
		['an operator before "(" keeps what is there', 'a = (b) + (c)', 'a = (b) + (c)'],
		['quoted runs copied unchanged', "'a  ,  ( b'  ,  [x  (]", "'a  ,  ( b', [x  (]"],
		['a block comment copied unchanged', 'a /*  ( , */ (b)', 'a /*  ( , */ (b)'],
	])('%s', (_name, input, expected) => {
		expect(compactSqlLine(input, 'sqlserver')).toBe(expected);
	});
});
