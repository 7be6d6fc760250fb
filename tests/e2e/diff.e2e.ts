// "Diff" against real servers: one statement on PostgreSQL and MariaDB, and
// on two SQLite files. Rows as multisets, the schema banner, the error forms,
// the statement captured when the dialog opened, and the results pane left
// alone.

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
	clearToast, invokeInPage, launchBrowser, openWorkbench, startTestHost, toastText, type Browser, type PageProblems, type TestHost,
} from './harness';
import { bindScratchTab, gridText, prepareProfile, runAndWait, setEditorText, type Profile } from './steps';

type TestPage = Page & PageProblems;

interface DiffView {
	banners: string[];
	summary: string;
	identical: string;
	sections: { title: string; header: string[]; rows: string[][]; height: number }[];
}

async function diffView(page: Page): Promise<DiffView> {
	return page.evaluate(() => ({
		banners: Array.from(document.querySelectorAll('#diff-results .diff-banner')).map(b => `${b.className}: ${b.textContent}`),
		summary: document.querySelector('#diff-results .diff-summary')?.textContent ?? '',
		identical: document.querySelector('#diff-results .diff-identical')?.textContent ?? '',
		sections: Array.from(document.querySelectorAll('#diff-results .diff-section')).map(s => ({
			title: `${s.querySelector('h3')!.className}: ${s.querySelector('h3')!.textContent}`,
			header: Array.from(s.querySelectorAll('thead .col-label')).map(l => l.textContent ?? ''),
			rows: Array.from(s.querySelectorAll('tbody tr:not(.grid-spacer)')).map(r => Array.from(r.children).slice(1).map(td => td.textContent ?? '')),
			height: (s.querySelector('.diff-grid') as HTMLElement).clientHeight,
		})),
	}));
}

async function runDiffAndWait(page: Page): Promise<void> {
	await page.click('#diff-run');
	await page.waitForFunction(() => (document.getElementById('diff-run') as HTMLButtonElement).textContent === 'Run diff'
		&& !(document.getElementById('diff-run') as HTMLButtonElement).disabled);
	// The grids render in the task after the report.
	await page.evaluate(() => new Promise(done => setTimeout(done, 0)));
}

async function openDiff(page: Page): Promise<void> {
	await clearToast(page);
	await page.click('#diff-btn');
	await page.waitForFunction(() => (document.getElementById('diff-dialog') as HTMLDialogElement).open);
}

async function pickSides(page: Page, a: Profile, b: Profile): Promise<void> {
	await page.selectOption('#diff-conn-a', a.id);
	await page.selectOption('#diff-conn-b', b.id);
}

