import { describe, expect, test } from 'vitest';
import { language as mysqlBase } from 'monaco-editor/esm/vs/basic-languages/mysql/mysql.js';
import { language as pgsqlBase } from 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js';
import { language as sqlBase } from 'monaco-editor/esm/vs/basic-languages/sql/sql.js';
import { buildMonarchLanguage, functionCallRule, languageIdForKind, sqlWordPattern, type MonarchDefinition } from './monarch';

const bases = { sqlserver: sqlBase, mysql: mysqlBase, postgres: pgsqlBase, sqlite: sqlBase } as unknown as Record<string, MonarchDefinition>;

describe('buildMonarchLanguage', () => {
	test.each(['sqlserver', 'mysql', 'postgres', 'sqlite'] as const)('%s: root order, cases, keywords; base untouched', kind => {
		const base = bases[kind];
		const before = JSON.stringify(base, (_k, v) => (v instanceof RegExp ? v.source : v));
		const derived = buildMonarchLanguage(kind, base);
		expect(JSON.stringify(base, (_k, v) => (v instanceof RegExp ? v.source : v))).toBe(before);

		const root = derived.tokenizer.root as unknown[];
		const callAt = root.findIndex(rule => Array.isArray(rule) && rule[0] === functionCallRule[0]);
		const wordAt = root.findIndex(rule => Array.isArray(rule) && rule[0] !== functionCallRule[0] && (rule[1] as { cases?: object })?.cases && '@keywords' in (rule[1] as { cases: object }).cases);
		expect(callAt).toBeGreaterThan(0);
		expect(wordAt).toBe(callAt + (kind === 'postgres' ? 2 : 1));
		if (kind === 'postgres') {
			expect(String((root[callAt + 1] as unknown[])[0])).toBe('/::/');
		}
		const cases = Object.keys((root[wordAt] as [unknown, { cases: object }])[1].cases);
		expect(cases.indexOf('@types')).toBe(cases.indexOf('@keywords') - 1);

		expect(derived.operators).toEqual([]);
		expect(derived.keywords).toEqual(expect.arrayContaining(['AND', 'OR', 'LIKE']));
		const functions = new Set(derived.builtinFunctions!.map(f => f.toUpperCase()));
		expect(['AND', 'OR', 'LIKE', 'IN'].filter(w => functions.has(w))).toEqual([]);
		expect(functions.size).toBe(derived.builtinFunctions!.length);
	});

	test('PostgreSQL colours the statement words its base definition leaves out, each once', () => {
		const derived = buildMonarchLanguage('postgres', bases.postgres);
		expect(derived.keywords).toEqual(expect.arrayContaining(['UPDATE', 'INSERT', 'DELETE', 'SET', 'RETURNING', 'BEGIN', 'COMMIT']));
		const upper = derived.keywords!.map(k => k.toUpperCase());
		expect(new Set(upper).size).toBe(upper.length);
		expect(buildMonarchLanguage('sqlite', bases.sqlite).keywords).toEqual(expect.arrayContaining(['UPDATE', 'INSERT']));
	});

	test('language ids', () => {
		expect([languageIdForKind('sqlserver'), languageIdForKind('mysql'), languageIdForKind('postgres'), languageIdForKind('sqlite'), languageIdForKind(null)])
			.toEqual(['velno-tsql', 'velno-mysql', 'velno-pgsql', 'velno-sqlite', 'velno-tsql']);
	});

	test.each<[string, number, string]>([
		['SELECT @@ROWCOUNT', 12, '@@ROWCOUNT'],
		['SET @total = 1', 6, '@total'],
		['FROM #temp', 7, '#temp'],
		['SELECT $ACTION', 10, '$ACTION'],
		['SELECT a$b#c', 9, 'a$b#c'],
		['SELECT x.y', 9, 'y'],
	])('the word at the caret in %j keeps its prefix', (line, column, word) => {
		const words = [...line.matchAll(new RegExp(sqlWordPattern.source, 'g'))];
		const hit = words.find(m => m.index! <= column && column <= m.index! + m[0].length);
		expect(hit?.[0]).toBe(word);
	});
});
