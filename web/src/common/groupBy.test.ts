import { describe, expect, test } from 'vitest';
import {
	caretInGroupBy, findClauseKeywords, groupByCandidates, groupByExpressions, isGroupableExpression, maskSqlText,
	normalizeSqlFragment, selectListExpressions, splitTopLevelCommas, stripSelectAlias,
} from './groupBy';

describe('scanning fragments', () => {
	test('words, commas and depths; comments and string contents blanked, names passed over', () => {
		const fragment = "f(a, 'x,y') -- c, d\n, \"q,r\" /* e, /* f */ g */ [s,t] `u,v`";
		const scanned = maskSqlText(fragment);
		expect(scanned.words.map(w => [w.word, w.depth])).toEqual([['f', 0], ['a', 1]]);
		expect(scanned.commas.map(c => [c.offset, c.depth])).toEqual([[3, 1], [20, 0]]);
		expect(scanned.code).toBe(`f(a, '   ')        \n, "q,r"${' '.repeat(20)}[s,t] \`u,v\``);
		expect(scanned.code.length).toBe(fragment.length);
	});

	test.each<[string, string]>([
		['  a   +\n\tb  ', 'a + b'],
		['a -- note\n+ b', 'a + b'],
		["x = 'two  blanks'", "x = 'two  blanks'"],
		['f( /* a /* b */ c */ x )', 'f( x )'],
		['"a  b" [c  d]', '"a  b" [c  d]'],
	])('normalizeSqlFragment(%j)', (fragment, expected) => {
		expect(normalizeSqlFragment(fragment)).toBe(expected);
	});

	test('top-level commas only', () => {
		expect(splitTopLevelCommas("a, f(b, c), 'd,e' , \"g,h\"")).toEqual(['a', ' f(b, c)', " 'd,e' ", ' "g,h"']);
	});

	test('clause keywords at depth 0, GROUP BY and ORDER BY as one', () => {
		const { words } = maskSqlText('select a from (select b from c group by b) x where y group  by a order by 1 limit 2');
		expect(findClauseKeywords(words).map(c => c.name)).toEqual(['SELECT', 'FROM', 'WHERE', 'GROUP BY', 'ORDER BY', 'LIMIT']);
	});

	test.each<[string, boolean]>([
		['', false],
		['SELECT a FROM t GROUP BY ', true],
		['SELECT a FROM t GROUP BY a, ', true],
		['SELECT a FROM t GROUP BY a HAVING ', false],
		['SELECT a FROM (SELECT b FROM c GROUP BY ', false],
		['SELECT a FROM t -- GROUP BY\n', false],
		["SELECT 'GROUP BY' FROM t WHERE ", false],
	])('caretInGroupBy(%j)', (text, expected) => {
		expect(caretInGroupBy(text)).toBe(expected);
	});
});

