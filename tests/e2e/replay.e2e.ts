// Cells as each server's own client shows them, and INSERT exports replayed
// by that client.
//
// The cells: one row of values at the edges of their types (numerics of
// every scale, single and double floats, the infinite dates, money, JSON
// values) read through the page, each compared with what psql or mariadb
// prints for the same query; PostgreSQL's in both its binary and its text
// format. Where the page's text must differ, the case says what it shows and
// why.
//
// The exports: a table of awkward
// values (bytes with 00 and FF, no bytes, a text that spells a hex literal,
// NUL where the kind can hold it, backslashes at the end and inside, quotes,
// line breaks, emoji, the largest integers, decimals, dates, NaN and
// ±Infinity, -0, infinite dates, JSON texts, numbers, nulls and nested
// values) is read through the page, exported through its Export menu,
// run into a fresh table by psql, mariadb or sqlite3 under each session
// setting that changes how literals read, and compared with the source cell
// by cell through that same client.

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Download, Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { gridText, bindScratchTab, prepareProfile, runAndWait, setEditorText, useWorkbench } from './steps';

interface Client {
	/** Runs a script; answers what the client printed. */
	run(script: string, env?: Record<string, string>): string;
	/** Every cell of the table, in a form that shows each byte and each storage class. */
	cells(table: string): string;
	/** The fields of the one row a query gives, as the client prints them. */
	row?(sql: string): string[];
}

function mustHave(names: string[]): void {
	for (const name of names) {
		if (!process.env[name]) {
			throw new Error(`${name} is not set (source the test-env file)`);
		}
	}
}

const psql: Client = {
	run: (script, env = {}) => execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-A', '-t', '-F', '|'], {
		input: script, env: { ...process.env, ...env }, encoding: 'utf8',
	}),
	/** The fields of the one row a query gives, as psql -XAt prints them. */
	row: sql => execFileSync('psql', ['-X', '-A', '-t', '-F', '\x1f', '-c', sql], { env: process.env, encoding: 'utf8' })
		.replace(/\n$/, '').split('\x1f'),
	cells: table => psql.run(`SELECT * FROM ${table} ORDER BY id`),
};

function mariadbArgs(): string[] {
	return ['-h', process.env.MYSQL_HOST!, '-P', process.env.MYSQL_TCP_PORT!, '-u', process.env.MYSQL_USER!,
		'--default-character-set=utf8mb4', '-N', '-B', process.env.MYSQL_DB!];
}

const mariadb: Client = {
	run: script => execFileSync('mariadb', mariadbArgs(), { input: script, env: process.env, encoding: 'utf8' }),
	row: sql => execFileSync('mariadb', [...mariadbArgs(), '--raw', '-e', sql], { env: process.env, encoding: 'utf8' })
		.replace(/\n$/, '').split('\t'),
	cells: table => mariadb.run(`SELECT id, HEX(bin), HEX(blb), HEX(t), big, num, dbl, d, dt FROM ${table} ORDER BY id;`),
};

function sqlite(file: string): Client {
	const client: Client = {
		run: script => execFileSync('sqlite3', ['-bail', file], { input: script, encoding: 'utf8' }),
		cells: table => {
			const shown = (c: string) => `typeof(${c}) || ':' || CASE WHEN typeof(${c}) IN ('text', 'blob') THEN hex(${c})`
				+ ` WHEN typeof(${c}) = 'real' THEN printf('%!.17g', ${c}) ELSE quote(${c}) END`;
			return client.run(`SELECT ${['id', 'bin', 't', 'r', 'big', 'num', 'd', 'loose'].map(shown).join(', ')} FROM ${table} ORDER BY id;`);
		},
	};
	return client;
}

interface ReplayCase {
	kind: 'postgres' | 'mysql' | 'sqlite';
	/** Creates the source table "replay_src" through the client. */
	setup: string;
	/** Creates the empty table "replay_dst" like the source. */
	fresh: string;
	/** The session settings a replay runs under: a name, and what sets it. */
	sessions: { name: string; script?: string; env?: Record<string, string> }[];
	/** Texts the grid must show in some cell. */
	shown: string[];
}

