// The keyboard alone in the application window (WebKitGTK under Xvfb): the
// saved connections are in the Tab order, the arrows move among them and
// Enter opens one, their edit and delete buttons show on focus; the toolbar's
// dropdown menus open with Down or Enter on their first entry, the arrows
// move in them and Escape closes them with the focus back on their button;
// the editor says what Tab does in it and how Ctrl+M changes that; the tabs
// take the arrows, and the window's title names the active one; each
// dialog of the sidebar and the toolbar opens from the keyboard and closes
// with Escape.
// The screenshots are artefacts, looked at by people.

import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, BRIDGE_CALL, openAppWindow, pollUntil, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';
import { sqliteRequest } from './profiles';

const KEY = { right: '\uE014', down: '\uE015', up: '\uE013', enter: '\uE007', escape: '\uE00C', tab: '\uE004', control: '\uE009', space: ' ' } as const;

describe.skipIf(!SHELL_BRIDGE_BUILT)('the keyboard alone in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;

	const press = (...keys: string[]) => session.performActions([{
		type: 'key', id: 'keyboard', actions: keys.flatMap(value => [{ type: 'keyDown', value }, { type: 'keyUp', value }]),
	}]);
	const focused = () => session.execute<string>('const el = document.activeElement;'
		+ ' return el ? (el.id ? "#" + el.id : el.className) + " " + (el.textContent ?? "").trim().slice(0, 40) : ""');

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE);
		session = app.session;
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		for (const name of ['Local Maria', 'Reporting']) {
			const file = join(app.home, `${name}.db`);
			writeFileSync(file, '');
			const saved = JSON.parse(await session.executeAsync<string>(BRIDGE_CALL, 'save_connection', {
				req: sqliteRequest(name, file),
			})) as { ok: boolean };
			expect(saved.ok).toBe(true);
		}
		await reloadAppPage(session);
		await waitFor(session, 'the saved connections', `${WORKBENCH_READY} && document.querySelectorAll("#connection-list .conn-item").length === 2`);
	}, 120_000);
	afterAll(async () => {
		await app?.stop();
	});

	test('connections: in the Tab order, the arrows among them, their buttons on focus, Enter opens one', async () => {
		const names = await session.execute<[string, number, number][]>(`return Array.from(document.querySelectorAll("#connection-list .conn-item"),
			item => [item.querySelector(".conn-name").textContent, item.tabIndex, item.querySelector(".conn-name").scrollWidth - item.querySelector(".conn-name").clientWidth])`);
		// Each in the Tab order, and no name cut while its hidden buttons leave it room.
		expect(names).toEqual([['Local Maria', 0, 0], ['Reporting', 0, 0]]);
		await session.execute('document.querySelector("#connection-list .conn-item").focus()');
		await press(KEY.down);
		expect(await focused()).toMatch(/^conn-item Reporting/);
		expect(await session.execute('return Array.from(document.activeElement.querySelectorAll(".conn-del"), b => getComputedStyle(b).display)'))
			.not.toContain('none');
		await saveScreenshot(session, 'webkit-keyboard-connection-focused.png');
		await press(KEY.up);
		expect(await focused()).toMatch(/^conn-item Local Maria/);
		const tabs = await session.execute<number>('return document.querySelectorAll("#tabs .tab").length');
		await press(KEY.enter);
		await waitFor(session, 'the opened connection\'s tab', `return document.querySelectorAll("#tabs .tab").length === ${tabs + 1}`);
	}, 120_000);

	test('the editor says what Tab does there; after Ctrl+M, Tab takes the focus out of it', async () => {
		await session.execute('window.ostrafelTest.tabs().openScratchTab(); window.ostrafelTest.editor().focus()');
		const hint = () => session.execute<[string, boolean]>('const h = document.getElementById("status-hint"); return [h.textContent, h.hidden]');
		await waitFor(session, 'the hint', 'return !document.getElementById("status-hint").hidden');
		expect(await hint()).toEqual(['Tab indents · Ctrl+M: Tab moves the focus', false]);
		await session.performActions([{
			type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.control }, { type: 'keyDown', value: 'm' },
				{ type: 'keyUp', value: 'm' }, { type: 'keyUp', value: KEY.control }],
		}]);
		expect(await hint()).toEqual(['Tab moves the focus · Ctrl+M: Tab indents', false]);
		await saveScreenshot(session, 'webkit-keyboard-tab-hint.png');
		await press(KEY.tab);
		expect(await session.execute('return document.getElementById("editor-container").contains(document.activeElement)')).toBe(false);
		expect((await hint())[1]).toBe(true);
		// Back as it was, for the tests after.
		await session.execute('window.ostrafelTest.editor().focus()');
		await session.performActions([{
			type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.control }, { type: 'keyDown', value: 'm' },
				{ type: 'keyUp', value: 'm' }, { type: 'keyUp', value: KEY.control }],
		}]);
		expect(await hint()).toEqual(['Tab indents · Ctrl+M: Tab moves the focus', false]);
	}, 120_000);

	test('the tabs: in the Tab order, Left and Right among them, Enter shows one; the window\'s title names the active one', async () => {
		await session.execute('const tabs = window.ostrafelTest.tabs(); tabs.openScratchTab(); tabs.openScratchTab()');
		const count = await session.execute<number>('return document.querySelectorAll("#tabs .tab").length');
		await session.execute('document.querySelector("#tabs .tab").focus()');
		await press(KEY.right);
		expect(await session.execute('return document.activeElement === document.querySelectorAll("#tabs .tab")[1]')).toBe(true);
		await press(KEY.enter);
		await waitFor(session, 'the second tab shown', 'return document.querySelectorAll("#tabs .tab")[1].classList.contains("active")');
		const label = await session.execute<string>('return document.querySelectorAll("#tabs .tab")[1].querySelector(".tab-label").textContent');
		expect(count).toBeGreaterThan(2);
		// The window manager's view: the X window's own name.
		const windowNames = () => execFileSync('xwininfo', ['-display', app.display, '-root', '-tree'], { encoding: 'utf8' });
		await pollUntil('the window title', async () => windowNames().includes(`"${label} — Ostrafel"`));
		await session.execute('window.ostrafelTest.editor().trigger("keyboard", "type", { text: "x" })');
		await pollUntil('the unsaved mark in the window title', async () => windowNames().includes(`"• ${label} — Ostrafel"`));
	}, 120_000);

	test.each<[string, string]>([
		['add-conn', 'conn-dialog'], ['snippets-btn', 'snippets-dialog'], ['history-btn', 'history-dialog'], ['settings-btn', 'settings-dialog'],
	])('the button #%s opens #%s from the keyboard, the focus goes into it, and Escape closes it', async (button, dialog) => {
		await session.execute(`document.getElementById("${button}").focus()`);
		await press(KEY.enter);
		await waitFor(session, `#${dialog} open`, `const d = document.getElementById("${dialog}"); return d !== null && d.open`);
		expect(await session.execute(`return document.getElementById("${dialog}").contains(document.activeElement)`)).toBe(true);
		await saveScreenshot(session, `webkit-keyboard-${dialog}.png`);
		await press(KEY.escape);
		await waitFor(session, `#${dialog} closed`, `const d = document.getElementById("${dialog}"); return d === null || !d.open`);
	}, 120_000);

	test.each<[string, string]>([['+ New', KEY.down], ['+ New', KEY.enter], ['Export ▾', KEY.space]])(
		'the %s menu: opened from the keyboard on its first entry, the arrows in it, Escape back to its button', async (label, opener) => {
			const id = label === '+ New' ? 'new-tab' : 'export-btn';
			if (id === 'export-btn') {
				// A tab of its own, so that the results pane is there whatever the tests before left.
				await session.execute(`window.ostrafelTest.tabs().openScratchTab(); window.ostrafelTest.showResults(${JSON.stringify(JSON.stringify([
					{ columns: ['id'], rows: [[1]], duration_ms: 1, rows_affected: null, messages: [] }]))})`);
			}
			await session.execute(`document.getElementById("${id}").focus()`);
			await press(opener);
			await waitFor(session, 'the menu', 'return document.querySelector(".menu") !== null');
			const entries = await session.execute<string[]>('return Array.from(document.querySelectorAll(".menu button"), b => b.textContent)');
			expect(entries.length).toBeGreaterThan(1);
			expect(await session.execute('return document.activeElement === document.querySelector(".menu button")')).toBe(true);
			await press(KEY.down);
			expect(await session.execute('return document.activeElement === document.querySelectorAll(".menu button")[1]')).toBe(true);
			await saveScreenshot(session, `webkit-keyboard-menu-${id}.png`);
			await press(KEY.up, KEY.up);
			expect(await session.execute('const all = document.querySelectorAll(".menu button"); return document.activeElement === all[all.length - 1]'))
				.toBe(true);
			await press(KEY.escape);
			await waitFor(session, 'the menu closed', 'return document.querySelector(".menu") === null');
			expect(await session.execute(`return document.activeElement === document.getElementById("${id}")`)).toBe(true);
		}, 120_000);

	test('the tab strip from the editor: Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageDown, Ctrl+PageUp, Ctrl+W', async () => {
		const ids = await session.execute<string[]>(`const tabs = window.ostrafelTest.tabs();
			for (const tab of tabs.all) tabs.closeTab(tab.id);
			for (let i = 0; i < 3; i++) tabs.openScratchTab();
			tabs.focusTab(tabs.all[0].id);
			window.ostrafelTest.editor().focus();
			return tabs.all.map(tab => tab.id);`);
		const active = () => session.execute<number>('const tabs = window.ostrafelTest.tabs(); return tabs.all.indexOf(tabs.active)');
		const chord = (...held: string[]) => (key: string) => session.performActions([{
			type: 'key', id: 'keyboard', actions: [...held.map(value => ({ type: 'keyDown', value })), { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
				...[...held].reverse().map(value => ({ type: 'keyUp', value }))],
		}]);
		const ctrl = chord(KEY.control);
		const ctrlShift = chord(KEY.control, '\uE008');
		const steps: [() => Promise<void>, number][] = [
			[() => ctrl(KEY.tab), 1], [() => ctrl(KEY.tab), 2], [() => ctrl(KEY.tab), 0], [() => ctrlShift(KEY.tab), 2],
			[() => ctrl('\uE00F'), 0], [() => ctrl('\uE00E'), 2], [() => ctrl('\uE00E'), 1],
		];
		for (const [step, expected] of steps) {
			await step();
			expect(await active()).toBe(expected);
		}
		// The editor kept the focus and took no key as text.
		expect(await session.execute('return window.ostrafelTest.tabs().all.every(tab => !tab.dirty)')).toBe(true);
		await ctrl('w');
		expect(await session.execute('return window.ostrafelTest.tabs().all.map(tab => tab.id)')).toEqual([ids[0], ids[2]]);
		await saveScreenshot(session, 'webkit-keyboard-tab-strip.png');
	}, 120_000);
});
