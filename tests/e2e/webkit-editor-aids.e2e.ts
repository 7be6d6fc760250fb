// Completion, semantic marks and snippets in the real application window
// (WebKitGTK under Xvfb), typed as a user types them. Screenshots of the
// suggestion list, the marks and the snippet dialog are artefacts.

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, callBridge, EDITOR_INPUT, Keys, openAppWindow, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';
import { postgresRequest, sqliteRequest } from './profiles';

const TAB = '\uE004';
const ESCAPE = '\uE00C';
const BACKSPACE = '\uE003';
const ENTER = '\uE007';

/** The labels of the suggestion list in order; null while it is closed. */
const LIST = `const list = () => {
	const rows = Array.from(document.querySelectorAll(".suggest-widget.visible .monaco-list-row"));
	return rows.length ? rows.sort((a, b) => a.dataset.index - b.dataset.index).map(r => r.querySelector(".label-name").textContent) : null;
};`;
const SUGGESTIONS = `${LIST} return list();`;
/** The editor's visible text, its non-breaking blanks as blanks. */
const VIEW_TEXT = 'document.querySelector("#editor-container .view-lines").textContent.replace(/\\u00a0/g, " ")';

describe.skipIf(!SHELL_BRIDGE_BUILT)('completion in the application window', () => {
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

	test('members of an alias, semantic marks after the pause, a snippet expanded with Tab', async () => {
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		const database = join(home, 'shop.db');
		execFileSync('sqlite3', [database, 'CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL);']);
		await callBridge<{ id: string }>(session, 'save_connection', {
			req: sqliteRequest('Shop', database),
		});
		// The saved profile shows once the list is drawn again, as at the next start; a click opens its tab.
		await reloadAppPage(session);
		await waitFor(session, 'the list', 'return document.querySelector("#connection-list .conn-name")?.textContent === "Shop"');
		await session.click('#connection-list .conn-item');
		await waitFor(session, 'the bound tab', 'return document.getElementById("status-right").textContent === "1 tables"');
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT, 'SELECT * FROM fruit f WHERE f.');
		expect(await waitFor<string[]>(session, 'the members', SUGGESTIONS)).toEqual(['id', 'name', 'price']);
		await session.type(EDITOR_INPUT, 'na');
		await waitFor(session, 'the filtered list', `${LIST} return JSON.stringify(list()) === '["name"]'`);
		await saveScreenshot(session, 'webkit-completion-members.png');
		await session.type(EDITOR_INPUT, TAB);
		await session.type(EDITOR_INPUT, " <> 'x' AND price > 1");
		await session.type(EDITOR_INPUT, ESCAPE);
		await waitFor(session, 'the marks', 'return document.querySelectorAll("#editor-container .view-lines .semantic-column").length >= 2');
		expect(await session.execute(`return ${VIEW_TEXT}`))
			.toContain("SELECT * FROM fruit f WHERE f.name <> 'x' AND price > 1");
		expect(await session.execute('return getComputedStyle(document.querySelector("#editor-container .semantic-column")).color'))
			.toBe('rgb(152, 118, 170)');
		await saveScreenshot(session, 'webkit-semantic-marks.png');

		// An edit after the marks: a second statement with a name typed wrong and put right. The marks of the
		// first statement stay; the second gets its own once the pause has passed.
		await session.type(EDITOR_INPUT, `;${ENTER}SELECT price, idx`);
		await session.type(EDITOR_INPUT, `${BACKSPACE} FROM fruit`);
		await session.type(EDITOR_INPUT, ESCAPE);
		const MARKED = 'return Array.from(document.querySelectorAll("#editor-container .view-lines .semantic-column"), e => e.textContent)';
		await waitFor(session, 'the marks after the edit', `${MARKED.replace('return ', 'const m = ')}; return m.filter(t => t === "price").length === 2 && m.includes("id")`);
		expect(await session.execute(`return ${VIEW_TEXT}`)).toContain('SELECT price, id FROM fruit');
		await saveScreenshot(session, 'webkit-semantic-marks-after-edit.png');

		await session.click('#snippets-btn');
		await waitFor(session, 'the dialog', 'return document.getElementById("snippets-dialog").open');
		await session.click('#snippet-add');
		await session.type('#snippet-abbr', 'topn');
		await session.type('#snippet-desc', 'first rows of a table');
		await session.type('#snippet-expansion', 'SELECT * FROM ${1:table} LIMIT ${2:10}$0');
		await saveScreenshot(session, 'webkit-snippet-form.png');
		await session.click('#snippet-save');
		await waitFor(session, 'the list', 'return document.querySelector("#snippet-list .snippet-abbr")?.textContent === "topn"');
		await saveScreenshot(session, 'webkit-snippet-list.png');
		await session.click('#snippet-close');

		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT, 'topn');
		expect(await waitFor<string[]>(session, 'the snippet', SUGGESTIONS)).toContain('topn');
		await saveScreenshot(session, 'webkit-snippet-suggestion.png');
		await session.type(EDITOR_INPUT, TAB);
		// Typing in a tab stop opens the suggestions; Escape closes them and keeps the tab stops.
		await session.type(EDITOR_INPUT, 'fruit');
		await waitFor(session, 'the suggestions for the table', SUGGESTIONS);
		await session.type(EDITOR_INPUT, ESCAPE);
		await waitFor(session, 'the closed list', `${LIST} return list() === null`);
		await session.type(EDITOR_INPUT, TAB);
		await session.type(EDITOR_INPUT, '2');
		await waitFor(session, 'the expansion', `return ${VIEW_TEXT}.includes("SELECT * FROM fruit LIMIT 2")`);
		await saveScreenshot(session, 'webkit-snippet-expanded.png');
	}, 180_000);

	test('a long script is marked around the lines shown, and where it is scrolled to', async () => {
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		const database = join(home, 'long.db');
		execFileSync('sqlite3', [database, 'CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL);']);
		await callBridge<{ id: string }>(session, 'save_connection', { req: sqliteRequest('Long', database) });
		await reloadAppPage(session);
		await waitFor(session, 'the list', 'return [...document.querySelectorAll("#connection-list .conn-name")].some(e => e.textContent === "Long")');
		await session.execute('[...document.querySelectorAll("#connection-list .conn-item")].find(e => e.querySelector(".conn-name").textContent === "Long").click()');
		await waitFor(session, 'the bound tab', 'return document.getElementById("status-right").textContent === "1 tables"');
		// 4 MB of statements, each with two columns to mark; a line at the end says where it is.
		const lines = 110_000;
		await session.execute(`const editor = window.ostrafelTest.editor();
			editor.setValue("SELECT f.name, f.price FROM fruit f WHERE f.id > 0;\\n".repeat(${lines}) + "SELECT price AS last_one FROM fruit;");
			editor.setPosition({ lineNumber: 1, column: 1 });
			editor.revealLine(1);`);
		const MARKS = `const marks = window.ostrafelTest.editor().getModel().getAllDecorations().filter(d => d.options.inlineClassName === "semantic-column");`;
		await waitFor(session, 'the marks of the first lines', 'return document.querySelectorAll("#editor-container .view-lines .semantic-column").length >= 6');
		// Not the whole text's 330,000 marks: those around the lines shown.
		const first = await session.execute<{ count: number; lastLine: number }>(`${MARKS} return { count: marks.length, lastLine: Math.max(...marks.map(d => d.range.startLineNumber)) };`);
		expect(first.count).toBeGreaterThanOrEqual(6);
		expect(first.lastLine).toBeLessThan(5_000);
		await saveScreenshot(session, 'webkit-semantic-long-top.png');

		// Scrolled to the end, the caret left where it was: the end's lines get their marks.
		await session.execute('const editor = window.ostrafelTest.editor(); editor.setScrollTop(editor.getScrollHeight());');
		await waitFor(session, 'the marks of the last lines', `${MARKS} return marks.some(d => d.range.startLineNumber === ${lines + 1})`);
		expect(await session.execute<number>('return window.ostrafelTest.editor().getPosition().lineNumber')).toBe(1);
		expect(await session.execute<string[]>(`${MARKS} const model = window.ostrafelTest.editor().getModel();
			return marks.filter(d => d.range.startLineNumber === ${lines + 1}).map(d => model.getValueInRange(d.range));`)).toEqual(['price']);
		await waitFor(session, 'the marks drawn', 'return document.querySelectorAll("#editor-container .view-lines .semantic-column").length >= 6');
		await saveScreenshot(session, 'webkit-semantic-long-end.png');
		await session.execute('window.ostrafelTest.editor().setValue("")');
	}, 180_000);

	test('a long PostgreSQL script shown from inside a dollar body is marked after the body', async () => {
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		execFileSync('psql', ['-v', 'ON_ERROR_STOP=1', '-c',
			'DROP TABLE IF EXISTS public.marked_fruit; CREATE TABLE public.marked_fruit (id int, name text, price numeric)'], { env: process.env, stdio: 'pipe' });
		await callBridge<{ id: string }>(session, 'save_connection', { req: postgresRequest('PG long') });
		await reloadAppPage(session);
		await waitFor(session, 'the list', 'return [...document.querySelectorAll("#connection-list .conn-name")].some(e => e.textContent === "PG long")');
		await session.execute('[...document.querySelectorAll("#connection-list .conn-item")].find(e => e.querySelector(".conn-name").textContent === "PG long").click()');
		await waitFor(session, 'the bound tab', 'return /^[1-9]\\d* tables$/.test(document.getElementById("status-right").textContent)');
		// Over 128 K characters: statements, then a function whose body holds statements, quotes and
		// comments, then statements whose columns are to be marked, and another function: read from
		// inside the first body, the text between the two would be one dollar-quoted string.
		const before = 'SELECT f.name, f.price FROM marked_fruit f WHERE f.id > 0;\n'.repeat(3000);
		const body = "SELECT 1; -- it's\nSELECT 'a;b';\n".repeat(100);
		const after = `${'SELECT name, price FROM marked_fruit WHERE id = 1;\n'.repeat(30)}`
			+ 'CREATE FUNCTION marked_g() RETURNS int LANGUAGE sql AS $$ SELECT 1 $$;\n';
		const script = `${before}CREATE FUNCTION marked_f() RETURNS int LANGUAGE sql AS $$\n${body}SELECT 2 $$;\n${after}`;
		expect(script.length).toBeGreaterThan(128 * 1024);
		const bodyEnd = script.slice(0, script.indexOf('SELECT 2 $$')).split('\n').length;
		// The first line shown lies ten lines before the body's end.
		await session.execute(`const editor = window.ostrafelTest.editor();
			editor.setValue(${JSON.stringify(script)});
			editor.setPosition({ lineNumber: 1, column: 1 });
			editor.setScrollTop(editor.getTopForLineNumber(${bodyEnd - 10}));`);
		await waitFor(session, 'the scroll', `return window.ostrafelTest.editor().getVisibleRanges()[0]?.startLineNumber === ${bodyEnd - 10}`);
		const MARKED_AFTER = `const model = window.ostrafelTest.editor().getModel();
			const marks = model.getAllDecorations().filter(d => d.options.inlineClassName === "semantic-column"
				&& d.range.startLineNumber > ${bodyEnd} && d.range.startLineNumber <= ${bodyEnd + 20});`;
		await waitFor(session, 'the marks after the body', `${MARKED_AFTER} return marks.length === 60`);
		expect(await session.execute<string[]>(`${MARKED_AFTER} return [...new Set(marks.map(d => model.getValueInRange(d.range)))].sort();`))
			.toEqual(['id', 'name', 'price']);
		await waitFor(session, 'the marks drawn', 'return document.querySelectorAll("#editor-container .view-lines .semantic-column").length >= 6');
		// The editor colours the lines shown from a guessed state until its tokenizing from the top gets there.
		await waitFor(session, 'the colours', `return window.ostrafelTest.editor().getModel().tokenization?.hasAccurateTokensForLine(${bodyEnd + 20}) === true`);
		await saveScreenshot(session, 'webkit-semantic-long-dollar-body.png');
		await session.execute('window.ostrafelTest.editor().setValue("")');
	}, 180_000);
});