const CASES: ReplayCase[] = [
	{
		kind: 'postgres',
		setup: String.raw`
DROP TABLE IF EXISTS replay_src, replay_dst;
CREATE TABLE replay_src (id int PRIMARY KEY, bin bytea, t text, f float8, r float4, n numeric, big bigint, d date,
                         ts timestamp, tz timestamptz, j jsonb, k json);
INSERT INTO replay_src VALUES
  (1, '\x00ff41', '0x00FF41', 'NaN', 'NaN', 'NaN', 9223372036854775807, '2024-02-29', '2024-05-01 13:45:01.123456',
   '2024-01-31 10:00:00+02', '"str"', '"str"'),
  (2, '\x', 'end\', 'Infinity', 'Infinity', 'Infinity', -9223372036854775808, '0001-01-01', '1999-12-31 23:59:59',
   '2024-01-31 00:00:00.5+00', '5', '-2.5'),
  (3, '\xff00', E'in\\side ''quoted'' "dq" \x60bt\x60', '-Infinity', '-Infinity', '-Infinity', 0, '9999-12-31',
   '2000-01-01 00:00:00', '1970-01-01 00:00:00+00', 'null', 'null'),
  (4, NULL, E'two\nlines\r\nand 😀 emoji', '-0', '-0', 12345678901234567890.123456789, 1, '2000-02-29', 'infinity',
   '-infinity', '{"a": [1, "x", null, true], "b": {"c": 1.5}}', '{"a":[1,"x",null,true],"b":{"c":1.5}}'),
  (5, '\x5c27', E'\\''; DROP TABLE replay_src; --', 1e308, 1.5, -0.0000001, -1, 'infinity', '-infinity', NULL,
   'true', '"it''s \\ \"q\""'),
  (6, NULL, '', 0.1, 0.1, 0.50, NULL, '-infinity', NULL, 'infinity', '[]', '{}'),
  (7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
`,
		fresh: 'DROP TABLE IF EXISTS replay_dst; CREATE TABLE replay_dst (LIKE replay_src);',
		sessions: [
			{ name: 'standard_conforming_strings on' },
			{ name: 'standard_conforming_strings off', env: { PGOPTIONS: '-c standard_conforming_strings=off' } },
		],
		shown: ['NaN', 'Infinity', '-Infinity', '-0', '0x00FF41', '0x', 'infinity', '-infinity', 'str'],
	},
	{
		kind: 'mysql',
		setup: String.raw`
DROP TABLE IF EXISTS replay_src, replay_dst;
CREATE TABLE replay_src (id int PRIMARY KEY, bin varbinary(64), blb blob, t text CHARACTER SET utf8mb4, big bigint,
                         num decimal(30,10), dbl double, d date, dt datetime(6)) CHARACTER SET utf8mb4;
INSERT INTO replay_src VALUES
  (1, X'00FF41', X'41', '0x00FF41', 9223372036854775807, 12345678901234567890.0123456789, 1.5, '2024-02-29',
   '2024-05-01 13:45:01.123456'),
  (2, X'', X'', 'end\\', -9223372036854775808, -0.0000000001, -2.5e-300, '1000-01-01', '1999-12-31 23:59:59'),
  (3, X'FF', NULL, 'in\\side ''quoted'' "dq" ` + '`bt`' + String.raw`', 0, 0, 1e308, '9999-12-31', '2000-01-01 00:00:00'),
  (4, NULL, X'C3A9', CONCAT('nul', CHAR(0 USING utf8mb4), 'inside'), 1, 0.5, -0.0, NULL, NULL),
  (5, X'5C27', NULL, 'two\nlines\r\nand 😀 emoji', -1, -1, 0.1, NULL, NULL),
  (6, NULL, NULL, '\\''; DROP TABLE replay_src; --', NULL, NULL, NULL, NULL, NULL),
  (7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
`,
		fresh: 'DROP TABLE IF EXISTS replay_dst; CREATE TABLE replay_dst LIKE replay_src;',
		sessions: [
			{ name: 'backslash escapes' },
			{ name: 'NO_BACKSLASH_ESCAPES', script: "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n" },
		],
		shown: ['0x00FF41', '0x41', '0x'],
	},
	{
		kind: 'sqlite',
		setup: String.raw`
CREATE TABLE replay_src (id INTEGER PRIMARY KEY, bin BLOB, t TEXT, r REAL, big INTEGER, num TEXT, d DATE, loose);
INSERT INTO replay_src VALUES
  (1, x'00FF41', '0x00FF41', 9e999, 9223372036854775807, '12345678901234567890.123456789', '2024-02-29', x'41'),
  (2, x'', 'end\', -9e999, -9223372036854775808, '-0.5', '1999-12-31', 'plain'),
  (3, x'FF00', 'in\side ''quoted'' "dq" ` + '`bt`' + String.raw`', 1.5, 0, '0', '9999-12-31', 42),
  (4, 'ab', CAST(x'6E756C00696E73696465' AS TEXT), -2.5e-300, 1, NULL, NULL, 2.5),
  (5, NULL, 'two' || char(10) || 'lines' || char(13, 10) || 'and 😀 emoji', 1e308, -1, NULL, NULL, NULL),
  (6, NULL, '\''; DROP TABLE replay_src; --', 0.1, NULL, NULL, NULL, NULL),
  (7, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
`,
		fresh: 'DROP TABLE IF EXISTS replay_dst; CREATE TABLE replay_dst (id INTEGER PRIMARY KEY, bin BLOB, t TEXT, r REAL, big INTEGER, num TEXT, d DATE, loose);',
		sessions: [{ name: 'default' }],
		shown: ['Infinity', '-Infinity', '0x00FF41', 'ab', '0x41'],
	},
];

