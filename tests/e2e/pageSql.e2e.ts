// The catalog queries the page writes itself (go to definition, the routine
// list, the plan request) against the real PostgreSQL and MariaDB, with names
// built to break out of a literal or a quoted name, under each session
// setting that changes how the server reads quotes and backslashes. Each
// query must find exactly the object named: every hostile name calls a canary
// function that records each call, and the canary's table must stay empty.

import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeInPage } from './harness';
import { prepareProfile, useWorkbench, type Profile } from './steps';
import { quoteIdentifierIfNeeded } from '../../web/src/common/completionCandidates';
import { definitionLookups } from '../../web/src/common/definitionLookups';
import { fetchEstimatedPlan } from '../../web/src/common/plan';
import { readRoutines, routineListSql } from '../../web/src/common/routineList';
import type { CellValue, DbKind, ExecuteQueryResponse, QueryResult } from '../../web/src/common/records';
import { mariaDbRequest, postgresRequest, sqliteRequest } from './profiles';

/** Names that end a literal or a quoted name early when the page's quoting does not hold; `call` is the canary's call. */
function hostileNames(call: string): string[] {
	return [
		`q' OR ${call} > 0 OR 'a' = 'a`,
		`b\\' OR ${call} > 0 --`,
		`d" OR ${call} > 0 --`,
		`k\` OR ${call} > 0 --`,
		`r] OR ${call} > 0 --`,
		`c -- OR ${call}`,
		`s; SELECT ${call}; --`,
		'e\\',
	];
}

const pgName = (name: string) => `"${name.replace(/"/g, '""')}"`;
const myName = (name: string) => `\`${name.replace(/`/g, '``')}\``;

async function run(page: Page, profile: Profile, sql: string): Promise<QueryResult[]> {
	const reply = await invokeInPage<ExecuteQueryResponse>(page, 'execute_query', { id: profile.id, sql });
	if (reply.error !== null) {
		throw new Error(reply.error);
	}
	return reply.results;
}

async function firstCell(page: Page, profile: Profile, sql: string): Promise<CellValue> {
	return (await run(page, profile, sql))[0].rows[0][0];
}

/** Each lookup's text, or its failure as "failed". */
async function lookupTexts(page: Page, profile: Profile, kind: DbKind, parts: string[]): Promise<Record<string, string | null>> {
	const texts: Record<string, string | null> = {};
	for (const lookup of definitionLookups(kind, parts)) {
		try {
			texts[lookup.label] = lookup.extract(await run(page, profile, lookup.sql));
		} catch {
			texts[lookup.label] = 'failed';
		}
	}
	return texts;
}

