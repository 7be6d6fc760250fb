// What runs is what the user meant, against the real back end: the statement
// at the caret by the tab's own SQL dialect (the server's statement counters
// tell what reached it), a SQLite trigger created from the editor, Stop after
// a tab switch, and a statement-by-statement script cut short by a newer run.

import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, toastText } from './harness';
import {
	bindScratchTab, gridText, prepareProfile, runAndWait, setEditorText, sqliteFile, useWorkbench, type Profile,
} from './steps';
import { sqliteRequest } from './profiles';

interface QueryResult {
	rows: unknown[][];
}

async function rowsOf(page: Page, id: string, sql: string): Promise<unknown[][]> {
	const reply = await invokeInPage<{ results: QueryResult[] }>(page, 'execute_query', { id, sql });
	return reply.results[0].rows;
}

function requireEnv(...names: string[]): void {
	const missing = names.filter(n => !process.env[n]);
	if (missing.length > 0) {
		throw new Error(`${missing.join(', ')} not set (source the test-env file)`);
	}
}

function mysqlProfile(name: string): Record<string, unknown> {
	return {
		name, kind: 'mysql', host: process.env.MYSQL_HOST, port: Number(process.env.MYSQL_TCP_PORT),
		database: process.env.MYSQL_DB, username: process.env.MYSQL_USER, password: process.env.MYSQL_PWD ?? '',
	};
}

function postgresProfile(name: string): Record<string, unknown> {
	return {
		name, kind: 'postgres', host: process.env.PGHOST, port: Number(process.env.PGPORT),
		database: process.env.PGDATABASE ?? 'postgres', username: process.env.PGUSER ?? 'postgres', password: process.env.PGPASSWORD ?? '',
	};
}

/** The 1-based line and column just inside the first occurrence of `piece`. */
function caretAt(text: string, piece: string): { lineNumber: number; column: number } {
	const before = text.slice(0, text.indexOf(piece) + 1).split('\n');
	return { lineNumber: before.length, column: before[before.length - 1].length };
}