/** The connection profile of the test environment's server of a kind. */
function serverRequest(kind: 'postgres' | 'mysql'): Record<string, unknown> {
	if (kind === 'postgres') {
		mustHave(['PGHOST', 'PGPORT']);
		return {
			name: 'PG', kind, host: process.env.PGHOST, port: Number(process.env.PGPORT), database: process.env.PGDATABASE ?? 'postgres',
			username: process.env.PGUSER ?? 'postgres', password: process.env.PGPASSWORD ?? '',
		};
	}
	mustHave(['MYSQL_HOST', 'MYSQL_TCP_PORT', 'MYSQL_USER', 'MYSQL_DB']);
	return {
		name: 'Maria', kind, host: process.env.MYSQL_HOST, port: Number(process.env.MYSQL_TCP_PORT), database: process.env.MYSQL_DB,
		username: process.env.MYSQL_USER, password: process.env.MYSQL_PWD ?? '',
	};
}

async function exportInserts(page: Page, table: string): Promise<string> {
	const [download] = await Promise.all([
		page.waitForEvent('download') as Promise<Download>,
		(async () => {
			await page.click('#export-btn');
			await page.locator('.menu > button', { hasText: 'Export as SQL INSERTs' }).first().click();
			await page.waitForFunction(() => (document.getElementById('inserts-dialog') as HTMLDialogElement).open);
			await page.fill('#inserts-table', table);
			await page.click('#inserts-ok');
		})(),
	]);
	return readFileSync(await download.path(), 'utf8');
}

describe('INSERT exports replayed by the server\'s own client', () => {
	const bench = useWorkbench('ostrafel-replay-');

	test.each(CASES)('$kind', async ({ kind, setup, fresh, sessions, shown }) => {
		const { page, folder } = bench;
		let client: Client;
		let req: Record<string, unknown>;
		if (kind === 'postgres' || kind === 'mysql') {
			client = kind === 'postgres' ? psql : mariadb;
			req = serverRequest(kind);
		} else {
			const filePath = join(folder, 'replay.db');
			client = sqlite(filePath);
			req = { name: 'Lite', kind, host: '', database: '', username: '', password: '', filePath };
		}
		client.run(setup);
		const source = client.cells('replay_src');
		expect(source.trim().split('\n').length).toBeGreaterThanOrEqual(7);

		const profile = await prepareProfile(page, req);
		await bindScratchTab(page, profile);
		await setEditorText(page, 'SELECT * FROM replay_src ORDER BY id');
		await runAndWait(page);
		const grid = (await gridText(page)).rows.flat();
		for (const text of shown) {
			expect(grid, text).toContain(text);
		}
		const script = await exportInserts(page, 'replay_dst');
		writeFileSync(join(folder, `replay-${kind}.sql`), script);

		for (const session of sessions) {
			client.run(fresh);
			if (kind === 'postgres') {
				psql.run(script, session.env);
			} else {
				client.run((session.script ?? '') + script);
			}
			expect(client.cells('replay_dst'), `${kind}, ${session.name}:\n${script}`).toBe(source);
		}
		expect(page.problems).toEqual([]);
	});
});

interface ClientTextCase {
	expression: string;
	/** Where the page's text differs from the client's: what it shows, and why it must. */
	differs?: { shown: string; reason: string };
}

const DATE_FORM = 'the page\'s date text: years counted from year 0 (1 BC), with a sign before year 1 and past 9999';
const JSON_FORM = 'a JSON column\'s cell is the JSON value itself (a string as its text, objects compact, a JSON null as null)';
const NUMBER_FORM = 'a float is a JSON number, shown in the page\'s number form (the digits the client shows, its own notation)';

