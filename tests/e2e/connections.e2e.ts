// The connections sidebar and dialog against the real back end: SQLite
// profiles made through the dialog (Browse… answered by the test host),
// PostgreSQL on the test server: test, save, edit, duplicate, delete with and
// without confirmation, open in a tab, and the password's hygiene.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import {
	clearToast, invokeInPage, launchBrowser, openWorkbench, startTestHost, toastText,
	type Browser, type PageProblems, type TestHost,
} from './harness';

type TestPage = Page & PageProblems;

async function listNames(page: Page): Promise<string[]> {
	return page.$$eval('#connection-list .conn-item .conn-name', items => items.map(el => el.textContent ?? ''));
}

async function waitForToast(page: Page, text: string): Promise<void> {
	await page.waitForFunction(t => document.getElementById('toast')!.textContent === t, text);
}

/** Waits until Test has put its answer in the success or the error line. */
async function waitForTestOutcome(page: Page): Promise<void> {
	await page.waitForFunction(() => !(document.getElementById('conn-test') as HTMLButtonElement).disabled
		&& (document.getElementById('conn-ok')!.textContent !== '' || document.getElementById('conn-error')!.textContent !== ''));
}

/** The entry's ✎ and × buttons show on hover. */
async function clickEntryButton(page: Page, position: number, title: string): Promise<void> {
	const entry = `#connection-list .conn-item:nth-child(${position})`;
	await page.hover(`${entry} .conn-name`);
	await page.click(`${entry} .conn-del[title="${title}"]`);
}

async function setConfirm(page: Page, on: boolean): Promise<void> {
	await page.evaluate(value => {
		const key = 'ostrafel.settings.v1';
		const stored = JSON.parse(localStorage.getItem(key) ?? '{}');
		localStorage.setItem(key, JSON.stringify({ ...stored, confirmDelete: value }));
	}, on);
	await page.reload();
	await page.waitForSelector('#connection-list');
}

