// "Diff" against real servers: one statement on PostgreSQL and MariaDB, and
// on two SQLite files. Rows as multisets, the schema banner, the error forms,
// the statement captured when the dialog opened, and the results pane left
// alone.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, toastText } from './harness';
import { bindScratchTab, gridText, prepareProfile, runAndWait, setEditorText, useWorkbench, type Profile } from './steps';
import { mariaDbRequest, postgresRequest, sqliteRequest } from './profiles';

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
	// The grids render once the report is in the page.
	await page.waitForFunction(() => Array.from(document.querySelectorAll('#diff-results .diff-grid')).every(grid => grid.childElementCount > 0));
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
	const bench = useWorkbench('ostrafel-diff-');

	test('PostgreSQL against MariaDB: rows only on one side, duplicates counted, the results pane untouched', async () => {
		if (!process.env.PGHOST || !process.env.MYSQL_HOST) {
			throw new Error('the PostgreSQL and MariaDB test servers are not set up (source the test-env file)');
		}
		const pg = await prepareProfile(bench.page, postgresRequest('PG'));
		const my = await prepareProfile(bench.page, mariaDbRequest('Maria'));
		const table = `diff_items_${Date.now()}`;
		await invokeInPage(bench.page, 'execute_query', { id: pg.id, sql: `CREATE TABLE ${table} (id int, name varchar(20))` });
		await invokeInPage(bench.page, 'execute_query', { id: pg.id, sql: `INSERT INTO ${table} VALUES (1, 'a'), (2, 'b'), (2, 'b'), (3, 'c')` });
		await invokeInPage(bench.page, 'execute_query', { id: my.id, sql: `CREATE TABLE ${table} (id int, name varchar(20))` });
		await invokeInPage(bench.page, 'execute_query', { id: my.id, sql: `INSERT INTO ${table} VALUES (3, 'c'), (2, 'b'), (4, 'd')` });
		try {
			await bindScratchTab(bench.page, pg);
			await setEditorText(bench.page, 'SELECT 11 AS before_diff');
			await runAndWait(bench.page);
			const pane = await gridText(bench.page);

			await setEditorText(bench.page, `SELECT id, name\nFROM ${table}`);
			await openDiff(bench.page);
			expect(await bench.page.textContent('#diff-statement')).toBe(`SELECT id, name FROM ${table}`);
			expect(await bench.page.$eval('#diff-conn-a', s => (s as HTMLSelectElement).value)).toBe(pg.id);
			expect(await bench.page.$$eval('#diff-conn-b option', os => os.map(o => o.textContent))).toEqual(
				[`PG (${pg.username}@${pg.host}/${pg.database})`, `Maria (${my.username}@${my.host}/${my.database})`]);
			await pickSides(bench.page, pg, my);
			// The statement was captured when the dialog opened: a later edit does not change what runs.
			await setEditorText(bench.page, 'SELECT 1 AS other');
			await runDiffAndWait(bench.page);
			const view = await diffView(bench.page);
			expect(view.banners).toEqual([]);
			expect(view.summary).toBe('A (PG): 4 rows · B (Maria): 3 rows');
			expect(view.sections.map(s => [s.title, s.header, s.rows])).toEqual([
				['diff-section-title diff-only-a: Only in A — PG (2 rows)', ['id', 'name'], [['1', 'a'], ['2', 'b']]],
				['diff-section-title diff-only-b: Only in B — Maria (1 row)', ['id', 'name'], [['4', 'd']]],
			]);
			expect(await bench.page.textContent('#status-left')).toBe('Diff: PG vs Maria');
			expect(await bench.page.textContent('#status-right')).toBe('2 only in A · 1 only in B');

			// The same connection twice only warns.
			await pickSides(bench.page, pg, pg);
			await bench.page.click('#diff-run');
			expect(await toastText(bench.page)).toBe('Pick two different connections to compare');

			// Both servers reject the statement: the banners carry the rejection's own text (no "Error: "), no grids.
			await bench.page.click('#diff-close');
			await setEditorText(bench.page, 'SELECT * FROM diff_missing_table');
			await openDiff(bench.page);
			await pickSides(bench.page, pg, my);
			await runDiffAndWait(bench.page);
			const failed = await diffView(bench.page);
			expect(failed.banners).toHaveLength(2);
			expect(failed.banners[0]).toMatch(/^diff-banner diff-banner-error: A \(PG\) failed: (?!Error: ).*diff_missing_table/);
			expect(failed.banners[1]).toMatch(/^diff-banner diff-banner-error: B \(Maria\) failed: (?!Error: ).*diff_missing_table/);
			expect(failed.sections).toEqual([]);
			expect(await bench.page.textContent('#status-right')).toBe('failed');
			await bench.page.click('#diff-close');

			expect(await gridText(bench.page)).toEqual(pane);
		} finally {
			await invokeInPage(bench.page, 'execute_query', { id: pg.id, sql: `DROP TABLE ${table}` });
			await invokeInPage(bench.page, 'execute_query', { id: my.id, sql: `DROP TABLE ${table}` });
		}
		expect(bench.page.problems).toEqual([]);
	});

	test('two SQLite files: identical in another order, a schema mismatch, a bounded grid', async () => {
		const profiles: Profile[] = [];
		for (const name of ['one', 'two']) {
			const filePath = join(bench.folder, `${name}.db`);
			writeFileSync(filePath, '');
			profiles.push(await prepareProfile(bench.page, sqliteRequest(name, filePath)));
		}
		const [one, two] = profiles;
		const many = Array.from({ length: 400 }, (_, i) => `(${i})`).join(', ');
		await invokeInPage(bench.page, 'execute_query', { id: one.id, sql: 'CREATE TABLE t (a, b)' });
		await invokeInPage(bench.page, 'execute_query', { id: one.id, sql: "INSERT INTO t VALUES (1, 'x'), (2, '{\"a\":1}')" });
		await invokeInPage(bench.page, 'execute_query', { id: two.id, sql: 'CREATE TABLE t (a, b)' });
		await invokeInPage(bench.page, 'execute_query', { id: two.id, sql: "INSERT INTO t VALUES (2, '{\"a\":1}'), (1, 'x')" });
		await invokeInPage(bench.page, 'execute_query', { id: one.id, sql: 'CREATE TABLE big (n)' });
		await invokeInPage(bench.page, 'execute_query', { id: one.id, sql: `INSERT INTO big VALUES ${many}` });
		// An empty table still answers with its columns.
		await invokeInPage(bench.page, 'execute_query', { id: two.id, sql: 'CREATE TABLE big (m)' });
		await bindScratchTab(bench.page, one);
		await setEditorText(bench.page, 'SELECT a, b FROM t');
		await openDiff(bench.page);
		expect(await bench.page.$eval('#diff-conn-b', s => (s as HTMLSelectElement).value)).not.toBe(one.id);
		expect(await bench.page.$$eval('#diff-conn-a option', os => os.map(o => o.textContent))).toContain('one (@/)');
		await pickSides(bench.page, one, two);
		await runDiffAndWait(bench.page);
		expect(await diffView(bench.page)).toEqual({ banners: [], summary: 'A (one): 2 rows · B (two): 2 rows', identical: '✓ Results are identical: 2 rows', sections: [] });
		expect(await bench.page.textContent('#status-right')).toBe('identical');
		await bench.page.click('#diff-close');

		await setEditorText(bench.page, 'SELECT * FROM big');
		await openDiff(bench.page);
		await pickSides(bench.page, one, two);
		await runDiffAndWait(bench.page);
		const view = await diffView(bench.page);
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
		await bench.page.click('#diff-close');
		expect(bench.page.problems).toEqual([]);
	});
});
