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
	name: string;
	kind: 'postgres' | 'mysql' | 'sqlite';
	/** Every cell of a table as the client shows it, where the kind's own list of columns does not fit. */
	cells?: (client: Client, table: string) => string;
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
		name: 'postgres',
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
		shown: ['NaN', 'Infinity', '-Infinity', '-0', '0x00FF41', '0x', 'infinity', '-infinity', '"str"', 'null'],
	},
	{
		name: 'mysql',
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
		name: 'sqlite',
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
	{
		// Values whose cells are the server's own text: JSON texts (numbers beyond a double, duplicates, spaces,
		// top-level strings, JSON null), times with their offsets, a year past 9999, floats in exponent notation.
		name: 'postgres: the server\'s own texts',
		kind: 'postgres',
		setup: String.raw`
DROP TABLE IF EXISTS replay_src, replay_dst;
CREATE TABLE replay_src (id int PRIMARY KEY, j jsonb, k json, tz timetz, d date, ts timestamp, f float8, r float4, t time);
INSERT INTO replay_src VALUES
  (1, '12345678901234567890123', '{"a":1, "a":2}', '04:05:06.789+08', '10000-01-01', '10000-01-01 00:00:00.5',
   1e-06, 1.2345679e20, '13:45:00.5'),
  (2, '{"x": 1e-400, "y": [1e400, 0.1000000000000000055511151231257827]}', '{ "b" : 1,"a":2 }', '04:05:06.789-03:30',
   '5874897-12-31', '2024-01-31 13:45:00.05', 1e15, 4.9999997e-8, '00:00:00.000001'),
  (3, '"123.45"', '"it''s \\ \"q\""', '04:05:06+00', '0001-01-01', '294276-12-31 23:59:59.999999', 1e-5, 1e-5,
   '24:00:00'),
  (4, 'null', 'null', '24:00:00-15:59', '2024-02-29', NULL, 123456789012345, 1234567, NULL),
  (5, '{"a": 1.0, "s": "a\"b\\c\n"}', '[1e400, -0, 1E+2]', NULL, NULL, NULL, '-0', '-Infinity', NULL);
`,
		fresh: 'DROP TABLE IF EXISTS replay_dst; CREATE TABLE replay_dst (LIKE replay_src);',
		// json keeps its text; every other cell as psql writes it.
		cells: (client, table) => client.run(`SELECT id, j, k::text, tz, d, ts, f, r, t FROM ${table} ORDER BY id`),
		sessions: [
			{ name: 'standard_conforming_strings on' },
			{ name: 'standard_conforming_strings off', env: { PGOPTIONS: '-c standard_conforming_strings=off' } },
			{ name: 'another time zone', env: { PGOPTIONS: '-c TimeZone=America/St_Johns' } },
		],
		shown: ['12345678901234567890123', '{"a":1, "a":2}', '"123.45"', 'null', '04:05:06.789+08', '10000-01-01', '1e-06',
			'1.2345679e+20', '13:45:00.5'],
	},
	{
		// The server's own texts of the text protocol, kept: floats and rounded decimals with their zeros, YEAR
		// 0000, ZEROFILL, every digit of a fraction, dates no calendar has; and texts of latin1 and cp1251 columns.
		name: 'mysql: the server\'s own texts',
		kind: 'mysql',
		setup: String.raw`
SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES');
DROP TABLE IF EXISTS replay_src, replay_dst;
CREATE TABLE replay_src (id int PRIMARY KEY, f FLOAT(5,2), dbl DOUBLE, y YEAR, z INT(5) ZEROFILL, dt0 DATETIME,
                         dt4 DATETIME(4), t6 TIME(6), d DATE, l VARCHAR(8) CHARACTER SET latin1,
                         c VARCHAR(8) CHARACTER SET cp1251, j JSON) CHARACTER SET utf8mb4;
INSERT INTO replay_src VALUES
  (1, 1, 1e22, '0000', 42, '2024-01-31 13:45:00', '2024-01-31 13:45:00.5', '13:45:00', '2001-02-29', 'ä€', 'Привет',
   '{"a": 12345678901234567890123, "a": 1e-400}'),
  (2, 2.5, 1e-7, 2024, 7, '0000-00-00 00:00:00', '2001-02-29 23:59:59.9999', '-838:59:59', '0000-00-00', '', '',
   '"123.45"'),
  (3, NULL, -0.000001, NULL, NULL, NULL, NULL, '00:00:00.000001', NULL, NULL, NULL, 'null');
`,
		fresh: "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES'); DROP TABLE IF EXISTS replay_dst; CREATE TABLE replay_dst LIKE replay_src;",
		cells: (client, table) => client.run(`SELECT * FROM ${table} ORDER BY id;`),
		sessions: [
			{ name: 'backslash escapes', script: "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES');\n" },
			{ name: 'NO_BACKSLASH_ESCAPES', script: "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES,NO_BACKSLASH_ESCAPES');\n" },
		],
		shown: ['1.00', '1e22', '0000', '00042', '2024-01-31 13:45:00.5000', '13:45:00.000000', '2001-02-29',
			'0000-00-00', 'ä€', 'Привет', '"123.45"', 'null'],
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

	test.each(CASES)('$name', async ({ kind, setup, fresh, sessions, shown, cells }) => {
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
		const cellsOf = (table: string) => cells ? cells(client, table) : client.cells(table);
		const source = cellsOf('replay_src');
		expect(source.trim().split('\n').length).toBeGreaterThanOrEqual(cells ? 3 : 7);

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
			expect(cellsOf('replay_dst'), `${kind}, ${session.name}:\n${script}`).toBe(source);
		}
		expect(page.problems).toEqual([]);
	});
});