describe('connections', () => {
	let host: TestHost;
	let browser: Browser;
	let page: TestPage;
	let folder: string;

	beforeAll(async () => {
		folder = mkdtempSync(join(tmpdir(), 'ostrafel-conn-'));
		host = await startTestHost();
		browser = await launchBrowser();
		page = await openWorkbench(browser, host.url);
	});
	afterAll(async () => {
		await browser?.stop();
		await host?.stop();
		rmSync(folder, { recursive: true, force: true });
	});

	test('an empty list invites the first connection', async () => {
		await page.waitForSelector('#connection-list .sidebar-empty');
		expect(await page.textContent('#connection-list')).toBe('No connections yet.Click + above to add your first database.');
	});

	test('new dialog: defaults, kind changes keep a typed port, password required for server kinds', async () => {
		await page.click('#add-conn');
		const fields = () => page.evaluate(() => ({
			title: document.getElementById('conn-dialog-title')!.textContent,
			port: (document.getElementById('conn-port') as HTMLInputElement).value,
			db: (document.getElementById('conn-db') as HTMLInputElement).value,
			fileShown: !document.getElementById('conn-file-row')!.hidden,
			hostShown: !document.getElementById('conn-host-row')!.hidden,
			authShown: !document.getElementById('conn-auth-row')!.hidden,
			focused: document.activeElement?.id,
		}));
		expect(await fields()).toEqual({ title: 'New connection', port: '1433', db: '', fileShown: false, hostShown: true, authShown: true, focused: 'conn-name' });
		await page.selectOption('#conn-kind', 'postgres');
		expect(await fields()).toMatchObject({ port: '5432', db: 'postgres', authShown: false });
		await page.fill('#conn-port', '6543');
		await page.selectOption('#conn-kind', 'mysql');
		expect(await fields()).toMatchObject({ port: '6543', db: '' });
		await page.fill('#conn-name', 'x');
		await page.fill('#conn-host', 'localhost');
		await page.click('#conn-save');
		expect(await page.textContent('#conn-error')).toBe('Password is required for a new connection.');
		await page.selectOption('#conn-kind', 'sqlite');
		expect(await fields()).toMatchObject({ fileShown: true, hostShown: false });
		await page.click('#conn-cancel');
		expect(await page.evaluate(() => (document.getElementById('conn-dialog') as HTMLDialogElement).open)).toBe(false);
		expect(await listNames(page)).toEqual([]);
	});

	test('kind changes: no kind keeps another kind\'s default, a typed name stays, SQLite saves no database', async () => {
		const db = () => page.inputValue('#conn-db');
		// Each sequence starts from a new dialog (SQL Server, empty Database).
		const sequences: [string[], string[]][] = [
			[['postgres', 'mysql'], ['postgres', '']],
			[['postgres', 'sqlite', 'postgres'], ['postgres', '', 'postgres']],
			[['mysql', 'postgres', 'sqlserver'], ['', 'postgres', '']],
			[['postgres', 'postgres', 'sqlite', 'mysql'], ['postgres', 'postgres', '', '']],
		];
		for (const [kinds, expected] of sequences) {
			await page.click('#add-conn');
			const seen: string[] = [];
			for (const kind of kinds) {
				await page.selectOption('#conn-kind', kind);
				seen.push(await db());
			}
			expect(seen, kinds.join(' -> ')).toEqual(expected);
			await page.click('#conn-cancel');
		}

		await page.click('#add-conn');
		await page.selectOption('#conn-kind', 'postgres');
		await page.fill('#conn-db', 'sales');
		const typed: string[] = [];
		for (const kind of ['mysql', 'sqlite', 'sqlserver', 'postgres']) {
			await page.selectOption('#conn-kind', kind);
			typed.push(await db());
		}
		expect(typed).toEqual(['sales', 'sales', 'sales', 'sales']);
		await page.click('#conn-cancel');

		// Through PostgreSQL to SQLite, then saved: the profile has no database.
		const file = join(folder, 'ledger.db');
		execFileSync('sqlite3', [file, 'CREATE TABLE t (id INTEGER);']);
		await page.click('#add-conn');
		await page.fill('#conn-name', 'Ledger');
		await page.selectOption('#conn-kind', 'postgres');
		await page.fill('#conn-db', 'books');
		await page.selectOption('#conn-kind', 'sqlite');
		await page.fill('#conn-file', file);
		await clearToast(page);
		await page.click('#conn-save');
		await waitForToast(page, 'Connection "Ledger" saved');
		const saved = await invokeInPage<{ id: string; name: string; database: string }[]>(page, 'list_connections');
		expect(saved.map(p => [p.name, p.database])).toEqual([['Ledger', '']]);
		await page.click('#connection-list .conn-item .conn-name');
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '1 tables');
		expect(await page.textContent('#status-left')).toBe(file);
		expect(await page.evaluate(() => (window as any).ostrafelTest.tabs().active.model.getLineContent(1))).toBe(`-- Ledger (${file})`);
		await page.evaluate(() => { const t = (window as any).ostrafelTest.tabs(); t.closeTab(t.active.id); });
		await invokeInPage(page, 'delete_connection', { id: saved[0].id });
		await page.reload();
		await page.waitForSelector('#connection-list .sidebar-empty');
	});

	test('SQLite: a missing file fails the test with the back end\'s text; Browse…, test, save, open in a tab', async () => {
		const file = join(folder, 'shop.db');
		execFileSync('sqlite3', [file, 'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE orders (id INTEGER PRIMARY KEY, item INTEGER);']);
		await page.click('#add-conn');
		await page.fill('#conn-name', 'Shop');
		await page.selectOption('#conn-kind', 'sqlite');

		await page.fill('#conn-file', join(folder, 'missing.db'));
		await page.click('#conn-test');
		await waitForTestOutcome(page);
		expect(await page.textContent('#conn-error')).toMatch(/^Test failed: .*unable to open database file/);
		expect(await page.textContent('#conn-ok')).toBe('');

		await host.queueDialogAnswer(file);
		await page.click('#conn-browse');
		await page.waitForFunction(f => (document.getElementById('conn-file') as HTMLInputElement).value === f, file);
		// A cancelled Browse… keeps the chosen file.
		await host.queueDialogAnswer(null);
		await page.click('#conn-browse');
		await page.click('#conn-test');
		await waitForTestOutcome(page);
		expect(await page.textContent('#conn-error')).toBe('');
		expect(await page.textContent('#conn-ok')).toBe('Connection successful.');
		expect(await page.inputValue('#conn-file')).toBe(file);

		await page.click('.color-swatch[title="Green"]');
		expect(await page.textContent('#conn-ok')).toBe('');
		await clearToast(page);
		await page.click('#conn-save');
		await waitForToast(page, 'Connection "Shop" saved');
		await page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 1);
		const entry = await page.$eval('#connection-list .conn-item', el => ({
			title: (el as HTMLElement).title,
			kind: el.querySelector('.conn-kind')!.textContent,
			dot: (el.querySelector('.tab-dot') as HTMLElement).style.background,
		}));
		expect(entry).toEqual({ title: file, kind: 'SQLite', dot: 'rgb(48, 164, 108)' });

		await page.click('#connection-list .conn-item .conn-name');
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '2 tables');
		expect(await page.$$eval('#tabs .tab .tab-label', tabs => tabs.map(el => el.textContent))).toEqual(['Shop']);
		// Every open from a click or a double-click only focuses the tab that exists.
		await page.dblclick('#connection-list .conn-item .conn-name');
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '2 tables');
		expect(await page.$$eval('#tabs .tab', tabs => tabs.length)).toBe(1);
	});

	test('the list menu acts on the right-clicked profile; SQLite duplicate saves a copy at once', async () => {
		await page.click('#connection-list .conn-item', { button: 'right' });
		expect(await page.$$eval('.context-menu > *', items => items.map(el =>
			el.classList.contains('context-menu-separator') ? '—' : el.textContent))).toEqual(
			['New query tab', 'Edit connection', 'Duplicate connection', '—', 'Delete connection']);
		await clearToast(page);
		await page.click('.context-menu-item:text("Duplicate connection")');
		await waitForToast(page, 'Duplicated as "Shop (copy)"');
		await page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 2);
		expect(await listNames(page)).toEqual(['Shop', 'Shop (copy)']);
		expect(await page.$$eval('.context-menu', menus => menus.length)).toBe(0);
		const copy = (await invokeInPage<{ name: string; filePath: string | null; color: string | null }[]>(page, 'list_connections'))[1];
		expect(copy).toMatchObject({ name: 'Shop (copy)', filePath: join(folder, 'shop.db'), color: '#30a46c' });

		// "New query tab" opens a second tab on the same profile.
		await page.click('#connection-list .conn-item:nth-child(1)', { button: 'right' });
		await page.click('.context-menu-item:text("New query tab")');
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 2);
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '2 tables');

		// A right-click beside the entries opens no menu.
		await page.evaluate(() => {
			const list = document.getElementById('connection-list')!;
			list.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
		});
		expect(await page.$$eval('.context-menu', menus => menus.length)).toBe(0);
	});

	test('edit keeps the id and shows the saved values', async () => {
		const before = await invokeInPage<{ id: string; name: string }[]>(page, 'list_connections');
		await clickEntryButton(page, 2, 'Edit connection');
		expect(await page.textContent('#conn-dialog-title')).toBe('Edit connection');
		expect(await page.inputValue('#conn-name')).toBe('Shop (copy)');
		expect(await page.inputValue('#conn-port')).toBe('');
		expect(await page.inputValue('#conn-file')).toBe(join(folder, 'shop.db'));
		expect(await page.$$eval('.color-swatch.selected', s => s.map(el => (el as HTMLElement).title))).toEqual(['Green']);
		await page.fill('#conn-name', 'Shop archive');
		await page.click('#conn-save');
		await page.waitForFunction(() => Array.from(document.querySelectorAll('#connection-list .conn-name')).some(el => el.textContent === 'Shop archive'));
		const after = await invokeInPage<{ id: string; name: string }[]>(page, 'list_connections');
		expect(after.map(p => [p.id, p.name])).toEqual([[before[0].id, 'Shop'], [before[1].id, 'Shop archive']]);
	});

	test('delete asks first when the setting is on; Cancel keeps the profile; off deletes at once', async () => {
		await clickEntryButton(page, 2, 'Delete connection');
		await page.waitForSelector('#confirm-dialog');
		expect(await page.textContent('#confirm-dialog h3')).toBe('Delete connection "Shop archive"?');
		expect(await page.$$eval('#confirm-dialog button', b => b.map(el => el.textContent))).toEqual(['Cancel', 'Delete']);
		await page.click('#confirm-dialog button:text("Cancel")');
		await page.waitForSelector('#confirm-dialog', { state: 'detached' });
		expect((await invokeInPage<unknown[]>(page, 'list_connections')).length).toBe(2);

		// "Shop" is bound to the two open tabs, which stay open as scratch tabs with their text.
		expect(await page.evaluate(() => (window as any).ostrafelTest.tabs().active.connection?.name)).toBe('Shop');
		expect(await page.$eval('#conn-picker', el => (el as HTMLElement).style.display)).toBe('none');
		await clearToast(page);
		await clickEntryButton(page, 1, 'Delete connection');
		await page.click('#confirm-dialog button:text("Delete")');
		await waitForToast(page, 'Connection "Shop" deleted (2 tabs unbound)');
		await page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 1);
		expect(await page.$$eval('#tabs .tab', tabs => tabs.length)).toBe(2);
		expect(await page.evaluate(() => (window as any).ostrafelTest.tabs().all.map((t: { connection: unknown }) => t.connection))).toEqual([null, null]);
		// The active tab is now a scratch tab, shown as a tab switch shows one:
		// the status bar, the picker with the profile that is left, and Run.
		expect(await page.textContent('#status-left')).toBe('Scratch — no connection');
		await page.waitForFunction(() => {
			const picker = document.getElementById('conn-picker') as HTMLSelectElement;
			return picker.style.display !== 'none' && Array.from(picker.options).some(o => o.textContent?.startsWith('Shop archive'));
		});
		await clearToast(page);
		await page.click('#run-btn');
		await waitForToast(page, 'Pick a connection first (toolbar dropdown)');

		await setConfirm(page, false);
		await page.waitForSelector('#connection-list .conn-item');
		await clearToast(page);
		await clickEntryButton(page, 1, 'Delete connection');
		await waitForToast(page, 'Connection "Shop archive" deleted');
		expect(await page.$$eval('#confirm-dialog', d => d.length)).toBe(0);
		await page.waitForSelector('#connection-list .sidebar-empty');
		await setConfirm(page, true);
	});

	test('the menu deletes the right-clicked profile even when the list changed meanwhile', async () => {
		for (const name of ['A', 'B', 'C']) {
			await invokeInPage(page, 'save_connection', { req: { name, kind: 'sqlite', host: '', database: '', username: '', password: '', filePath: join(folder, `${name}.db`) } });
		}
		await page.reload();
		await page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 3);
		const profiles = await invokeInPage<{ id: string; name: string }[]>(page, 'list_connections');
		await page.click('#connection-list .conn-item:nth-child(2)', { button: 'right' });
		await invokeInPage(page, 'delete_connection', { id: profiles.find(p => p.name === 'A')!.id });
		await clearToast(page);
		await page.click('.context-menu-item:text("Delete connection")');
		await page.click('#confirm-dialog button:text("Delete")');
		await waitForToast(page, 'Connection "B" deleted');
		expect((await invokeInPage<{ name: string }[]>(page, 'list_connections')).map(p => p.name)).toEqual(['C']);
		await page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 1);
		await invokeInPage(page, 'delete_connection', { id: profiles.find(p => p.name === 'C')!.id });
		await page.reload();
		await page.waitForSelector('#connection-list .sidebar-empty');
	});

	test('PostgreSQL: wrong password fails with the server\'s text, the right one saves; the password is kept nowhere', async () => {
		const { PGHOST, PGPORT, PGUSER, PGPASSWORD } = process.env;
		if (!PGHOST || !PGPORT || !PGUSER || !PGPASSWORD) {
			throw new Error('the PostgreSQL test server is not set up (source the test-env file)');
		}
		await page.click('#add-conn');
		await page.fill('#conn-name', 'Local PG');
		await page.selectOption('#conn-kind', 'postgres');
		await page.fill('#conn-host', PGHOST);
		await page.fill('#conn-port', PGPORT);
		await page.fill('#conn-user', PGUSER);
		await page.fill('#conn-pass', `${PGPASSWORD}-wrong`);
		await page.click('#conn-test');
		await waitForTestOutcome(page);
		expect(await page.textContent('#conn-error')).toMatch(new RegExp(`^Test failed: .*password authentication failed for user "${PGUSER}"`));
		expect(await page.textContent('#conn-ok')).toBe('');
		await page.fill('#conn-pass', PGPASSWORD);
		await page.click('#conn-test');
		await waitForTestOutcome(page);
		expect(await page.textContent('#conn-error')).toBe('');
		expect(await page.textContent('#conn-ok')).toBe('Connection successful.');
		// The typed password stays between Test and Save.
		expect(await page.inputValue('#conn-pass')).toBe(PGPASSWORD);
		await clearToast(page);
		await page.click('#conn-save');
		await waitForToast(page, 'Connection "Local PG" saved');
		await page.waitForFunction(() => Array.from(document.querySelectorAll('#connection-list .conn-name')).some(el => el.textContent === 'Local PG'));
		expect(await page.$eval('#connection-list .conn-item', el => [(el as HTMLElement).title, el.querySelector('.conn-kind')!.textContent]))
			.toEqual([`${PGUSER}@${PGHOST}:${PGPORT}/postgres`, 'PostgreSQL']);
		const kept = await page.evaluate(() => ({
			value: (document.getElementById('conn-pass') as HTMLInputElement).value,
			html: document.documentElement.outerHTML,
			storage: Object.keys(localStorage).map(key => `${key}=${localStorage.getItem(key)}`).join('\n'),
		}));
		expect(kept.value).toBe('');
		expect(kept.html).not.toContain(PGPASSWORD);
		expect(kept.storage).not.toContain(PGPASSWORD);

		// Edit: an empty password tests with the saved one; Escape empties the field.
		await clickEntryButton(page, 1, 'Edit connection');
		expect(await page.getAttribute('#conn-pass', 'placeholder')).toBe('Leave blank to keep the saved password');
		expect(await page.inputValue('#conn-port')).toBe(PGPORT);
		await page.click('#conn-test');
		await waitForTestOutcome(page);
		expect(await page.textContent('#conn-ok')).toBe('Connection successful.');
		await page.fill('#conn-pass', 'typed-then-dropped');
		await page.keyboard.press('Escape');
		// The dialog's close event, a task after Escape, ends it and empties the field.
		await page.waitForFunction(() => !(document.getElementById('conn-dialog') as HTMLDialogElement).open
			&& (document.getElementById('conn-pass') as HTMLInputElement).value === '');

		// Duplicate: the password is typed anew.
		await clearToast(page);
		await page.click('#connection-list .conn-item', { button: 'right' });
		await page.click('.context-menu-item:text("Duplicate connection")');
		expect(await toastText(page)).toBe('The saved password can\'t be duplicated — type it in the dialog.');
		expect(await page.textContent('#conn-dialog-title')).toBe('New connection');
		expect(await page.inputValue('#conn-name')).toBe('Local PG');
		expect(await page.inputValue('#conn-pass')).toBe('');
		await page.fill('#conn-name', 'Local PG 2');
		await page.fill('#conn-pass', PGPASSWORD);
		await page.click('#conn-save');
		await waitForToast(page, 'Duplicated as "Local PG 2"');
		await page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 2);

		// The saved password opens the connection in a tab.
		await page.click('#connection-list .conn-item:nth-child(2) .conn-name');
		await page.waitForFunction(expected => document.getElementById('status-left')!.textContent === expected,
			`${PGUSER}@${PGHOST}:${PGPORT}/postgres`);
		expect(await page.textContent('#status-right')).toMatch(/^\d+ tables$/);
		expect(await page.$$eval('#tabs .tab.active .tab-label', t => t.map(el => el.textContent))).toEqual(['Local PG 2']);
		expect(await page.evaluate(() => document.documentElement.outerHTML)).not.toContain(PGPASSWORD);
	});

	test('no console error', () => {
		expect(page.problems).toEqual([]);
	});
});