describe('page-built catalog queries with hostile names', () => {
	const bench = useWorkbench('ostrafel-pagesql-');

	test('PostgreSQL, standard_conforming_strings on and off: definitions, routines and plans read only the object named', async () => {
		const { page } = bench;
		const pg = await prepareProfile(page, postgresRequest('PG hostile'));
		const names = hostileNames('hostile.canary()');
		await run(page, pg, 'DROP SCHEMA IF EXISTS hostile CASCADE');
		await run(page, pg, 'CREATE SCHEMA hostile');
		await run(page, pg, 'CREATE TABLE hostile.canary_calls (n integer)');
		await run(page, pg, 'CREATE FUNCTION hostile.canary() RETURNS integer LANGUAGE sql AS $$ INSERT INTO hostile.canary_calls VALUES (1) RETURNING 1 $$');
		for (const [i, name] of names.entries()) {
			await run(page, pg, `CREATE TABLE hostile.${pgName(name)} (col_${i} integer)`);
			await run(page, pg, `CREATE FUNCTION hostile.${pgName(name)}() RETURNS text LANGUAGE sql AS $$ SELECT 'marker-${i}'::text $$`);
		}
		try {
			for (const setting of ['on', 'off']) {
				await run(page, pg, `SET standard_conforming_strings = ${setting}`);
				for (const [i, name] of names.entries()) {
					const texts = await lookupTexts(page, pg, 'postgres', ['hostile', name]);
					expect(texts.function, `${setting}: ${name}`).toMatch(new RegExp(`^CREATE OR REPLACE FUNCTION hostile\\.[\\s\\S]*'marker-${i}'`));
					expect(texts.view, `${setting}: ${name}`).toBeNull();
					expect(texts.table, `${setting}: ${name}`).toBe(`-- Columns of ${name}:\n--   col_${i} integer`);
					const unqualified = await lookupTexts(page, pg, 'postgres', [name]);
					expect(unqualified.table, `${setting}: ${name}`).toBe(texts.table);
					const plan = await fetchEstimatedPlan((id, sql) => run(page, pg, sql), 'postgres', pg.id, `SELECT * FROM hostile.${pgName(name)}`);
					expect(plan.operators.map(o => [o.name, o.detail])).toEqual([['Seq Scan', name]]);
				}
				const routines = readRoutines(await run(page, pg, routineListSql.postgres!)).filter(r => r.schema === 'hostile');
				expect(routines.map(r => r.name).sort()).toEqual(['canary', ...names].sort());
				// The setting is still the session's: the queries ran under it.
				expect(await firstCell(page, pg, 'SHOW standard_conforming_strings')).toBe(setting);
			}
			expect(await firstCell(page, pg, 'SELECT count(*)::text FROM hostile.canary_calls')).toBe('0');
		} finally {
			await run(page, pg, 'RESET standard_conforming_strings');
			await run(page, pg, 'DROP SCHEMA hostile CASCADE');
		}
		expect(page.problems).toEqual([]);
	});

	test('MariaDB, sql_mode with and without NO_BACKSLASH_ESCAPES and ANSI_QUOTES: a database written before the name is kept', async () => {
		const { page } = bench;
		const my = await prepareProfile(page, mariaDbRequest('Maria hostile'));
		const names = hostileNames('canary()');
		const other = 'pagesql_other';
		await run(page, my, `DROP DATABASE IF EXISTS ${other}`);
		await run(page, my, `CREATE DATABASE ${other}`);
		await run(page, my, 'DROP TABLE IF EXISTS canary_calls');
		await run(page, my, 'DROP FUNCTION IF EXISTS canary');
		await run(page, my, 'CREATE TABLE canary_calls (n int)');
		await run(page, my, 'CREATE FUNCTION canary() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO canary_calls VALUES (1); RETURN 1; END');
		for (const [i, name] of names.entries()) {
			// The same name in the profile's database and in another one, told apart by their columns.
			await run(page, my, `CREATE TABLE ${myName(name)} (here_${i} int)`);
			await run(page, my, `CREATE TABLE ${other}.${myName(name)} (other_${i} int)`);
			await run(page, my, `CREATE PROCEDURE ${other}.${myName(name)}() SELECT 'marker-${i}'`);
		}
		try {
			for (const mode of ['', 'NO_BACKSLASH_ESCAPES', 'ANSI_QUOTES', 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES']) {
				await run(page, my, `SET SESSION sql_mode = '${mode}'`);
				for (const [i, name] of names.entries()) {
					const texts = await lookupTexts(page, my, 'mysql', [other, name]);
					expect(texts.table, `${mode}: ${name}`).toMatch(new RegExp(`^CREATE TABLE [\\s\\S]*other_${i}`));
					expect(texts.table, `${mode}: ${name}`).not.toMatch(/here_/);
					expect(texts.view, `${mode}: ${name}`).toBe('failed');
					expect(texts.function, `${mode}: ${name}`).toBe('failed');
					expect(texts.procedure, `${mode}: ${name}`).toMatch(new RegExp(`^CREATE [\\s\\S]*PROCEDURE [\\s\\S]*'marker-${i}'`));
					const here = await lookupTexts(page, my, 'mysql', [name]);
					expect(here.table, `${mode}: ${name}`).toMatch(new RegExp(`^CREATE TABLE [\\s\\S]*here_${i}`));
				}
				const routines = readRoutines(await run(page, my, routineListSql.mysql!)).filter(r => r.schema === other);
				expect(routines.map(r => r.name).sort()).toEqual([...names].sort());
				expect(await firstCell(page, my, 'SELECT @@SESSION.sql_mode')).toBe(mode);
			}
			expect(String(await firstCell(page, my, 'SELECT COUNT(*) FROM canary_calls'))).toBe('0');
		} finally {
			await run(page, my, 'SET SESSION sql_mode = DEFAULT');
			for (const name of names) {
				await run(page, my, `DROP TABLE ${myName(name)}`);
			}
			await run(page, my, `DROP DATABASE ${other}`);
			await run(page, my, 'DROP FUNCTION canary');
			await run(page, my, 'DROP TABLE canary_calls');
		}
		expect(page.problems).toEqual([]);
	});

	test('completion writes every keyword as the server reads a name: MariaDB\'s own keyword list and SQLite\'s', async () => {
		const { page, folder } = bench;
		const my = await prepareProfile(page, mariaDbRequest('Maria words'));
		const keywords = (await run(page, my, 'SELECT WORD FROM information_schema.KEYWORDS'))[0].rows
			.map(r => String(r[0])).filter(w => /^[A-Za-z_][A-Za-z0-9_]*$/.test(w));
		expect(keywords.length).toBeGreaterThan(600);
		const bare = keywords.filter(w => quoteIdentifierIfNeeded(w.toLowerCase(), 'mysql') === w.toLowerCase());
		expect(bare.length).toBeGreaterThan(300);
		expect(bare).not.toContain('ORDER');
		// Each keyword a column, created with backticks; then read back as completion writes it, in a select list, a WHERE and an ORDER BY.
		await run(page, my, 'DROP TABLE IF EXISTS keyword_columns');
		await run(page, my, `CREATE TABLE keyword_columns (${keywords.map(w => `\`${w.toLowerCase()}\` int`).join(', ')})`);
		try {
			const names = keywords.map(w => quoteIdentifierIfNeeded(w.toLowerCase(), 'mysql'));
			for (const mode of ['', 'ANSI_QUOTES']) {
				await run(page, my, `SET SESSION sql_mode = '${mode}'`);
				const read = await run(page, my, `SELECT ${names.join(', ')} FROM keyword_columns WHERE ${names.map(n => `${n} IS NULL`).join(' AND ')} ORDER BY ${names.join(', ')}`);
				expect(read[0].columns).toEqual(keywords.map(w => w.toLowerCase()));
			}
		} finally {
			await run(page, my, 'SET SESSION sql_mode = DEFAULT');
			await run(page, my, 'DROP TABLE keyword_columns');
		}

		const filePath = join(folder, 'words.db');
		writeFileSync(filePath, '');
		const lite = await prepareProfile(page, sqliteRequest('Lite words', filePath));
		const words = ['order', 'key', 'group', 'values', 'user', 'name', 'status'];
		await run(page, lite, `CREATE TABLE t (${words.map(w => `"${w}" integer`).join(', ')})`);
		await run(page, lite, `INSERT INTO t VALUES (${words.map((_, i) => i).join(', ')})`);
		const names = words.map(w => quoteIdentifierIfNeeded(w, 'sqlite'));
		expect(names).toEqual(['"order"', '"key"', '"group"', '"values"', 'user', 'name', 'status']);
		const read = await run(page, lite, `SELECT ${names.join(', ')} FROM t WHERE ${names.map(n => `${n} >= 0`).join(' AND ')} ORDER BY ${names.join(', ')}`);
		expect(read[0].rows).toEqual([words.map((_, i) => i)]);
		expect(page.problems).toEqual([]);
	});
});
