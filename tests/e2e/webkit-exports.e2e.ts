// Exports and copies in the real application window (WebKitGTK under Xvfb):
// an export lands as a file in the download folder, and Ctrl+C on a grid
// selection reaches the X clipboard (read back with xclip). Screenshots of
// the selection and the grid's menu are artefacts, not assertions.

import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { readWorkbook } from './openpyxl';
import { APP_EXECUTABLE, type AppWindow, callBridge, EDITOR_INPUT, Keys, openAppWindow, pollUntil as waitFor, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, type WebDriverSession, WORKBENCH_READY } from './webdriver';
import { sqliteRequest } from './profiles';

describe.skipIf(!SHELL_BRIDGE_BUILT)('exports in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	let home: string;

	const script = <T>(code: string) => session.execute<T>(code);
	const downloads = () => join(home, 'Downloads');
	/** The download folder's one new file whose name matches, once it is complete. */
	const newDownload = (pattern: RegExp, before: string[]) => waitFor(`a download matching ${pattern}`, async () => {
		if (!existsSync(downloads())) {
			return null;
		}
		const name = readdirSync(downloads()).find(n => pattern.test(n) && !before.includes(n));
		// The engine may still put its own file in place of the one made for it.
		const size = name ? statSync(join(downloads(), name), { throwIfNoEntry: false })?.size ?? 0 : 0;
		return size > 0 ? name : null;
	});
	const listDownloads = () => existsSync(downloads()) ? readdirSync(downloads()) : [];
	const xclip = () => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' });

	// The desktop's opener, as the program finds it on PATH: it notes the folder it is asked to show.
	const opener = mkdtempSync(join(tmpdir(), 'ostrafel-opener-'));
	const opened = join(opener, 'opened.txt');
	writeFileSync(join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE, { PATH: `${opener}:${process.env.PATH}` });
		({ session, home } = app);
	});
	afterAll(async () => {
		await app?.stop();
		rmSync(opener, { recursive: true, force: true });
	});

	// One grid of three rows, shown once, that every export and copy below starts from.
	describe('a grid of three rows', () => {
		beforeAll(async () => {
			await waitFor('the workbench', () => script(WORKBENCH_READY));
			const database = join(home, 'w.db');
			execFileSync('sqlite3', [database, [
				'CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, price REAL);',
				"INSERT INTO fruit VALUES (1, 'Apple, red', 0.5), (2, 'Pear \"green\"', 0.75), (3, 'Plum ✓', NULL);",
			].join(' ')]);
			await callBridge(session, 'save_connection', {
				req: sqliteRequest('Fruit', database),
			});

			// The saved profile shows in the list after a reload, as at the next start; a click opens its tab.
			await reloadAppPage(session);
			await waitFor('the list', () => script('return document.querySelector("#connection-list .conn-name")?.textContent === "Fruit"'));
			await session.click('#connection-list .conn-item');
			await waitFor('the bound tab', () => script('return document.getElementById("status-right").textContent === "1 tables"'));
			await session.click('#editor-container .view-lines');
			await session.type(EDITOR_INPUT, `${Keys.control}a`);
			await session.type(EDITOR_INPUT, 'SELECT id, name, price FROM fruit ORDER BY id');
			await waitFor('the typed text', () => script('return document.querySelector("#editor-container .view-lines").textContent.includes("fruit")'));
			await session.click('#run-btn');
			await waitFor('the grid', () => script('return document.querySelectorAll("#results-container tbody tr").length === 3'));
			await saveScreenshot(session, 'webkit-exports-grid.png');
		}, 120_000);

		test('Export ▾ → CSV: the shell saves the file under the page\'s name', async () => {
			const before = listDownloads();
			await session.execute('document.getElementById("export-btn").click()');
			await waitFor('the export menu', () => script('return document.querySelectorAll(".menu > button").length === 7'));
			await session.execute('Array.from(document.querySelectorAll(".menu > button")).find(b => b.textContent === "Export as CSV").click()');
			const csv = await newDownload(/^ostrafel-\d{4}(-\d\d){5}\.csv$/, before);
			expect(readFileSync(join(downloads(), csv), 'utf8')).toBe('id,name,price\r\n1,"Apple, red",0.5\r\n2,"Pear ""green""",0.75\r\n3,Plum ✓,');
			// The window says where the file went, and its button opens that folder in the desktop's file manager.
			const notice = await waitFor('the export notice', () => script<string | null>('return document.querySelector(".notice[data-group=export] .notice-text")?.textContent ?? null'));
			expect(notice).toBe(`Exported ${csv} to ${downloads()}`);
			await saveScreenshot(session, 'webkit-exports-notice.png');
			await session.click('.notice[data-group="export"] .notice-action');
			expect(await waitFor('the folder opened', async () => existsSync(opened) ? readFileSync(opened, 'utf8') : null)).toBe(`${downloads()}\n`);
			await session.click('.notice[data-group="export"] .notice-dismiss');
		}, 120_000);

		test('the Excel export lands in the download folder with the rows and the query', async () => {
			const before = listDownloads();
			await session.execute('document.getElementById("export-excel-btn").click()');
			const xlsx = await newDownload(/^ostrafel-\d{4}(-\d\d){5}\.xlsx$/, before);
			// The shell writes into a reserved file: wait until the archive is whole.
			const copy = join(home, 'copy.xlsx');
			const dump = await waitFor('a readable workbook', async () => {
				copyFileSync(join(downloads(), xlsx), copy);
				try {
					return readWorkbook(copy);
				} catch {
					return null;
				}
			});
			expect(dump.results.cells.map(row => row.map(c => c.v))).toEqual([
				['id', 'name', 'price'], [1, 'Apple, red', 0.5], [2, 'Pear "green"', 0.75], [3, 'Plum ✓', null],
			]);
			expect(dump.query.cells[0][0].v).toBe('SELECT id, name, price FROM fruit ORDER BY id');
		}, 120_000);

		test('a selection dragged with the real pointer reaches the clipboard with Ctrl+C', async () => {
			// A drag from (0, 0) to (1, 1) with the real pointer, then Ctrl+C.
			const from = await session.elementOrigin('#results-container tbody tr:nth-child(1) td:nth-child(2)');
			const to = await session.elementOrigin('#results-container tbody tr:nth-child(2) td:nth-child(3)');
			await session.performActions([{
				type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
					{ type: 'pointerMove', origin: from, x: 0, y: 0 },
					{ type: 'pointerDown', button: 0 },
					{ type: 'pointerMove', origin: to, x: 0, y: 0, duration: 100 },
					{ type: 'pointerUp', button: 0 },
				],
			}]);
			expect(await script('return Array.from(document.querySelectorAll("#results-container td.cell-selected")).map(td => td.textContent)'))
				.toEqual(['1', 'Apple, red', '2', 'Pear "green"']);
			expect(await script('return document.getElementById("status-right").textContent')).toBe('count 4');
			await saveScreenshot(session, 'webkit-grid-selection.png');
			await session.performActions([{
				type: 'key', id: 'keyboard', actions: [
					{ type: 'keyDown', value: Keys.control }, { type: 'keyDown', value: 'c' }, { type: 'keyUp', value: 'c' }, { type: 'keyUp', value: Keys.control },
				],
			}]);
			expect(await waitFor('the clipboard', async () => {
				const text = xclip();
				return text.startsWith('1\t') ? text : null;
			})).toBe('1\tApple, red\n2\tPear "green"');
		}, 120_000);

		test('the keyboard selects and copies; Ctrl+C with nothing selected keeps the clipboard; Shift+click stretches', async () => {
			const keys = (...values: string[]) => session.performActions([{
				type: 'key', id: 'keyboard', actions: values.flatMap(value => value.startsWith('+')
					? [{ type: 'keyDown', value: value.slice(1) }] : value.startsWith('-') ? [{ type: 'keyUp', value: value.slice(1) }]
						: [{ type: 'keyDown', value }, { type: 'keyUp', value }]),
			}]);
			const copyKeys = () => keys(`+${Keys.control}`, 'c', `-${Keys.control}`);
			const selected = () => script<string[]>('return Array.from(document.querySelectorAll("#results-container td.cell-selected")).map(td => td.textContent)');
			// Another program's text on the clipboard; a press outside the grid drops its selection, and the grid takes the focus.
			execFileSync('xclip', ['-selection', 'clipboard', '-i'], { input: 'kept from another program', stdio: ['pipe', 'ignore', 'ignore'], env: { ...process.env, DISPLAY: app.display } });
			expect(xclip()).toBe('kept from another program');
			await session.performActions([{
				type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
					{ type: 'pointerMove', origin: await session.elementOrigin('#results-meta'), x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
				],
			}]);
			await script('document.querySelector("#results-container table.grid").focus()');
			expect(await selected()).toEqual([]);
			await copyKeys();
			expect(await script('return document.activeElement?.matches("#results-container table.grid")')).toBe(true);
			expect(xclip()).toBe('kept from another program');

			// An arrow selects the first cell; Shift and the arrows stretch the rectangle; Ctrl+C copies it.
			await keys('\uE015', `+\uE008`, '\uE014', '\uE015', `-\uE008`);
			expect(await selected()).toEqual(['1', 'Apple, red', '2', 'Pear "green"']);
			await saveScreenshot(session, 'webkit-grid-keyboard-selection.png');
			await copyKeys();
			expect(await waitFor('the clipboard', async () => {
				const text = xclip();
				return text !== 'kept from another program' ? text : null;
			})).toBe('1\tApple, red\n2\tPear "green"');
			// An arrow alone moves the one selected cell from the rectangle's far corner.
			await keys('\uE014');
			expect(await selected()).toEqual(['0.75']);
			// Ctrl+A: every cell.
			await keys(`+${Keys.control}`, 'a', `-${Keys.control}`);
			expect(await selected()).toEqual(['1', 'Apple, red', '0.5', '2', 'Pear "green"', '0.75', '3', 'Plum ✓', 'NULL']);
			await copyKeys();
			expect(await waitFor('the clipboard', async () => {
				const text = xclip();
				return text.startsWith('1\tApple, red\t') ? text : null;
			})).toBe('1\tApple, red\t0.5\n2\tPear "green"\t0.75\n3\tPlum ✓\t');

			// A click, then Shift and a click, select the rectangle between them.
			const cell = (row: number, col: number) => session.elementOrigin(`#results-container tbody tr:nth-child(${row}) td:nth-child(${col})`);
			await session.performActions([{
				type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
					{ type: 'pointerMove', origin: await cell(1, 3), x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
				],
			}]);
			await session.performActions([
				{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE008' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE008' }] },
				{
					type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
						{ type: 'pause', duration: 0 }, { type: 'pointerMove', origin: await cell(3, 4), x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
					],
				},
			]);
			expect(await selected()).toEqual(['Apple, red', '0.5', 'Pear "green"', '0.75', 'Plum ✓', 'NULL']);
			// As the drag before left it, for the menu below: the first two rows' first two cells.
			const shiftClick = async (row: number, col: number, shift: boolean) => session.performActions([
				...(shift ? [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE008' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE008' }] }] : []),
				{
					type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
						{ type: 'pause', duration: 0 }, { type: 'pointerMove', origin: await cell(row, col), x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
					],
				},
			]);
			await shiftClick(2, 3, false);
			await shiftClick(1, 2, true);
			expect(await selected()).toEqual(['1', 'Apple, red', '2', 'Pear "green"']);
		}, 120_000);

		test('the grid\'s menu on a cell outside the selection: its IN-list entry writes the clipboard', async () => {
			// The grid's menu on a cell outside the selection; its CSV entry writes the clipboard too.
			const third = await session.elementOrigin('#results-container tbody tr:nth-child(3) td:nth-child(4)');
			await session.performActions([{
				type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
					{ type: 'pointerMove', origin: third, x: 0, y: 0 }, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 },
				],
			}]);
			await waitFor('the grid menu', () => script('return document.querySelector(".context-menu") !== null'));
			expect(await script('return Array.from(document.querySelectorAll(".context-menu-item")).map(b => b.textContent)')).toEqual([
				'Copy all (TSV)', 'Copy as CSV', 'Copy as INSERTs…', 'Copy as IN-list (price)', 'Copy column headers',
			]);
			await saveScreenshot(session, 'webkit-grid-menu.png');
			// A real click: the web view lets the page write the clipboard only during a user's action.
			await session.performActions([{
				type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
					{ type: 'pointerMove', origin: await session.elementOrigin('.context-menu-item:nth-child(4)'), x: 0, y: 0 },
					{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
				],
			}]);
			expect(await waitFor('the toast', () => script<string>('return document.getElementById("toast").textContent'))).toBe('Copied to clipboard');
			expect(await waitFor('the clipboard', async () => {
				const text = xclip();
				return text.startsWith('(') ? text : null;
			})).toBe('(0.5, 0.75, NULL)');
		}, 120_000);

		test('Copy ▾ → SQL INSERTs: the dialog\'s OK writes the clipboard', async () => {
			// Copy ▾ → SQL INSERTs: the dialog's OK, a real click, writes the clipboard (its later close event may not).
			await session.click('#copy-btn');
			await waitFor('the copy menu', () => script('return document.querySelectorAll(".menu > button").length === 6'));
			expect(await script('return document.querySelector(".menu > button:nth-child(6)").textContent')).toBe('Copy as SQL INSERTs');
			await session.click('.menu > button:nth-child(6)');
			await waitFor('the INSERT dialog', () => script('return document.getElementById("inserts-dialog").open'));
			await session.click('#inserts-ok');
			expect(await waitFor('the toast', async () => {
				const text = await script<string>('return document.getElementById("toast").textContent');
				return text.includes('INSERT') || text.startsWith('Copy failed') ? text : null;
			})).toBe('Copied as SQL INSERTs');
			expect(await waitFor('the clipboard', async () => {
				const text = xclip();
				return text.startsWith('INSERT') ? text : null;
			})).toBe([
				'INSERT INTO "fruit" ("id", "name", "price") VALUES',
				"(1, 'Apple, red', 0.5),",
				"(2, 'Pear \"green\"', 0.75),",
				"(3, 'Plum ✓', NULL);",
			].join('\n'));
		}, 120_000);
	});

	test('a copy of megabytes reaches the clipboard whole: the same bytes as the exported file', async () => {
		// Rows with two-, three- and four-byte characters, so that pieces of 1 MiB end inside characters.
		// Set as a whole: typed, the editor would close the brackets and quotes itself.
		await session.execute(`window.ostrafelTest.editor().setValue(arguments[0])`,
			"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) SELECT i, 'Zürich ✓ 😀 \"' || i AS city FROM n");
		await session.click('#run-btn');
		await waitFor('the result', () => script('return window.ostrafelTest?.shownResult()?.rows.length === 60000'));

		const before = listDownloads();
		// The file is read once the shell has said the download finished: it is written as it comes.
		await script('window.csvFinished = false; addEventListener("ostrafel-download-finished", () => { window.csvFinished = true; }, { once: true })');
		await session.click('#export-btn');
		await waitFor('the export menu', () => script('return document.querySelectorAll(".menu > button").length === 7'));
		await session.execute('Array.from(document.querySelectorAll(".menu > button")).find(b => b.textContent === "Export as CSV").click()');
		const csv = await newDownload(/^ostrafel-\d{4}(-\d\d){5}\.csv$/, before);
		await waitFor('the finished download', () => script('return window.csvFinished'));
		const file = readFileSync(join(downloads(), csv));
		expect(file.length).toBeGreaterThan(2_000_000);

		// (the toast of the copy before may still show)
		await session.execute('document.getElementById("toast").textContent = ""');
		await session.click('#copy-btn');
		await waitFor('the copy menu', () => script('return document.querySelectorAll(".menu > button").length === 6'));
		await session.click('.menu > button:nth-child(1)');
		expect(await waitFor('the toast', async () => {
			const text = await script<string>('return document.getElementById("toast").textContent');
			return text === 'Copied as CSV' || text.startsWith('Copy failed') ? text : null;
		})).toBe('Copied as CSV');
		const copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: app.display }, maxBuffer: 1 << 26 });
		expect(copied.length).toBe(file.length);
		expect(copied.equals(file)).toBe(true);
		expect(copied.toString('utf8').split('\r\n')[60000]).toBe('60000,"Zürich ✓ 😀 ""60000"');
	}, 180_000);
});
