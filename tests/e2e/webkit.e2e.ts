// The same page in the real application window (WebKitGTK under Xvfb): a
// query runs through the shell's own bridge and the grid shows its answer; a
// profile made in the dialog opens in a tab and a typed query fills the grid.
// The screenshot of the whole workbench is an artefact, not an assertion.

import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, BRIDGE_CALL, callBridge, EDITOR_INPUT, Keys, openAppWindow, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';
import { sqliteRequest } from './profiles';

/** The grid's column labels and its cells, row number first; null while it is empty. */
const GRID = `
	const cells = Array.from(document.querySelectorAll("#results-container tbody tr:not(.grid-spacer) td")).map(td => td.textContent);
	return cells.length ? { header: Array.from(document.querySelectorAll("#results-container thead .col-label")).map(s => s.textContent), cells } : null;`;

describe.skipIf(!SHELL_BRIDGE_BUILT)('the page in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	let home: string;

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE);
		({ session, home } = app);
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('a SQLite query runs through the real bridge and the grid shows it', async () => {
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		const database = join(home, 'w.db');
		writeFileSync(database, '');
		const profile = await callBridge<{ id: string }>(session, 'save_connection', {
			req: sqliteRequest('Bridge', database),
		});
		await callBridge(session, 'execute_query', { id: profile.id, sql: 'SELECT 1' });

		// A scratch tab from "+ New", bound through the picker; its text ends with "SELECT 1;".
		await session.execute('document.getElementById("new-tab").click()');
		await waitFor(session, 'the menu', 'return document.querySelector(".menu > button") !== null');
		await session.execute('document.querySelector(".menu > button").click()');
		await waitFor(session, 'the picker', `return Array.from(document.getElementById("conn-picker").options).some(o => o.value === ${JSON.stringify(profile.id)})`);
		await session.execute(`const p = document.getElementById("conn-picker"); p.value = ${JSON.stringify(profile.id)}; p.dispatchEvent(new Event("change"));`);
		await waitFor(session, 'the connection', 'return document.getElementById("toast").textContent === "Connected to Bridge"');
		await session.execute('document.getElementById("run-btn").click()');
		const grid = await waitFor<{ header: string[]; cells: string[] }>(session, 'the grid', GRID);
		expect(grid).toEqual({ header: ['1'], cells: ['1', '1'] });
		expect(await session.execute('return document.getElementById("results-meta").textContent')).toMatch(/^✓ 1 row · [\d,]+ ms$/);

		// The profile saved through the bridge shows once the list is drawn again, as at the next start.
		await reloadAppPage(session);
		await waitFor(session, 'the list', 'return document.querySelector("#connection-list .conn-name")?.textContent === "Bridge"');
		await callBridge(session, 'delete_connection', { id: profile.id });
	}, 120_000);

	test('a reply of several megabytes comes through the shell in pieces and reads as the whole text would', async () => {
		await waitFor(session, 'the page', 'return "ostrafelTest" in window && document.querySelector(".app")?.inert === false');
		const database = join(home, 'big.db');
		writeFileSync(database, '');
		// 120,000 rows of about 60 bytes: several pieces, cut among multi-byte characters and escapes.
		const answer = await session.executeAsync<{ rows: number; last: string[]; big: string; chars: number } | string>(`
			const [file, sql] = [arguments[0], arguments[1]];
			(async () => {
				const test = window.ostrafelTest;
				const profile = await test.invoke('save_connection', { req: { name: 'Big', kind: 'sqlite', host: '', database: '', username: '', password: '', filePath: file } });
				const reply = await test.invoke('execute_query', { id: profile.id, sql });
				const rows = reply.results[0].rows;
				let chars = 0;
				for (const row of rows) chars += row[1].length;
				await test.invoke('delete_connection', { id: profile.id });
				return { rows: rows.length, last: rows[rows.length - 1].slice(1).map(String), big: String(rows[7][2]), chars };
			})().then(done, error => done(String(error)));`, database,
		'WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 120000) '
			+ "SELECT i, 'é€😀 \"q\" \\ ' || i, 9223372036854775807 - i FROM g");
		const rowText = (i: number) => `é€😀 "q" \\ ${i}`;
		let chars = 0;
		for (let i = 1; i <= 120_000; i++) {
			chars += rowText(i).length;
		}
		expect(answer).toEqual({ rows: 120_000, last: [rowText(120_000), '9223372036854655807'], big: '9223372036854775799', chars });
		// Pieces are handed only for a reply the shell keeps; any other name is refused.
		expect(JSON.parse(await session.executeAsync<string>(BRIDGE_CALL, 'reply_piece', { name: 'no-such-reply' })))
			.toEqual({ ok: false, error: 'no such reply' });
	}, 120_000);

	test('the whole workbench: a profile made in the dialog, opened in a tab, a typed query\'s rows in the grid', async () => {
		await reloadAppPage(session);
		await waitFor(session, 'the empty list', 'return document.querySelector("#connection-list .sidebar-empty") !== null');
		const database = join(home, 'shop.db');
		execFileSync('sqlite3', [database, [
			'CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL, note TEXT);',
			"INSERT INTO fruit VALUES (1, 'Apple', 0.5, NULL), (2, 'Pear', 0.75, 'ripe'), (3, 'Plum', 1.25, 'Ünïcödé ✓');",
		].join(' ')]);

		await session.click('#add-conn');
		await waitFor(session, 'the dialog', 'return document.getElementById("conn-dialog").open');
		await session.type('#conn-name', 'Shop');
		await session.execute('const k = document.getElementById("conn-kind"); k.value = "sqlite"; k.dispatchEvent(new Event("change"));');
		await session.type('#conn-file', database);
		await session.click('.color-swatch[title="Blue"]');
		await session.click('#conn-test');
		expect(await waitFor(session, 'the test', 'return document.getElementById("conn-ok").textContent || document.getElementById("conn-error").textContent'))
			.toBe('Connection successful.');
		await session.click('#conn-save');
		await waitFor(session, 'the saved toast', 'return document.getElementById("toast").textContent === \'Connection "Shop" saved\'');
		expect(await session.execute('return Array.from(document.querySelectorAll("#connection-list .conn-name")).map(el => el.textContent)'))
			.toEqual(['Shop']);

		await session.click('#connection-list .conn-item');
		await waitFor(session, 'the bound tab', 'return document.getElementById("status-right").textContent === "1 tables"');
		// Tabs of the earlier test come back with the session; the new one is last.
		expect((await session.execute<string[]>('return Array.from(document.querySelectorAll("#tabs .tab .tab-label")).map(el => el.textContent)')).at(-1))
			.toBe('Shop');

		await session.click('#editor-container .view-lines');
		// The modifier is let go at the end of each typing.
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT, 'SELECT id, name, price, note FROM fruit ORDER BY id;');
		await waitFor(session, 'the typed text', 'return document.querySelector("#editor-container .view-lines").textContent.includes("fruit")');
		await session.click('#run-btn');
		const grid = await waitFor<{ header: string[]; cells: string[] }>(session, 'the grid', GRID);
		expect(grid).toEqual({
			header: ['id', 'name', 'price', 'note'],
			cells: ['1', '1', 'Apple', '0.5', 'NULL', '2', '2', 'Pear', '0.75', 'ripe', '3', '3', 'Plum', '1.25', 'Ünïcödé ✓'],
		});
		expect(await session.execute('return document.getElementById("results-meta").textContent')).toMatch(/^✓ 3 rows · [\d,]+ ms$/);
		await saveScreenshot(session, 'webkit-workbench.png');
	}, 120_000);

	test('Ctrl+Alt+L formats the typed text in the window\'s editor', async () => {
		await session.execute('document.getElementById("new-tab").click()');
		await waitFor(session, 'the menu', 'return document.querySelector(".menu > button") !== null');
		await session.execute('document.querySelector(".menu > button").click()');
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT,
			'select id, name as n, price from fruit where price > 0.5 and note is not null order by id');
		await waitFor(session, 'the typed text', 'return document.querySelector("#editor-container .view-lines").textContent.replace(/\\u00a0/g, " ").includes("order by id")');
		await session.type(EDITOR_INPUT, `${Keys.control}${Keys.alt}l`);
		const lines = await waitFor<string[]>(session, 'the formatted text', `
			const lines = Array.from(document.querySelectorAll("#editor-container .view-line"))
				.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
				.map(line => line.textContent.replace(/\u00a0/g, " "));
			return lines.length > 1 ? lines : null;`);
		expect(lines).toEqual([
			'select id,',
			'       name as n,',
			'       price',
			'from fruit',
			'where price>0.5',
			'      and note is not null',
			'order by id',
		]);
		await saveScreenshot(session, 'webkit-format.png');
	}, 120_000);
});
