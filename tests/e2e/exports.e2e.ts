// Exports against the real servers: a query's result goes out through the
// Export and Copy menus as a download or onto the clipboard, and comes back
// in: the INSERT script runs on the same server and gives the same rows, the
// CSV loads through PostgreSQL's COPY, and the workbook opens in openpyxl.

import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Download, Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, toastText, type PageProblems } from './harness';
import { readWorkbook } from './openpyxl';
import { bindScratchTab, prepareProfile, runAndWait, setEditorText, useWorkbench, type Profile } from './steps';
import { mariaDbRequest, postgresRequest, sqliteRequest } from './profiles';

type TestPage = Page & PageProblems;

const STAMP = /^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d$/;

/** Rows of a query through the page's bridge, as text that keeps big integers exact. */
async function rowsOf(page: Page, profile: Profile, sql: string): Promise<string> {
	return page.evaluate(async ([id, q]) => {
		const api = (window as any).ostrafelTest;
		const reply = await api.invoke('execute_query', { id, sql: q });
		return JSON.stringify(reply.results[0].rows, (_k, v) => typeof v === 'bigint' ? `${v}n` : v);
	}, [profile.id, sql] as const);
}

async function exec(page: Page, profile: Profile, sql: string): Promise<void> {
	await invokeInPage(page, 'execute_query', { id: profile.id, sql });
}

/** Picks an entry of a toolbar dropdown. */
async function menuEntry(page: Page, button: string, label: string): Promise<void> {
	await page.click(button);
	await page.locator('.menu > button', { hasText: label }).first().click();
}

async function downloaded(page: Page, start: () => Promise<void>): Promise<{ name: string; text: string; path: string }> {
	const [download] = await Promise.all([page.waitForEvent('download') as Promise<Download>, start()]);
	const path = await download.path();
	return { name: download.suggestedFilename(), text: readFileSync(path, 'utf8'), path };
}

async function clipboardText(page: Page): Promise<string> {
	return page.evaluate(() => navigator.clipboard.readText());
}

/** Fills the INSERT dialog's table name and confirms with its button or with Enter in the field. */
async function confirmInserts(page: Page, table: string, how: 'button' | 'enter' = 'button'): Promise<void> {
	await page.waitForFunction(() => (document.getElementById('inserts-dialog') as HTMLDialogElement).open);
	await page.fill('#inserts-table', table);
	if (how === 'enter') {
		await page.press('#inserts-table', 'Enter');
	} else {
		await page.click('#inserts-ok');
	}
}

interface KindCase {
	kind: 'sqlite' | 'postgres' | 'mysql';
	table: string;
	/** Creates the source table (named as `table`) and an empty copy "dst". */
	setup: string[];
}

// Text with quotes, backslashes, a line break and non-ASCII; numbers small and
// large; booleans; dates; NULLs in every column.
const TEXTS = ["O'Brien", 'C:\\dir\\', "back\\' slash", 'Zürich ✓ 😀', 'two\nlines', '"dq"'];

const CASES: KindCase[] = [
	{
		kind: 'sqlite', table: 'src', setup: [
			'CREATE TABLE src (id INTEGER PRIMARY KEY, t TEXT, n REAL, b INTEGER, ok INTEGER, d TEXT)',
			'CREATE TABLE dst (id INTEGER PRIMARY KEY, t TEXT, n REAL, b INTEGER, ok INTEGER, d TEXT)',
			...TEXTS.map((t, i) => `INSERT INTO src VALUES (${i + 1}, '${t.replace(/'/g, "''")}', ${i + 0.25}, ${i % 2 ? '9223372036854775807' : -i}, ${i % 2}, '2024-02-2${i}')`),
			'INSERT INTO src VALUES (99, NULL, NULL, NULL, NULL, NULL)',
		],
	},
	{
		kind: 'postgres', table: 'public.src', setup: [
			'DROP TABLE IF EXISTS src, dst, dst_csv',
			'CREATE TABLE src (id int PRIMARY KEY, t text, n numeric(20,5), b bigint, f double precision, ok boolean, d date, ts timestamp)',
			'CREATE TABLE dst (LIKE src)',
			'CREATE TABLE dst_csv (LIKE src)',
			...TEXTS.map((t, i) => `INSERT INTO src VALUES (${i + 1}, E'${t.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}', 12345678901234.5678${i}, `
				+ `${i % 2 ? '9223372036854775807' : -i}, ${i + 0.1}, ${i % 2 ? 'true' : 'false'}, '2024-02-2${i}', '2024-05-01 13:45:0${i}.12345${i}')`),
			"INSERT INTO src VALUES (98, '', 0, 0, 0, false, '1999-12-31', '1999-12-31 23:59:59')",
			'INSERT INTO src VALUES (99, NULL, NULL, NULL, NULL, NULL, NULL, NULL)',
		],
	},
	{
		kind: 'mysql', table: 'src', setup: [
			'DROP TABLE IF EXISTS src, dst',
			'CREATE TABLE src (id int PRIMARY KEY, t text CHARACTER SET utf8mb4, n decimal(20,5), b bigint, f double, ok boolean, d date, dt datetime(6))',
			'CREATE TABLE dst LIKE src',
			...TEXTS.map((t, i) => `INSERT INTO src VALUES (${i + 1}, '${t.replace(/\\/g, '\\\\').replace(/'/g, "\\'")}', 12345678901234.5678${i}, `
				+ `${i % 2 ? '9223372036854775807' : -i}, ${i + 0.1}, ${i % 2 ? 'true' : 'false'}, '2024-02-2${i}', '2024-05-01 13:45:0${i}.12345${i}')`),
			'INSERT INTO src VALUES (99, NULL, NULL, NULL, NULL, NULL, NULL, NULL)',
		],
	},
];

