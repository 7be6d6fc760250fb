// What a write says it changed, against the real servers: an UPDATE on
// PostgreSQL, MariaDB and SQLite reads "{n} affected" in the meta line, the
// status bar and the history alike; a SQLite script of two writes adds them
// up; and a failing script's error is framed once on the screen while the
// history keeps the run's own text.

import type { Page } from 'playwright-core';
import { describe, expect, test, vi } from 'vitest';
import { invokeInPage } from './harness';
import { bindScratchTab, prepareProfile, runAndWait, setEditorText, sqliteFile, useWorkbench } from './steps';
import { postgresRequest, sqliteRequest } from './profiles';

function requireEnv(...names: string[]): void {
	const missing = names.filter(n => !process.env[n]);
	if (missing.length > 0) {
		throw new Error(`${missing.join(', ')} not set (source the test-env file)`);
	}
}

/** What the page says about the last run: the meta line, the status bar's right side, the newest history entry. */
async function runTexts(page: Page): Promise<{ meta: string; status: string; history: string }> {
	await page.click('#history-btn');
	await page.waitForSelector('#history-dialog[open] #history-list .history-row');
	const texts = await page.evaluate(() => ({
		meta: document.getElementById('results-meta')!.textContent ?? '',
		status: document.getElementById('status-right')!.textContent ?? '',
		history: document.querySelector('#history-list .history-row .history-summary')?.textContent ?? '',
	}));
	await page.click('#history-close');
	return texts;
}

const ms = '\\d[\\d,]* ms';

/** The errors of the stored history entries whose SQL holds `piece`, once the history has written one. */
async function storedHistoryErrors(page: Page, piece: string): Promise<(string | null)[]> {
	return vi.waitUntil(async () => {
		const text = await invokeInPage<string | null>(page, 'read_history');
		const entries: { sql: string; error: string | null }[] = text ? JSON.parse(text).entries : [];
		const found = entries.filter(e => e.sql.includes(piece)).map(e => e.error);
		return found.length > 0 ? found : null;
	}, { timeout: 30_000, interval: 50 });
}

describe('what a write says it changed', () => {
	const bench = useWorkbench('ostrafel-writes-');

	test.each<[string, () => Record<string, unknown>]>([
		['PostgreSQL', () => {
			requireEnv('PGHOST', 'PGPORT');
			return postgresRequest('PG');
		}],
		['MariaDB', () => {
			requireEnv('MYSQL_HOST', 'MYSQL_TCP_PORT', 'MYSQL_USER', 'MYSQL_DB');
			return {
				name: 'My', kind: 'mysql', host: process.env.MYSQL_HOST, port: Number(process.env.MYSQL_TCP_PORT),
				database: process.env.MYSQL_DB, username: process.env.MYSQL_USER, password: process.env.MYSQL_PWD ?? '',
			};
		}],
		['SQLite', () => sqliteRequest('Local', sqliteFile(bench.folder, 'writes.db'))],
	])('%s: an UPDATE of three of four rows reads "3 affected"', async (_kind, request) => {
		const { page } = bench;
		const profile = await prepareProfile(page, request());
		const table = `affected_${Date.now()}`;
		for (const sql of [`CREATE TABLE ${table} (id INT PRIMARY KEY, first_name VARCHAR(20))`,
			`INSERT INTO ${table} VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')`]) {
			await invokeInPage(page, 'execute_query', { id: profile.id, sql });
		}
		await bindScratchTab(page, profile);
		await setEditorText(page, `UPDATE ${table} SET first_name = 'X' WHERE id <= 3`);
		await runAndWait(page);
		const texts = await runTexts(page);
		expect(texts.meta).toMatch(new RegExp(`^✓ 3 affected · ${ms}$`));
		expect(texts.status).toMatch(new RegExp(`^3 affected · ${ms}$`));
		expect(texts.history).toMatch(new RegExp(`^✓ 3 affected · ${ms}$`));

		// A query still counts its rows, also when the same run's sets count affected rows.
		await setEditorText(page, `SELECT first_name FROM ${table} WHERE first_name = 'X'`);
		await runAndWait(page);
		expect((await runTexts(page)).status).toMatch(new RegExp(`^3 rows · ${ms}$`));
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: `DROP TABLE ${table}` });
	});

	test('SQLite: a script of two writes adds their counts; a failing one is framed once', async () => {
		const { page, folder } = bench;
		const profile = await prepareProfile(page, sqliteRequest('Script', sqliteFile(folder, 'script.db')));
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: 'CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)' });
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: "INSERT INTO t (v) VALUES ('a'), ('b'), ('c'), ('d'), ('e')" });
		await bindScratchTab(page, profile);

		await setEditorText(page, "UPDATE t SET v = 'x' WHERE id <= 3;\nDELETE FROM t WHERE id = 5;");
		await page.keyboard.press('Control+A');
		await runAndWait(page);
		const texts = await runTexts(page);
		expect(texts.meta).toMatch(new RegExp(`^✓ Result 1/2 · 3 affected · ${ms}$`));
		expect(texts.status).toMatch(new RegExp(`^4 affected · ${ms}$`));
		expect(texts.history).toMatch(new RegExp(`^✓ 4 affected · ${ms}$`));
		await page.click('#result-tabs .result-tab >> nth=1');
		expect(await page.textContent('#results-meta')).toMatch(new RegExp(`^✓ Result 2/2 · 1 affected · ${ms}$`));

		await setEditorText(page, "UPDATE t SET v = 'y';\nUPDATE nowhere SET v = 'y';");
		await page.keyboard.press('Control+A');
		await runAndWait(page);
		// The first statement's count stays beside the error of the second.
		const shown = await page.textContent('.messages-view .msg-error');
		expect(shown).toMatch(/^Statement 2 of 2 failed \(statement 1 ran before it\): (?!Error: ).*no such table: nowhere$/);
		expect(await page.textContent('#result-tabs .result-tab >> nth=0')).toBe('Result 1 (0)');
		// The history keeps the run's own text, unframed as for every failure, and its dialog frames it once.
		expect(await storedHistoryErrors(page, "UPDATE nowhere SET v = 'y'")).toEqual([shown]);
		await page.click('#history-btn');
		await page.click('#history-list .history-row');
		expect(await page.textContent('#history-list .history-row.expanded .history-error-msg')).toBe(`Error: ${shown}`);
		await page.click('#history-close');
		expect(page.problems).toEqual([]);
	});
});