interface ClientTextCase {
	expression: string;
	/** Where the page's text differs from the client's: what it shows, and why it must. */
	differs?: { shown: string; reason: string };
}

const DATE_FORM = 'the page\'s date text: years counted from year 0 (1 BC), with a sign before year 1';

const CLIENT_TEXT_CASES: { name: string; kind: 'postgres' | 'mysql'; setup?: string; page?: string; cases: ClientTextCase[] }[] = [
	{
		name: 'postgres',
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
			{ expression: '1e-7::real' },
			{ expression: '1e15::float8' },
			// Floats at the thresholds of the exponent notation.
			{ expression: '1e-06::float8' },
			{ expression: '0.0001::float8' },
			{ expression: '1e14::float8' },
			{ expression: '1.2345679e20::real' },
			{ expression: '4.9999997e-8::real' },
			{ expression: '123456::real' },
			{ expression: '1234567::real' },
			{ expression: "'infinity'::date" },
			{ expression: "'-infinity'::date" },
			{ expression: "'4713-01-01 BC'::date", differs: { shown: '-4712-01-01', reason: DATE_FORM } },
			{ expression: "'294276-12-31'::date" },
			{ expression: "'10000-01-01'::date" },
			{ expression: "'infinity'::timestamp" },
			{ expression: "'-infinity'::timestamp" },
			{ expression: "'4713-01-01 00:00:00 BC'::timestamp", differs: { shown: '-4712-01-01 00:00:00', reason: DATE_FORM } },
			{ expression: "'294276-12-31 23:59:59'::timestamp" },
			{ expression: "'2024-01-31 13:45:00.5'::timestamp" },
			{ expression: "'13:45:00.5'::time" },
			{ expression: "'13:45:00.05'::time" },
			// A timetz with its offset.
			{ expression: "'04:05:06.789+08'::timetz" },
			{ expression: "'04:05:06.789-03:30'::timetz" },
			{ expression: "'04:05:06+00'::timetz" },
			{ expression: "'infinity'::timestamptz" },
			{ expression: "'-infinity'::timestamptz" },
			{ expression: '1::money' },
			{ expression: '(-1234.56)::money' },
			// JSON as the server's text: numbers beyond a double, json's duplicates, order and spaces, jsonb's spacing,
			// top-level strings with their quotes, JSON null as its word.
			{ expression: '\'"str"\'::jsonb' },
			{ expression: '\'"123.45"\'::jsonb' },
			{ expression: '\'{"a": [1, "x"]}\'::jsonb' },
			{ expression: "'null'::jsonb" },
			{ expression: "'12345678901234567890123'::jsonb" },
			{ expression: "'18446744073709551616'::json" },
			{ expression: "'0.1000000000000000055511151231257827'::jsonb" },
			{ expression: '\'{"x": 1e-400}\'::jsonb' },
			{ expression: "'[1e400]'::json" },
			{ expression: '\'{"a":1, "a":2}\'::json' },
			{ expression: '\'{ "b" : 1,"a":2 }\'::json' },
			{ expression: '\'{"a": 1.0}\'::jsonb' },
			{ expression: '\'{"b":1,"a":[1,2]}\'::jsonb' },
			{ expression: String.raw`'{"s": ["a\"b\\c\u00e9", {"t": "\t"}]}'::jsonb` },
		],
	},
	{
		name: 'mysql',
		kind: 'mysql',
		setup: `SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES');
DROP TABLE IF EXISTS client_text_floats; CREATE TABLE client_text_floats (f FLOAT); INSERT INTO client_text_floats VALUES (1.2345);
DROP TABLE IF EXISTS client_text_kept;
CREATE TABLE client_text_kept (f FLOAT(5,2), f3 FLOAT(7,3), y YEAR, y0 YEAR, z INT(5) ZEROFILL, zb BIGINT ZEROFILL,
  dt0 DATETIME, dt1 DATETIME(1), dt2 DATETIME(2), dt3 DATETIME(3), dt4 DATETIME(4), dt5 DATETIME(5), dt6 DATETIME(6),
  t0 TIME, t3 TIME(3), t6 TIME(6), bad DATE, baddt DATETIME(6), zero DATE, zerodt DATETIME);
INSERT INTO client_text_kept VALUES (1, 2.5, 2024, '0000', 42, 7, '2024-01-31 13:45:00', '2024-01-31 13:45:00.5',
  '2024-01-31 13:45:00.5', '2024-01-31 13:45:00.5', '2024-01-31 13:45:00.5', '2024-01-31 13:45:00.5',
  '2024-01-31 13:45:00', '13:45:00', '13:45:00.5', '13:45:00', '2001-02-29', '2001-02-29 23:59:59.999999',
  '0000-00-00', '0000-00-00 00:00:00');`,
		cases: [
			{ expression: 'CAST(0.0000001 AS DECIMAL(20,10))' },
			{ expression: '0.0' },
			{ expression: 'CAST(0 AS DECIMAL(10,3))' },
			{ expression: 'CAST(-1e-12 AS DECIMAL(30,20))' },
			{ expression: '123456789012345678901234567890.123456789' },
			{ expression: 'CAST(1.2345 AS FLOAT)' },
			{ expression: '(SELECT f FROM client_text_floats)' },
			{ expression: 'CAST(3.4028235e38 AS FLOAT)' },
			{ expression: 'CAST(1e-45 AS FLOAT)' },
			{ expression: '0.1e0' },
			{ expression: '1e308' },
			// The server's own text of each value, kept.
			{ expression: '1e22' },
			{ expression: '1e-7' },
			{ expression: '0.0000001e0' },
			{ expression: 'ROUND(1.004, 2)' },
			{ expression: 'ROUND(1e0, 2)' },
			...['f', 'f3', 'y', 'y0', 'z', 'zb', 'dt0', 'dt1', 'dt2', 'dt3', 'dt4', 'dt5', 'dt6', 't0', 't3', 't6', 'bad', 'baddt',
				'zero', 'zerodt'].map(column => ({ expression: `(SELECT ${column} FROM client_text_kept)` })),
		],
	},
	{
		// The texts of latin1, cp1251 and binary columns in a session whose character set SET NAMES changed.
		name: 'mysql after SET NAMES latin1',
		kind: 'mysql',
		setup: `DROP TABLE IF EXISTS client_text_names;
CREATE TABLE client_text_names (l VARCHAR(8) CHARACTER SET latin1, c VARCHAR(8) CHARACTER SET cp1251, b VARBINARY(4));
INSERT INTO client_text_names VALUES ('ä€', 'Привет', X'E4');`,
		page: 'SET NAMES latin1',
		cases: [
			{ expression: '(SELECT l FROM client_text_names)' },
			{ expression: "'ä€'" },
			{ expression: '(SELECT b FROM client_text_names)', differs: { shown: '0xE4', reason: 'bytes as their hex literal' } },
		],
	},
	{
		name: 'mysql after SET NAMES cp1251',
		kind: 'mysql',
		page: 'SET NAMES cp1251',
		cases: [
			{ expression: '(SELECT c FROM client_text_names)' },
			{ expression: "'Жук'" },
		],
	},
];

describe('cells as the server\'s own client shows them', () => {
	const bench = useWorkbench('ostrafel-client-text-');

	test.each(CLIENT_TEXT_CASES)('$name', async ({ kind, setup, page: inPage, cases }) => {
		const { page } = bench;
		const client = kind === 'postgres' ? psql : mariadb;
		if (setup) {
			client.run(setup);
		}
		const profile = await prepareProfile(page, serverRequest(kind));
		await bindScratchTab(page, profile);
		if (inPage) {
			// Run in the page's own session first, the one the query below runs on.
			await setEditorText(page, inPage);
			await runAndWait(page);
		}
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