function profileRequest(kind: KindCase['kind'], folder: string): Record<string, unknown> {
	switch (kind) {
		case 'sqlite': {
			const filePath = join(folder, 'exports.db');
			writeFileSync(filePath, '');
			return sqliteRequest('Lite', filePath);
		}
		case 'postgres':
			return postgresRequest('PG');
		case 'mysql':
			return mariaDbRequest('Maria');
	}
}

describe('exports against the real servers', () => {
	const bench = useWorkbench('ostrafel-exports-');
	beforeAll(() => bench.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.host.origin }));

	test.each(CASES)('$kind: the INSERT script runs again and gives the same rows', async ({ kind, table, setup }) => {
		const { page, folder } = bench;
		const profile = await prepareProfile(page, profileRequest(kind, folder));
		for (const sql of setup) {
			await exec(page, profile, sql);
		}
		await bindScratchTab(page, profile);
		await setEditorText(page, `SELECT * FROM ${table} ORDER BY id`);
		await runAndWait(page);

		const file = await downloaded(page, async () => {
			await menuEntry(page, '#export-btn', 'Export as SQL INSERTs');
			expect(await page.inputValue('#inserts-table')).toBe(table);
			expect(await page.textContent('#inserts-dialog-title')).toBe('Export as INSERT statements');
			expect(await page.textContent('#inserts-ok')).toBe('Export');
			await confirmInserts(page, 'dst');
		});
		expect(file.name).toMatch(/^ostrafel-inserts-(.*)\.sql$/);
		expect(file.name.slice('ostrafel-inserts-'.length, -'.sql'.length)).toMatch(STAMP);
		expect(file.text.startsWith('INSERT INTO ')).toBe(true);

		// The copy of the same dialog gives the same text.
		await clearToast(page);
		await menuEntry(page, '#copy-btn', 'Copy as SQL INSERTs');
		expect(await page.textContent('#inserts-dialog-title')).toBe('Copy as INSERT statements');
		expect(await page.textContent('#inserts-ok')).toBe('Copy');
		await confirmInserts(page, 'dst', 'enter');
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Copied as SQL INSERTs');
		expect(await clipboardText(page)).toBe(file.text);

		await exec(page, profile, file.text);
		const original = await rowsOf(page, profile, 'SELECT * FROM src ORDER BY id');
		expect(JSON.parse(original).length).toBeGreaterThan(TEXTS.length);
		expect(await rowsOf(page, profile, 'SELECT * FROM dst ORDER BY id')).toBe(original);

		if (kind === 'postgres') {
			// CSV back through COPY: an empty text and NULL both come back as NULL.
			const csv = await downloaded(page, () => menuEntry(page, '#export-btn', 'Export as CSV'));
			expect(csv.name.slice('ostrafel-'.length, -'.csv'.length)).toMatch(STAMP);
			execFileSync('psql', ['-v', 'ON_ERROR_STOP=1', '-c', `\\copy dst_csv FROM '${csv.path}' WITH (FORMAT csv, HEADER true)`], { env: process.env });
			const expected = original.replace(/\[98,"",/, '[98,null,');
			expect(expected).not.toBe(original);
			expect(await rowsOf(page, profile, 'SELECT * FROM dst_csv ORDER BY id')).toBe(expected);

			// The workbook: numbers as numbers, the 19-digit integer and the decimals as text.
			const workbook = await downloaded(page, () => menuEntry(page, '#export-btn', 'Export as Excel'));
			expect(workbook.name.slice('ostrafel-'.length, -'.xlsx'.length)).toMatch(STAMP);
			// openpyxl goes by the file name's extension.
			copyFileSync(workbook.path, join(folder, workbook.name));
			const dump = readWorkbook(join(folder, workbook.name));
			expect(dump.results.cells[0].map(c => c.v)).toEqual(['id', 't', 'n', 'b', 'f', 'ok', 'd', 'ts']);
			expect(dump.results.cells[2].map(c => [c.t, c.v])).toEqual([
				['n', 2], ['s', "C:\\dir\\"], ['s', '12345678901234.56781'], ['s', '9223372036854775807'], ['n', 1.1], ['b', true],
				['s', '2024-02-21'], ['s', '2024-05-01 13:45:01.123451'],
			]);
			expect(dump.results.cells.length).toBe(JSON.parse(original).length + 1);
			expect(dump.query.cells[0][0].v).toBe(`SELECT * FROM ${table} ORDER BY id`);
		}
		expect(page.problems).toEqual([]);
	});
});