describe('result comparison', () => {
	let host: TestHost;
	let browser: Browser;
	let page: TestPage;
	let folder: string;

	beforeAll(async () => {
		folder = mkdtempSync(join(tmpdir(), 'ostrafel-diff-'));
		host = await startTestHost();
		browser = await launchBrowser();
		page = await openWorkbench(browser, host.url);
	});
	afterAll(async () => {
		await browser?.stop();
		await host?.stop();
		rmSync(folder, { recursive: true, force: true });
	});

	test('PostgreSQL against MariaDB: rows only on one side, duplicates counted, the results pane untouched', async () => {
		if (!process.env.PGHOST || !process.env.MYSQL_HOST) {
			throw new Error('the PostgreSQL and MariaDB test servers are not set up (source the test-env file)');
		}
		const pg = await prepareProfile(page, {
			name: 'PG', kind: 'postgres', host: process.env.PGHOST, port: Number(process.env.PGPORT), database: process.env.PGDATABASE ?? 'postgres',
			username: process.env.PGUSER ?? 'postgres', password: process.env.PGPASSWORD ?? '',
		});
		const my = await prepareProfile(page, {
			name: 'Maria', kind: 'mysql', host: process.env.MYSQL_HOST, port: Number(process.env.MYSQL_TCP_PORT), database: process.env.MYSQL_DB ?? 'testdb',
			username: process.env.MYSQL_USER ?? 'test', password: process.env.MYSQL_PWD ?? '',
		});
		const table = `diff_items_${Date.now()}`;
		await invokeInPage(page, 'execute_query', { id: pg.id, sql: `CREATE TABLE ${table} (id int, name varchar(20))` });
		await invokeInPage(page, 'execute_query', { id: pg.id, sql: `INSERT INTO ${table} VALUES (1, 'a'), (2, 'b'), (2, 'b'), (3, 'c')` });
		await invokeInPage(page, 'execute_query', { id: my.id, sql: `CREATE TABLE ${table} (id int, name varchar(20))` });
		await invokeInPage(page, 'execute_query', { id: my.id, sql: `INSERT INTO ${table} VALUES (3, 'c'), (2, 'b'), (4, 'd')` });
		try {
			await bindScratchTab(page, pg);
			await setEditorText(page, 'SELECT 11 AS before_diff');
			await runAndWait(page);
			const pane = await gridText(page);

			await setEditorText(page, `SELECT id, name\nFROM ${table}`);
			await openDiff(page);
			expect(await page.textContent('#diff-statement')).toBe(`SELECT id, name FROM ${table}`);
			expect(await page.$eval('#diff-conn-a', s => (s as HTMLSelectElement).value)).toBe(pg.id);
			expect(await page.$$eval('#diff-conn-b option', os => os.map(o => o.textContent))).toEqual(
				[`PG (${pg.username}@${pg.host}/${pg.database})`, `Maria (${my.username}@${my.host}/${my.database})`]);
			await pickSides(page, pg, my);
			// The statement was captured when the dialog opened: a later edit does not change what runs.
			await setEditorText(page, 'SELECT 1 AS other');
			await runDiffAndWait(page);
			const view = await diffView(page);
			expect(view.banners).toEqual([]);
			expect(view.summary).toBe('A (PG): 4 rows · B (Maria): 3 rows');
			expect(view.sections.map(s => [s.title, s.header, s.rows])).toEqual([
				['diff-section-title diff-only-a: Only in A — PG (2 rows)', ['id', 'name'], [['1', 'a'], ['2', 'b']]],
				['diff-section-title diff-only-b: Only in B — Maria (1 rows)', ['id', 'name'], [['4', 'd']]],
			]);
			expect(await page.textContent('#status-left')).toBe('Diff: PG vs Maria');
			expect(await page.textContent('#status-right')).toBe('2 only in A · 1 only in B');

			// The same connection twice only warns.
			await pickSides(page, pg, pg);
			await page.click('#diff-run');
			expect(await toastText(page)).toBe('Pick two different connections to compare');

			// Both servers reject the statement: the banners carry the rejection's own text (no "Error: "), no grids.
			await page.click('#diff-close');
			await setEditorText(page, 'SELECT * FROM diff_missing_table');
			await openDiff(page);
			await pickSides(page, pg, my);
			await runDiffAndWait(page);
			const failed = await diffView(page);
			expect(failed.banners).toHaveLength(2);
			expect(failed.banners[0]).toMatch(/^diff-banner diff-banner-error: A \(PG\) failed: (?!Error: ).*diff_missing_table/);
			expect(failed.banners[1]).toMatch(/^diff-banner diff-banner-error: B \(Maria\) failed: (?!Error: ).*diff_missing_table/);
			expect(failed.sections).toEqual([]);
			expect(await page.textContent('#status-right')).toBe('failed');
			await page.click('#diff-close');

			expect(await gridText(page)).toEqual(pane);
		} finally {
			await invokeInPage(page, 'execute_query', { id: pg.id, sql: `DROP TABLE ${table}` });
			await invokeInPage(page, 'execute_query', { id: my.id, sql: `DROP TABLE ${table}` });
		}
		expect(page.problems).toEqual([]);
	});

	test('two SQLite files: identical in another order, a schema mismatch, a bounded grid', async () => {
		const profiles: Profile[] = [];
		for (const name of ['one', 'two']) {
			const filePath = join(folder, `${name}.db`);
			writeFileSync(filePath, '');
			profiles.push(await prepareProfile(page, { name, kind: 'sqlite', host: '', database: '', username: '', password: '', filePath }));
		}
		const [one, two] = profiles;
		const many = Array.from({ length: 400 }, (_, i) => `(${i})`).join(', ');
		await invokeInPage(page, 'execute_query', { id: one.id, sql: 'CREATE TABLE t (a, b)' });
		await invokeInPage(page, 'execute_query', { id: one.id, sql: "INSERT INTO t VALUES (1, 'x'), (2, '{\"a\":1}')" });
		await invokeInPage(page, 'execute_query', { id: two.id, sql: 'CREATE TABLE t (a, b)' });
		await invokeInPage(page, 'execute_query', { id: two.id, sql: "INSERT INTO t VALUES (2, '{\"a\":1}'), (1, 'x')" });
		await invokeInPage(page, 'execute_query', { id: one.id, sql: 'CREATE TABLE big (n)' });
		await invokeInPage(page, 'execute_query', { id: one.id, sql: `INSERT INTO big VALUES ${many}` });
		// An empty table still answers with its columns.
		await invokeInPage(page, 'execute_query', { id: two.id, sql: 'CREATE TABLE big (m)' });
		await bindScratchTab(page, one);
		await setEditorText(page, 'SELECT a, b FROM t');
		await openDiff(page);
		expect(await page.$eval('#diff-conn-b', s => (s as HTMLSelectElement).value)).not.toBe(one.id);
		expect(await page.$$eval('#diff-conn-a option', os => os.map(o => o.textContent))).toContain('one (@/)');
		await pickSides(page, one, two);
		await runDiffAndWait(page);
		expect(await diffView(page)).toEqual({ banners: [], summary: 'A (one): 2 rows · B (two): 2 rows', identical: '✓ Results are identical: 2 rows', sections: [] });
		expect(await page.textContent('#status-right')).toBe('identical');
		await page.click('#diff-close');

		await setEditorText(page, 'SELECT * FROM big');
		await openDiff(page);
		await pickSides(page, one, two);
		await runDiffAndWait(page);
		const view = await diffView(page);
		expect(view.banners).toEqual(['diff-banner diff-banner-warn: Schema mismatch — columns only in A: n · columns only in B: m']);
		expect(view.sections.map(s => s.title)).toEqual([
			'diff-section-title diff-only-a: Only in A — one (400 rows)', 'diff-section-title diff-only-b: Only in B — two (0 rows)',
		]);
		// A bounded grid renders a window of its rows, not all 400.
		const [onlyA] = view.sections;
		expect(onlyA.height).toBeGreaterThan(0);
		expect(onlyA.height).toBeLessThan(400);
		expect(onlyA.rows.length).toBeGreaterThan(0);
		expect(onlyA.rows.length).toBeLessThan(400);
		await page.click('#diff-close');
		expect(page.problems).toEqual([]);
	});
});