describe('SELECT items', () => {
	test.each<[string, string]>([
		['b AS bee', 'b'],
		['price * qty total', 'price * qty'],
		['a = b', 'a = b'],
		['a AND b', 'a AND b'],
		['x "Quoted Alias"', 'x'],
		['x AS [My Alias]', 'x'],
		['x AS "a b"', 'x'],
		['CAST(x AS int)', 'CAST(x AS int)'],
		['CAST(x AS int) AS y', 'CAST(x AS int)'],
		['t.col', 't.col'],
		['col', 'col'],
		['a as b as c', 'a as b'],
		['x FROM', 'x FROM'],
		['a + b', 'a + b'],
		['CASE WHEN a THEN b ELSE c END', 'CASE WHEN a THEN b ELSE c END'],
		['CASE WHEN a THEN b END kind', 'CASE WHEN a THEN b END'],
		['a IS NULL', 'a IS NULL'],
		['x IN y', 'x IN y'],
		['42 answer', '42'],
		['f(x) y', 'f(x)'],
	])('stripSelectAlias(%j)', (item, expected) => {
		expect(stripSelectAlias(item)).toBe(expected);
	});

	test.each<[string, boolean]>([
		['*', false], ['t.*', false], ['t . *', false], ["'text'", false], ['42', false], ['4.5', false], ['NULL', false],
		["DATE '2020-01-01'", false], ['SUM(x)', false], ['count (*) + 1', false], ['ROW_NUMBER() OVER (ORDER BY a)', false],
		["STRING_AGG(x, ',') WITHIN GROUP (ORDER BY x)", false], ['', false],
		['a', true], ['t.a', true], ['a + 1', true], ['UPPER(name)', true], ['summary', true], ['-1', true],
	])('isGroupableExpression(%j) is %s', (code, expected) => {
		expect(isGroupableExpression(code)).toBe(expected);
	});

	test.each<[string, string[]]>([
		['SELECT a, b AS bee, COUNT(*) FROM t GROUP BY ', ['a', 'b']],
		["SELECT *, t.*, 'text', 42, NULL, DATE '2020-01-01', SUM(x), ROW_NUMBER() OVER (ORDER BY a), "
			+ "STRING_AGG(x, ',') WITHIN GROUP (ORDER BY x) FROM t", []],
		['SELECT DISTINCT TOP (10) PERCENT WITH TIES x FROM t', ['x']],
		['SELECT TOP 5 x, y FROM t', ['x', 'y']],
		['SELECT ALL x FROM t', ['x']],
		['SELECT Name, name, NAME FROM t', ['Name']],
		['SELECT price * qty total, upper(  n ) FROM t', ['price * qty', 'upper( n )']],
		["SELECT 'a, b' AS c, x -- y, z\n FROM t", ['x']],
		['SELECT a, (SELECT MAX(b) FROM u) m FROM t', ['a']],
		['SELECT FROM t', []],
		['UPDATE t SET a = 1', []],
		['SELECT a, b', ['a', 'b']],
	])('selectListExpressions(%j)', (statement, expected) => {
		expect(selectListExpressions(statement)).toEqual(expected);
	});

	test.each<[string, string[]]>([
		['SELECT a FROM t GROUP BY A, b DESC, c asc HAVING x', ['a', 'b', 'c']],
		['SELECT a FROM t GROUP BY x ORDER BY y', ['x']],
		['SELECT a FROM t', []],
		['SELECT a FROM (SELECT b FROM u GROUP BY b) s GROUP BY  a  +  1 ', ['a + 1']],
		['SELECT a FROM t GROUP BY  ', []],
	])('groupByExpressions(%j)', (statement, expected) => {
		expect([...groupByExpressions(statement)]).toEqual(expected);
	});
});

describe('GROUP BY candidates', () => {
	test('everything missing: the combined item first, then each expression', () => {
		expect(groupByCandidates('SELECT a, b AS bee, COUNT(*) FROM t GROUP BY').map(c => [c.label, c.detail, c.kindPri])).toEqual([
			['a, b', 'GROUP BY — all SELECT expressions', -2],
			['a', 'from SELECT list', -1],
			['b', 'from SELECT list', -1 + 0.001],
		]);
		const [all, first] = groupByCandidates('SELECT a, b FROM t GROUP BY');
		expect(all.documentation).toBe('**a, b** — the whole GROUP BY list from this statement\'s SELECT list (aliases stripped, aggregates excluded). One accept inserts all 2 expressions at once.');
		expect(first.documentation).toBe('**a** — from this statement\'s SELECT list, alias stripped. Ready to group by.');
		expect(first).toMatchObject({ kind: 'column', insertText: 'a' });
	});

	test('with part of the list written, only what remains; one remaining expression has no combined item', () => {
		expect(groupByCandidates('SELECT a, b, c FROM t GROUP BY a').map(c => [c.label, c.detail])).toEqual([
			['b, c', 'GROUP BY — remaining SELECT expressions'], ['b', 'from SELECT list'], ['c', 'from SELECT list'],
		]);
		expect(groupByCandidates('SELECT a, b AS bee FROM t GROUP BY a').map(c => [c.label, c.detail])).toEqual([['b', 'from SELECT list']]);
	});

	test('markup inside an expression stays text in the documentation', () => {
		const [, first] = groupByCandidates('SELECT a*b*c, `x` FROM t GROUP BY');
		expect(first.documentation).toBe('**a\\*b\\*c** — from this statement\'s SELECT list, alias stripped. Ready to group by.');
	});
});