const CLIENT_TEXT_CASES: { kind: 'postgres' | 'mysql'; setup?: string; cases: ClientTextCase[] }[] = [
	{
		kind: 'postgres',
		cases: [
			{ expression: '0::numeric' },
			{ expression: '0.000::numeric' },
			{ expression: '0::numeric(10,3)' },
			{ expression: '1e-7::numeric' },
			{ expression: '0.0000001::numeric(20,10)' },
			{ expression: '(-1e-12)::numeric' },
			{ expression: '123456789012345678901234567890.123456789::numeric' },
			{ expression: "'NaN'::numeric" },
			{ expression: '1.2345::real' },
			{ expression: '3.4028235e38::real' },
			{ expression: '1e-45::real' },
			{ expression: "'-0'::real" },
			{ expression: '0.1::float8' },
			{ expression: '1e308::float8' },
			{ expression: '1e-7::real', differs: { shown: '1e-7', reason: NUMBER_FORM } },
			{ expression: '1e15::float8', differs: { shown: '1000000000000000', reason: NUMBER_FORM } },
			{ expression: "'infinity'::date" },
			{ expression: "'-infinity'::date" },
			{ expression: "'4713-01-01 BC'::date", differs: { shown: '-4712-01-01', reason: DATE_FORM } },
			{ expression: "'294276-12-31'::date", differs: { shown: '+294276-12-31', reason: DATE_FORM } },
			{ expression: "'infinity'::timestamp" },
			{ expression: "'-infinity'::timestamp" },
			{ expression: "'4713-01-01 00:00:00 BC'::timestamp", differs: { shown: '-4712-01-01 00:00:00', reason: DATE_FORM } },
			{ expression: "'294276-12-31 23:59:59'::timestamp", differs: { shown: '+294276-12-31 23:59:59', reason: DATE_FORM } },
			{ expression: "'infinity'::timestamptz" },
			{ expression: "'-infinity'::timestamptz" },
			{ expression: '1::money' },
			{ expression: '(-1234.56)::money' },
			{ expression: '\'"str"\'::jsonb', differs: { shown: 'str', reason: JSON_FORM } },
			{ expression: '\'{"a": [1, "x"]}\'::jsonb', differs: { shown: '{"a":[1,"x"]}', reason: JSON_FORM } },
			{ expression: "'null'::jsonb", differs: { shown: 'NULL', reason: JSON_FORM } },
		],
	},
	{
		kind: 'mysql',
		setup: 'DROP TABLE IF EXISTS client_text_floats; CREATE TABLE client_text_floats (f FLOAT); INSERT INTO client_text_floats VALUES (1.2345);',
		cases: [
			{ expression: 'CAST(0.0000001 AS DECIMAL(20,10))' },
			{ expression: '0.0' },
			{ expression: 'CAST(0 AS DECIMAL(10,3))' },
			{ expression: 'CAST(-1e-12 AS DECIMAL(30,20))' },
			{ expression: '123456789012345678901234567890.123456789' },
			{ expression: 'CAST(1.2345 AS FLOAT)' },
			{ expression: '(SELECT f FROM client_text_floats)' },
			{ expression: 'CAST(3.4028235e38 AS FLOAT)', differs: { shown: '3.40282e+38', reason: NUMBER_FORM } },
			{
				expression: 'CAST(1e-45 AS FLOAT)',
				differs: { shown: '1e-45', reason: 'the shortest text that reads back as the same 32-bit value; the server writes six digits' },
			},
			{ expression: '0.1e0' },
			{ expression: '1e308', differs: { shown: '1e+308', reason: NUMBER_FORM } },
		],
	},
];

describe('cells as the server\'s own client shows them', () => {
	const bench = useWorkbench('ostrafel-client-text-');

	test.each(CLIENT_TEXT_CASES)('$kind', async ({ kind, setup, cases }) => {
		const { page } = bench;
		const client = kind === 'postgres' ? psql : mariadb;
		if (setup) {
			client.run(setup);
		}
		const profile = await prepareProfile(page, serverRequest(kind));
		await bindScratchTab(page, profile);
		const select = `SELECT ${cases.map((c, i) => `${c.expression} AS c${i}`).join(', ')}`;
		// PostgreSQL sends a statement's rows in the binary format when it reads every column so, else in the text
		// format: a column of a type without a binary reading (regclass) makes the same cells come as text.
		const forms = kind === 'postgres' ? [select, `${select}, 'pg_class'::regclass AS rel`] : [select];
		const expected = client.row!(select);
		expect(expected.length).toBe(cases.length);
		for (const sql of forms) {
			await setEditorText(page, sql);
			await runAndWait(page);
			const shown = (await gridText(page)).rows[0].slice(0, cases.length);
			const differences = cases.flatMap((c, i) => shown[i] === (c.differs?.shown ?? expected[i])
				? [] : [`${c.expression}: the page shows ${JSON.stringify(shown[i])}, the client ${JSON.stringify(expected[i])}`]);
			expect(differences, sql).toEqual([]);
		}
		// Each listed difference is one: where the page and the client agree, the case says nothing.
		expect(cases.filter((c, i) => c.differs && c.differs.shown === expected[i]).map(c => c.expression)).toEqual([]);
		expect(page.problems).toEqual([]);
	});
});