describe('statements as the user meant them', () => {
	const bench = useWorkbench('ostrafel-statements-');

	test('MySQL: a "#" comment and a backslash escape do not carry the next statement along', async () => {
		const { page } = bench;
		requireEnv('MYSQL_HOST', 'MYSQL_TCP_PORT', 'MYSQL_USER', 'MYSQL_DB');
		const profile = await prepareProfile(page, mysqlProfile('My'));
		const watcher = await prepareProfile(page, mysqlProfile('My watcher'));
		const table = `caret_${Date.now()}`;
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: `CREATE TABLE ${table} (id INT, name VARCHAR(20)); INSERT INTO ${table} VALUES (1, 'one'), (2, 'two')` });
		const deletes = async () => Number((await rowsOf(page, watcher.id, "SHOW GLOBAL STATUS LIKE 'Com_delete'"))[0][1]);
		await bindScratchTab(page, profile);

		const cases: [string, string, string[][]][] = [
			[`SELECT name FROM ${table} WHERE id = 1; # who's this?\nSELECT name FROM ${table} WHERE id = 2;\nDELETE FROM ${table} WHERE id > 0;`, 'id = 2', [['two']]],
			[`SELECT 'O\\'Brien' AS n;\nDELETE FROM ${table} WHERE id > 0;`, 'Brien', [["O'Brien"]]],
		];
		for (const [text, piece, rows] of cases) {
			const before = await deletes();
			await setEditorText(page, text, caretAt(text, piece));
			await runAndWait(page);
			expect((await gridText(page)).rows).toEqual(rows);
			expect(await deletes()).toBe(before);
		}
		expect(await rowsOf(page, watcher.id, `SELECT COUNT(*) FROM ${table}`)).toEqual([[2]]);
		await invokeInPage(page, 'execute_query', { id: watcher.id, sql: `DROP TABLE ${table}` });
		expect(page.problems).toEqual([]);
	});

	test('MySQL: a failure part-way names its statement, what ran before it and the editor line', async () => {
		const { page } = bench;
		requireEnv('MYSQL_HOST', 'MYSQL_TCP_PORT', 'MYSQL_USER', 'MYSQL_DB');
		const profile = await prepareProfile(page, mysqlProfile('My script'));
		const watcher = await prepareProfile(page, mysqlProfile('My script watcher'));
		const table = `script_${Date.now()}`;
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: `CREATE TABLE ${table} (id INT PRIMARY KEY, a INT); INSERT INTO ${table} VALUES (1, 0), (2, 0)` });
		await bindScratchTab(page, profile);
		const script = `-- a script\n\nUPDATE ${table} SET a = 1 WHERE id=1;\nSELEC 1;\nUPDATE ${table} SET a = 1 WHERE id=2;\n\nSELECT a\n  FROM ${table} WHERE;\n`;
		await setEditorText(page, script);
		await page.keyboard.press('Control+A');
		await runAndWait(page);
		expect(await page.textContent('#results-container > .results-empty'))
			.toMatch(/Statement 2 of 4 failed \(statement 1 ran before it\): .*near 'SELEC 1;.*' at line 4/s);
		expect(await rowsOf(page, watcher.id, `SELECT id, a FROM ${table} ORDER BY id`)).toEqual([[1, 1], [2, 0]]);
		// The statement at the caret: the line is the editor's, not the statement's own.
		await setEditorText(page, script, caretAt(script, '  FROM'));
		await runAndWait(page);
		expect(await page.textContent('#results-container > .results-empty')).toMatch(/' at line 8$/);
		await invokeInPage(page, 'execute_query', { id: watcher.id, sql: `DROP TABLE ${table}` });
		expect(page.problems).toEqual([]);
	});

	test('SQLite: a trigger is created from the editor, CASE inside its body', async () => {
		const { page, folder } = bench;
		const profile = await prepareProfile(page, sqliteRequest('Triggers', sqliteFile(folder, 'trigger.db')));
		await bindScratchTab(page, profile);
		const script = [
			'CREATE TABLE item (id INTEGER PRIMARY KEY, n INTEGER);',
			'CREATE TABLE audit (item INTEGER, sign TEXT);',
			'CREATE TRIGGER item_audit AFTER INSERT ON item',
			'BEGIN',
			"  INSERT INTO audit VALUES (new.id, CASE WHEN new.n < 0 THEN 'neg' ELSE 'pos' END);",
			'END;',
			'INSERT INTO item (n) VALUES (-5), (3);',
		].join('\n');
		await setEditorText(page, script);
		await page.keyboard.press('Control+A');
		await runAndWait(page);
		expect(await page.textContent('#results-meta')).toMatch(/^✓ /);
		expect(await rowsOf(page, profile.id, 'SELECT item, sign FROM audit ORDER BY item')).toEqual([[1, 'neg'], [2, 'pos']]);

		// The caret inside the body runs the whole definition again, which SQLite refuses as a duplicate.
		await setEditorText(page, script, caretAt(script, 'END;'));
		await runAndWait(page);
		expect(await page.textContent('#results-container > .results-empty')).toMatch(/trigger item_audit already exists/);
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: a script runs a statement at a time; the second failing keeps the first\'s result and stops before the third', async () => {
		const { page } = bench;
		requireEnv('PGHOST', 'PGPORT');
		const profile = await prepareProfile(page, postgresProfile('PG script'));
		const table = `never_${Date.now()}`;
		await bindScratchTab(page, profile);
		await setEditorText(page, `SELECT 1 AS first_ran;\nSELECT * FROM no_such_relation;\nCREATE TABLE ${table} (a int);`);
		await page.keyboard.press('Control+A');
		await runAndWait(page);
		const tabs = await page.$$eval('#result-tabs .result-tab', b => b.map(x => `${x.textContent}${x.classList.contains('active') ? '*' : ''}`));
		expect(tabs).toEqual(['Result 1 (1)', 'Messages*']);
		expect(await page.textContent('.messages-view .msg-error'))
			.toMatch(/^Statement 2 of 3 failed \(statement 1 ran before it\): .*relation "no_such_relation" does not exist/s);
		expect(await page.textContent('#results-meta')).toBe('✗ failed');
		await page.click('#result-tabs .result-tab >> nth=0');
		expect(await gridText(page)).toEqual({ header: ['first_ran'], rows: [['1']] });
		expect(await rowsOf(page, profile.id, `SELECT count(*)::int FROM pg_tables WHERE tablename = '${table}'`)).toEqual([[0]]);

		// A whole script that runs: a result set for each statement.
		await setEditorText(page, 'SELECT 1 AS one;\nSELECT 2 AS two;\nSELECT 3 AS three;');
		await page.keyboard.press('Control+A');
		await runAndWait(page);
		expect(await page.$$eval('#result-tabs .result-tab', b => b.map(x => x.textContent))).toEqual(['Result 1 (1)', 'Result 2 (1)', 'Result 3 (1)']);
		expect(page.problems).toEqual([]);
	});

	test('SQLite: a script cut short by a newer run says where it stopped', async () => {
		const { page, folder } = bench;
		const profile = await prepareProfile(page, sqliteRequest('Superseded', sqliteFile(folder, 'superseded.db')));
		await bindScratchTab(page, profile);
		const slow = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) SELECT count(*) AS slow_marker FROM c';
		const slowAnswered = page.waitForResponse(r => r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('slow_marker'));
		await setEditorText(page, `${slow};\nCREATE TABLE never (a INTEGER);`);
		await page.keyboard.press('Control+A');
		await page.keyboard.press('Control+Enter');
		await setEditorText(page, 'SELECT 7 AS quick');
		await clearToast(page);
		await page.keyboard.press('Control+Enter');
		await slowAnswered;
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Stopped after statement 1 of 2: a newer run started.');
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled);
		expect(await gridText(page)).toEqual({ header: ['quick'], rows: [['7']] });
		expect(await rowsOf(page, profile.id, "SELECT count(*) FROM sqlite_master WHERE name = 'never'")).toEqual([[0]]);
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: Stop after a tab switch cancels the slow query of the first tab', async () => {
		const { page } = bench;
		requireEnv('PGHOST', 'PGPORT');
		const slowTab = await prepareProfile(page, postgresProfile('PG slow'));
		const otherTab = await prepareProfile(page, postgresProfile('PG other'));
		const marker = `SELECT pg_sleep(60) AS stop_${Date.now()}`;
		const running = async (p: Profile) => Number((await rowsOf(page, p.id,
			`SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '${marker}'`))[0][0]);

		await bindScratchTab(page, slowTab);
		await setEditorText(page, marker);
		await page.keyboard.press('Control+Enter');
		await page.waitForFunction(() => !(document.getElementById('stop-btn') as HTMLButtonElement).disabled);
		await expect.poll(() => running(otherTab), { timeout: 20_000 }).toBe(1);

		const slowTabId = await page.evaluate(() => (window as any).ostrafelTest.tabs().active.id);
		await bindScratchTab(page, otherTab);  // the active tab is now another connection's
		await page.click('#stop-btn');
		await expect.poll(() => running(otherTab), { timeout: 20_000 }).toBe(0);
		// The stop is the first tab's outcome, shown with that tab; this one shows its own (nothing ran here).
		expect(await page.textContent('#results-meta')).not.toBe('⊘ cancelled');
		await page.click(`#tabs .tab[data-tab-id="${slowTabId}"]`);
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 20_000 });
		await page.waitForFunction(() => document.getElementById('results-meta')!.textContent === '⊘ cancelled', undefined, { timeout: 20_000 });
		expect(await page.textContent('#results-container > .results-empty')).toBe('Stopped: query cancelled by user');
		expect(page.problems).toEqual([]);
	});
});
