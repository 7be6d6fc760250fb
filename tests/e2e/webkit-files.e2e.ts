// Saving a file in the real application window (WebKitGTK under Xvfb): a
// CR LF file with a byte-order mark, opened from the folder explorer, edited
// with the keyboard and saved with Ctrl+S through the shell's bridge, keeps
// its mark and its CR LF endings byte for byte; once the file is changed by
// another program, Save asks first. A big folder with odd names comes through
// the shell's bridge in pieces, whole, and is drawn in order where it is in
// view. The rows are reached from the keyboard alone: one stop in the Tab
// order, the arrows past the drawn lines, a folder opened and closed, the
// row's menu, and a file opened with Enter. The screenshots are artefacts,
// not assertions.

import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { byName, fillOddFolder } from './oddFolder';
import { APP_EXECUTABLE, type AppWindow, EDITOR_INPUT, Keys, openAppWindow, pollUntil, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';

describe.skipIf(!SHELL_BRIDGE_BUILT)('saving a file in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	let home: string;

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE);
		({ session, home } = app);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('a CR LF file with a byte-order mark is saved after an edit with its bytes kept', async () => {
		const work = join(home, 'work');
		mkdirSync(work, { recursive: true });
		const path = join(work, 'report.sql');
		writeFileSync(path, '\uFEFFSELECT 1;\r\nSELECT 2;\r\n');
		// The explorer shows the folder it has stored.
		await session.execute(`localStorage.setItem("ostrafel.fileExplorer.v1", ${JSON.stringify(JSON.stringify({ rootPath: work, expanded: [work], collapsed: false }))})`);
		await reloadAppPage(session);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		const row = `#file-explorer .fe-row[data-path="${path}"]`;
		await waitFor(session, 'the file row', `return document.querySelector(${JSON.stringify(row)}) !== null`);
		await session.click(row);
		await waitFor(session, 'the file tab', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "report.sql"');
		await waitFor(session, 'the editor', 'return document.querySelector("#editor-container .view-lines") !== null');

		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}\uE010`);
		await session.type(EDITOR_INPUT, '-- edited\uE007-- more');
		await waitFor(session, 'the unsaved mark', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "• report.sql"');
		await session.type(EDITOR_INPUT, `${Keys.control}s`);
		await waitFor(session, 'the save', 'return document.getElementById("toast").textContent === "Saved report.sql"');
		expect(readFileSync(path)).toEqual(Buffer.from('\uFEFFSELECT 1;\r\nSELECT 2;\r\n-- edited\r\n-- more', 'utf8'));
		await saveScreenshot(session, 'webkit-files-saved.png');

		// Changed by another program: the page asks; Cancel leaves the file and keeps the tab unsaved.
		writeFileSync(path, 'changed elsewhere\r\n');
		await session.type(EDITOR_INPUT, ' ');
		await session.type(EDITOR_INPUT, `${Keys.control}s`);
		await waitFor(session, 'the question', 'return document.querySelector("#confirm-dialog[open] h3")?.textContent');
		await saveScreenshot(session, 'webkit-files-changed-on-disk.png');
		await session.click('#confirm-dialog button');
		await waitFor(session, 'the answer', 'return document.getElementById("confirm-dialog") === null');
		expect(readFileSync(path, 'utf8')).toBe('changed elsewhere\r\n');
		expect(await session.execute('return document.querySelector("#tabs .tab.active .tab-label").textContent')).toBe('• report.sql');
	}, 120_000);

	test('a file whose folder has gone: the save says so until dismissed; the strip shows the active tab', async () => {
		const folder = join(home, 'soon-gone');
		mkdirSync(folder, { recursive: true });
		const path = join(folder, 'gone.sql');
		writeFileSync(path, 'SELECT 1;\n');
		await session.execute(`localStorage.setItem("ostrafel.fileExplorer.v1", ${JSON.stringify(JSON.stringify({ rootPath: folder, expanded: [folder], collapsed: false }))})`);
		await reloadAppPage(session);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		// Enough tabs that the strip cannot show them all; each new one is the active one, and in view.
		for (let i = 0; i < 14; i++) {
			await session.execute('window.ostrafelTest.tabs().openScratchTab()');
		}
		const row = `#file-explorer .fe-row[data-path="${path}"]`;
		await waitFor(session, 'the file row', `return document.querySelector(${JSON.stringify(row)}) !== null`);
		await session.click(row);
		await waitFor(session, 'the file tab', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "gone.sql"');
		const inView = `const strip = document.getElementById("tabs").getBoundingClientRect();
			const tab = document.querySelector("#tabs .tab.active").getBoundingClientRect();
			return document.getElementById("tabs").scrollWidth > strip.width && tab.left >= strip.left - 1 && tab.right <= strip.right + 1`;
		await waitFor(session, 'the active tab in view', inView);

		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}\uE010${Keys.control}-- kept`);
		await waitFor(session, 'the unsaved mark', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "• gone.sql"');
		rmSync(folder, { recursive: true });
		await session.type(EDITOR_INPUT, `${Keys.control}s`);
		const notice = 'return [...document.querySelectorAll("#notices .notice .notice-text")].map(el => el.textContent).includes("The folder of gone.sql no longer exists")';
		await waitFor(session, 'the notice', notice);
		expect(await session.execute('return document.getElementById("confirm-dialog")')).toBeNull();
		await saveScreenshot(session, 'webkit-files-folder-gone.png');
		// Still there after a later message; gone once dismissed.
		await session.execute('window.ostrafelTest.tabs().openScratchTab()');
		expect(await session.execute(notice)).toBe(true);
		await session.click('#notices .notice .notice-dismiss');
		expect(await session.execute(notice)).toBe(false);
	}, 120_000);

	test('a big folder with odd names comes whole through the bridge and is drawn in order, top and end', async () => {
		const many = join(home, 'many');
		const expected = fillOddFolder(many, 40_000).sort(byName);
		// The page's own call: a reply of some megabytes, handed over in pieces and read as they come.
		const listed = JSON.parse(await session.executeAsync<string>(
			'window.ostrafelTest.invoke("list_dir", {path: arguments[0]}).then(v => done(JSON.stringify(v)), e => done(JSON.stringify(String(e))))', many)) as typeof expected;
		expect(JSON.stringify(listed).length).toBeGreaterThan(3 << 20);
		expect(listed.sort(byName)).toEqual(expected);

		await session.execute(`localStorage.setItem("ostrafel.fileExplorer.v1", ${JSON.stringify(JSON.stringify({ rootPath: many, expanded: [many], collapsed: false }))})`);
		await reloadAppPage(session);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		await waitFor(session, 'the rows', 'return document.querySelectorAll("#file-explorer .fe-tree .fe-row").length > 5');
		const drawn = 'return [...document.querySelectorAll("#file-explorer .fe-tree .fe-row")].map(row => row.dataset.path)';
		const order = await session.execute<string[]>(`const collator = new Intl.Collator();
			return arguments[0].map((entry, index) => ({ entry, index, key: entry.name.toLowerCase() }))
				.sort((a, b) => (a.entry.isDir === b.entry.isDir ? 0 : a.entry.isDir ? -1 : 1) || collator.compare(a.key, b.key) || a.index - b.index)
				.map(item => item.entry.path)`, listed);
		const top = await session.execute<string[]>(drawn);
		expect(top[0]).toBe(many);
		expect(top.length).toBeLessThan(200);
		expect(top.slice(1)).toEqual(order.slice(0, top.length - 1));
		await saveScreenshot(session, 'webkit-files-big-folder-top.png');
		await session.execute('const tree = document.querySelector("#file-explorer .fe-tree"); tree.scrollTop = tree.scrollHeight');
		await waitFor(session, 'the last row', `const rows = document.querySelectorAll("#file-explorer .fe-tree .fe-row"); return rows[rows.length - 1]?.dataset.path === ${JSON.stringify(order[order.length - 1])}`);
		const end = await session.execute<string[]>(drawn);
		expect(end).toEqual(order.slice(order.length - end.length));
		await saveScreenshot(session, 'webkit-files-big-folder-end.png');
	}, 180_000);

	test('the rows from the keyboard alone: past the drawn lines, a folder opened and closed, the row menu, Enter opens a file', async () => {
		const folder = join(home, 'keys');
		mkdirSync(join(folder, 'sub'), { recursive: true });
		writeFileSync(join(folder, 'sub', 'inner.sql'), '');
		// More lines than are drawn at once: the tree draws only its rows in view.
		const files = Array.from({ length: 600 }, (_, i) => join(folder, `f${String(i).padStart(3, '0')}.sql`));
		for (const file of files) {
			writeFileSync(file, `SELECT ${file.length};\n`);
		}
		const lines = [folder, join(folder, 'sub'), ...files];
		await session.execute(`localStorage.setItem("ostrafel.fileExplorer.v1", ${JSON.stringify(JSON.stringify({ rootPath: folder, expanded: [folder], collapsed: false }))})`);
		await reloadAppPage(session);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		await waitFor(session, 'the rows', 'return document.querySelectorAll("#file-explorer .fe-tree .fe-row").length > 5');

		const KEY = { tab: '\uE004', down: '\uE015', up: '\uE013', right: '\uE014', left: '\uE012', home: '\uE011', end: '\uE010', enter: '\uE007', escape: '\uE00C', shift: '\uE008', f10: '\uE03A' };
		const press = (...keys: string[]) => session.performActions([{
			type: 'key', id: 'keyboard', actions: keys.flatMap(value => [{ type: 'keyDown', value }, { type: 'keyUp', value }]),
		}]);
		// The focused row's path, and whether the row lies within the tree's box.
		const focusedRow = () => session.execute<[string | null, boolean]>(`const row = document.activeElement;
			if (!row?.matches("#file-explorer .fe-row")) return [null, false];
			const box = row.getBoundingClientRect(), tree = row.closest(".fe-tree").getBoundingClientRect();
			return [row.dataset.path, box.top >= tree.top - 1 && box.bottom <= tree.bottom + 1]`);
		const drawnPaths = () => session.execute<string[]>('return [...document.querySelectorAll("#file-explorer .fe-tree .fe-row")].map(row => row.dataset.path)');

		// One stop in the Tab order: the first row.
		const stops = await session.execute<string[]>('return [...document.querySelectorAll("#file-explorer .fe-row")].filter(row => row.tabIndex === 0).map(row => row.dataset.path)');
		expect(stops).toEqual([folder]);
		const drawnFirst = await drawnPaths();
		const far = 150;
		expect(drawnFirst).not.toContain(lines[far]);
		// Tab from the explorer's last button reaches that row.
		await session.execute('document.querySelector("#file-explorer .fe-header button[title=\'Refresh the tree\']").focus()');
		await press(KEY.tab);
		expect(await focusedRow()).toEqual([folder, true]);

		// Down, Up, Home and End, past the lines that were drawn: each row is drawn and in view when it has the focus.
		const moves: [string, string[], number][] = [
			['Down', [KEY.down], 1], ['Down past the drawn lines', Array<string>(far - 1).fill(KEY.down), far], ['Up', [KEY.up], far - 1],
			['End', [KEY.end], lines.length - 1], ['Home', [KEY.home], 0], ['Down again', [KEY.down], 1],
		];
		for (const [what, keys, line] of moves) {
			await press(...keys);
			expect(await focusedRow(), what).toEqual([lines[line], true]);
			if (what === 'End') {
				await saveScreenshot(session, 'webkit-files-keys-end.png');
			}
		}

		// Right opens the folder and Left closes it, the focus staying on it.
		const inner = join(folder, 'sub', 'inner.sql');
		await press(KEY.right);
		await waitFor(session, 'the folder open', `return document.querySelector(${JSON.stringify(`#file-explorer .fe-row[data-path="${inner}"]`)}) !== null`);
		expect(await focusedRow()).toEqual([lines[1], true]);
		await press(KEY.down);
		expect(await focusedRow()).toEqual([inner, true]);
		await press(KEY.up, KEY.left);
		await waitFor(session, 'the folder closed', `return document.querySelector(${JSON.stringify(`#file-explorer .fe-row[data-path="${inner}"]`)}) === null`);
		expect(await focusedRow()).toEqual([lines[1], true]);

		// The row's menu from the keyboard (Shift+F10), at the row, its entries reached with the arrows; Escape back to the row.
		await press(KEY.down);
		await session.performActions([{
			type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.shift }, { type: 'keyDown', value: KEY.f10 },
				{ type: 'keyUp', value: KEY.f10 }, { type: 'keyUp', value: KEY.shift }],
		}]);
		await waitFor(session, 'the row menu', 'return document.querySelector(".context-menu") !== null');
		const menu = await session.execute<[string[], string, boolean]>(`const menu = document.querySelector(".context-menu");
			const row = document.querySelector(".fe-row[tabindex='0']").getBoundingClientRect(), box = menu.getBoundingClientRect();
			return [[...menu.querySelectorAll("button")].map(b => b.textContent), document.activeElement.textContent, Math.abs(box.top - row.bottom) < 2]`);
		expect(menu).toEqual([['Open', 'Copy path'], 'Open', true]);
		await press(KEY.down);
		expect(await session.execute('return document.activeElement.textContent')).toBe('Copy path');
		// Drawn as it now is before the picture is taken.
		await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => done()))');
		await saveScreenshot(session, 'webkit-files-keys-menu.png');
		await press(KEY.escape);
		await waitFor(session, 'the menu closed', 'return document.querySelector(".context-menu") === null');
		expect(await focusedRow()).toEqual([lines[2], true]);

		// Enter opens the focused file.
		await press(...Array<string>(far - 2).fill(KEY.down), KEY.enter);
		await pollUntil('the file tab', async () => await session.execute<string>('return document.querySelector("#tabs .tab.active .tab-label")?.textContent ?? ""') === basename(lines[far]));
		await saveScreenshot(session, 'webkit-files-keys-opened.png');
	}, 180_000);
});
