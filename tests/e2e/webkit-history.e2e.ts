// The query history in the real application window (WebKitGTK under Xvfb): a
// run is added in front of a long stored history through the shell's own
// bridge, and the dialog lists, searches and expands it. The screenshots are
// artefacts, not assertions.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, callBridge, EDITOR_INPUT, Keys, openAppWindow, pollUntil, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession } from './webdriver';
import { sqliteRequest } from './profiles';

describe.skipIf(!SHELL_BRIDGE_BUILT)('the query history in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	let home: string;

	const listDrawn = (what: string, rows: number) => waitFor(session, what, `
		const list = document.getElementById("history-list");
		return !list.hasAttribute("aria-busy") && list.querySelectorAll(".history-row").length === ${rows};`);

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE);
		({ session, home } = app);
		await waitFor(session, 'the workbench', 'return document.getElementById("status-left")?.textContent === "Not connected"');
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('a run goes in front of a long stored history; the dialog searches and expands it', async () => {
		const database = join(home, 'h.db');
		writeFileSync(database, '');
		const profile = await callBridge<{ id: string }>(session, 'save_connection', {
			req: sqliteRequest('Local', database),
		});
		// 120 stored runs, newest first: every tenth of 100,000 characters, cut; one failed.
		const entries = Array.from({ length: 120 }, (_, i) => {
			const long = i % 10 === 5;
			return {
				id: `${1709629620000 - i * 60000}-${i}`, executedAt: new Date(1709629620000 - i * 60000).toISOString(),
				sql: long ? `SELECT ${i} AS wide_${i}, '${'x'.repeat(99_960)}'`.slice(0, 100_000) : `SELECT ${i} AS n_${i} FROM orders WHERE id > ${i};`,
				truncated: long, connectionId: profile.id, connectionName: i % 2 ? 'Local' : 'prod-db',
				durationMs: i, rows: i % 4, rowsAffected: i % 4 === 0 ? 3 : null, error: i === 2 ? 'no such table: orders' : null,
			};
		});
		await callBridge(session, 'write_history', { state: JSON.stringify({ version: 1, entries }) });

		await reloadAppPage(session);
		await waitFor(session, 'the list', 'return Array.from(document.querySelectorAll("#connection-list .conn-name")).some(e => e.textContent === "Local")');
		await session.execute('Array.from(document.querySelectorAll("#connection-list .conn-name")).find(e => e.textContent === "Local").click()');
		await waitFor(session, 'the bound tab', 'return Array.from(document.querySelectorAll("#tabs .tab .tab-label")).some(e => e.textContent.includes("Local"))');
		await waitFor(session, 'the editor', 'return document.querySelector("#editor-container .view-lines") !== null');
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT, 'SELECT 42 AS answer;');
		await session.execute('document.getElementById("run-btn").click()');
		await waitFor(session, 'the answer', 'return document.getElementById("results-container").textContent.includes("answer")');

		// Stored through the shell's bridge: the run first, the 120 after it, as they were.
		const stored = await pollUntil('the stored history', async () => {
			const read = JSON.parse(await callBridge<string>(session, 'read_history', {})) as { entries: { sql: string }[] };
			return read.entries.length === 121 ? read : null;
		});
		expect(stored.entries[0].sql).toBe('SELECT 42 AS answer;');
		expect(stored.entries.slice(1)).toEqual(entries);

		await session.execute('document.getElementById("history-btn").click()');
		await listDrawn('the whole list', 121);
		// Rows out of view are not laid out; those in view are, with their text.
		const firstRow = await session.execute<{ height: number; text: string }>(`
			const row = document.querySelector("#history-list .history-row");
			return { height: row.getBoundingClientRect().height, text: row.querySelector(".history-first-line").textContent };`);
		expect(firstRow.text).toBe('SELECT 42 AS answer;');
		expect(firstRow.height).toBeGreaterThan(20);
		await saveScreenshot(session, 'webkit-history.png');

		await session.type('#history-search', 'WIDE');
		await listDrawn('the search', 12);
		await session.click('#history-list .history-row');
		await waitFor(session, 'the expanded entry', 'return document.querySelector("#history-list .history-row.expanded .history-note")?.textContent');
		await saveScreenshot(session, 'webkit-history-search.png');

		// A failed run, expanded: its error below its SQL.
		await session.click('#history-clear-search');
		await session.type('#history-search', 'AS n_2 ');
		await listDrawn('the second search', 10);
		await session.click('#history-list .history-row');
		const error = await waitFor<string>(session, 'the error', 'return document.querySelector("#history-list .history-row.expanded .history-error-msg")?.textContent');
		expect(error).toBe('Error: no such table: orders');
		await saveScreenshot(session, 'webkit-history-failed.png');
		await session.execute('document.getElementById("history-close").click()');
	}, 180_000);
});
