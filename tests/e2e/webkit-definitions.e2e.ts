// Go to definition in the real application window (WebKitGTK under Xvfb): a
// Ctrl+click with the real pointer on a table name directly followed by "(",
// and the editor menu's entry on a trigger, each opening a read-only
// definition tab. Screenshots of the tabs are artefacts.

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, BRIDGE_CALL, EDITOR_INPUT, Keys, openAppWindow, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession } from './webdriver';
import { sqliteRequest } from './profiles';

const ESCAPE = '\uE00C';
/** `lines()`: the editor's visible lines, top to bottom, non-breaking blanks as blanks; `activeTab()`: the active tab's label. */
const VIEW = `const lines = () => Array.from(document.querySelectorAll("#editor-container .view-line"))
	.sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map(l => l.textContent.replace(/\\u00a0/g, " "));
const activeTab = () => document.querySelector("#tabs .tab.active .tab-label")?.textContent ?? null;
const activeTabId = () => document.querySelector("#tabs .tab.active")?.dataset.tabId ?? null;`;

/** The window point of the middle of the first `word` drawn in the editor's view. */
const WORD_POINT = `const word = arguments[0];
const walker = document.createTreeWalker(document.querySelector("#editor-container .view-lines"), NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
	const at = node.data.indexOf(word);
	if (at >= 0) {
		const range = document.createRange();
		range.setStart(node, at + Math.floor(word.length / 2));
		range.setEnd(node, at + Math.floor(word.length / 2) + 1);
		const box = range.getBoundingClientRect();
		return { x: Math.round(box.left + 1), y: Math.round(box.top + box.height / 2) };
	}
}
return null;`;

describe.skipIf(!SHELL_BRIDGE_BUILT)('go to definition in the application window', () => {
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

	/** Replaces the bound tab's text by typing, as a user does, and waits until it is drawn. */
	async function typeText(text: string): Promise<void> {
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT, text);
		await session.type(EDITOR_INPUT, ESCAPE);
		await waitFor(session, 'the typed text', `${VIEW} return JSON.stringify(lines()) === ${JSON.stringify(JSON.stringify([text]))}`);
	}

	async function pointAt(word: string): Promise<{ x: number; y: number }> {
		const point = await session.execute<{ x: number; y: number } | null>(WORD_POINT, word);
		expect(point, `${word} is drawn in the editor`).not.toBeNull();
		return point!;
	}

	test('a Ctrl+click before "(" and the menu entry open read-only definition tabs', async () => {
		await waitFor(session, 'the workbench', 'return document.getElementById("status-left")?.textContent === "Not connected"');
		const database = join(home, 'shop.db');
		execFileSync('sqlite3', [database, [
			'CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL);',
			'CREATE VIEW fruit_names AS SELECT name FROM fruit;',
			"CREATE TRIGGER fruit_added AFTER INSERT ON fruit BEGIN SELECT 'added'; END;",
		].join('\n')]);
		const envelope = JSON.parse(await session.executeAsync<string>(BRIDGE_CALL, 'save_connection', {
			req: sqliteRequest('Shop', database),
		})) as { ok: boolean; error?: string };
		expect(envelope.error).toBeUndefined();
		await reloadAppPage(session);
		await waitFor(session, 'the list', 'return document.querySelector("#connection-list .conn-name")?.textContent === "Shop"');
		await session.click('#connection-list .conn-item');
		await waitFor(session, 'the bound tab', 'return /tables$/.test(document.getElementById("status-right").textContent)');
		const boundTab = await session.execute<string>(`${VIEW} return activeTabId();`);

		// Ctrl+click with the real pointer on "fruit" of "fruit(id)".
		await typeText('INSERT INTO fruit(id) VALUES (7)');
		const point = await pointAt('fruit');
		await session.performActions([
			{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: Keys.control }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: Keys.control }] },
			{
				type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
					{ type: 'pause' }, { type: 'pointerMove', origin: 'viewport', x: point.x, y: point.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' },
				],
			},
		]);
		await waitFor(session, 'the definition tab', `${VIEW} return activeTab() === "fruit"`);
		expect(await waitFor<string[]>(session, 'the definition', `${VIEW} return lines()[0]?.startsWith("-- Definition") ? lines() : null;`))
			.toEqual(['-- Definition of fruit (object)', '', 'CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT NOT NULL)', '']);
		await saveScreenshot(session, 'webkit-definition-table.png');
		// The definition tab takes no typing.
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, 'x');
		expect((await session.execute<string[]>(`${VIEW} return lines();`))[0]).toBe('-- Definition of fruit (object)');
		await saveScreenshot(session, 'webkit-definition-read-only.png');

		// Back in the bound tab: one cursor, the text as typed; then the menu entry on the trigger's name.
		await session.click(`#tabs .tab[data-tab-id="${boundTab}"] .tab-label`);
		await waitFor(session, 'the bound tab again', `${VIEW} return activeTabId() === ${JSON.stringify(boundTab)}`);
		expect(await session.execute('return document.querySelectorAll("#editor-container .cursor").length')).toBe(1);
		await typeText('DROP TRIGGER fruit_added');
		const trigger = await pointAt('fruit_added');
		await session.performActions([{
			type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
				{ type: 'pointerMove', origin: 'viewport', x: trigger.x, y: trigger.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
				{ type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 },
			],
		}]);
		await waitFor(session, 'the editor menu', 'return document.querySelector(".context-menu") !== null');
		await saveScreenshot(session, 'webkit-definition-menu.png');
		await session.execute('Array.from(document.querySelectorAll(".context-menu-item")).find(b => b.textContent === "Go to definition").click()');
		await waitFor(session, 'the trigger tab', `${VIEW} return activeTab() === "fruit_added"`);
		expect(await waitFor<string[]>(session, 'the trigger definition', `${VIEW} return lines()[0]?.startsWith("-- Definition") ? lines() : null;`))
			.toEqual(['-- Definition of fruit_added (object)', '', "CREATE TRIGGER fruit_added AFTER INSERT ON fruit BEGIN SELECT 'added'; END", '']);
		await saveScreenshot(session, 'webkit-definition-trigger.png');
	}, 180_000);
});