describe('export and copy menus', () => {
	const bench = useWorkbench('ostrafel-menus-');
	let page: TestPage;
	beforeAll(async () => {
		await bench.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.host.origin });
		page = bench.page;
		await page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab());
	});

	const show = (messages: string[]) => page.evaluate(text => (window as any).ostrafelTest.showResults(text),
		`[{"columns":["id","note"],"rows":[[12345678901234567890,"a|b"],[2,null]],"duration_ms":3,"rows_affected":null,"messages":${JSON.stringify(messages)}}]`);

	test('the menus list every format; copies name their format; the HTML button downloads the page', async () => {
		await show([]);
		await page.click('#copy-btn');
		expect(await page.$$eval('.menu > button', b => b.map(x => x.textContent))).toEqual([
			'Copy as CSV', 'Copy as TSV (Excel paste)', 'Copy as Markdown table', 'Copy as JSON', 'Copy as HTML table', 'Copy as SQL INSERTs',
		]);
		await clearToast(page);
		await page.locator('.menu > button', { hasText: 'Copy as Markdown table' }).click();
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Copied as Markdown table');
		expect(await clipboardText(page)).toBe('| id | note |\n| --- | --- |\n| 12345678901234567890 | a\\|b |\n| 2 |  |');

		await page.click('#export-btn');
		expect(await page.$$eval('.menu > button', b => b.map(x => x.textContent))).toEqual([
			'Export as ExcelWorkbook with the query on its own sheet', 'Export as CSV', 'Export as TSV (Excel paste)', 'Export as Markdown table',
			'Export as JSON', 'Export as HTML table', 'Export as SQL INSERTs',
		]);
		const json = await downloaded(page, () => page.locator('.menu > button', { hasText: 'Export as JSON' }).click());
		expect(json.name).toMatch(/^ostrafel-\d{4}(-\d\d){5}\.json$/);
		expect(json.text).toBe('[\n  {\n    "id": 12345678901234567890,\n    "note": "a|b"\n  },\n  {\n    "id": 2,\n    "note": null\n  }\n]');

		const html = await downloaded(page, () => page.click('#export-html-btn'));
		expect(html.name).toMatch(/^ostrafel-\d{4}(-\d\d){5}\.html$/);
		expect(html.text.split('\n').slice(7, 11)).toEqual([
			'<body><div class="meta">2 rows</div>', '<table><thead><tr><th>id</th><th>note</th></tr></thead><tbody>',
			'<tr><td>12345678901234567890</td><td>a|b</td></tr>', '<tr><td>2</td><td>NULL</td></tr>',
		]);
		expect(page.problems).toEqual([]);
	});

	test('with the Messages view shown, every entry says "Run a query first"', async () => {
		await show(['a notice']);
		await page.locator('#result-tabs .result-tab', { hasText: 'Messages' }).click();
		for (const button of ['#copy-btn', '#export-btn', '#export-excel-btn', '#export-html-btn']) {
			await clearToast(page);
			await page.click(button);
			expect(await toastText(page)).toBe('Run a query first');
			expect(await page.$('.menu')).toBeNull();
		}
	});
});
