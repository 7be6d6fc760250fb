// The connections sidebar and dialog against the real back end: SQLite
// profiles made through the dialog (Browse… answered by the test host),
// PostgreSQL on the test server: test, save, edit, duplicate, delete with and
// without confirmation, open in a tab, and the password's hygiene.

import { execFileSync } from 'node:child_process';
import { createServer, type AddressInfo } from 'node:net';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { clearToast, invokeInPage, reloadWorkbench, toastText, waitForToast } from './harness';
import { useWorkbench } from './steps';
import { sqliteRequest } from './profiles';

async function listNames(page: Page): Promise<string[]> {
	return page.$$eval('#connection-list .conn-item .conn-name', items => items.map(el => el.textContent ?? ''));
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
	await page.waitForFunction(() => 'ostrafelTest' in window);
}

describe('connections', () => {
	const bench = useWorkbench('ostrafel-conn-');

	test('an empty list invites the first connection', async () => {
		await bench.page.waitForSelector('#connection-list .sidebar-empty');
		expect(await bench.page.textContent('#connection-list')).toBe('No connections yet.Click + above to add your first database.');
	});

	test('new dialog: defaults, kind changes keep a typed port, password required for server kinds', async () => {
		await bench.page.click('#add-conn');
		const fields = () => bench.page.evaluate(() => ({
			title: document.getElementById('conn-dialog-title')!.textContent,
			port: (document.getElementById('conn-port') as HTMLInputElement).value,
			db: (document.getElementById('conn-db') as HTMLInputElement).value,
			fileShown: !document.getElementById('conn-file-row')!.hidden,
			hostShown: !document.getElementById('conn-host-row')!.hidden,
			authShown: !document.getElementById('conn-auth-row')!.hidden,
			focused: document.activeElement?.id,
		}));
		expect(await fields()).toEqual({ title: 'New connection', port: '1433', db: '', fileShown: false, hostShown: true, authShown: true, focused: 'conn-name' });
		await bench.page.selectOption('#conn-kind', 'postgres');
		expect(await fields()).toMatchObject({ port: '5432', db: 'postgres', authShown: false });
		await bench.page.fill('#conn-port', '6543');
		await bench.page.selectOption('#conn-kind', 'mysql');
		expect(await fields()).toMatchObject({ port: '6543', db: '' });
		await bench.page.fill('#conn-name', 'x');
		await bench.page.fill('#conn-host', 'localhost');
		await bench.page.click('#conn-save');
		expect(await bench.page.textContent('#conn-error')).toBe('Password is required for a new connection.');
		await bench.page.selectOption('#conn-kind', 'sqlite');
		expect(await fields()).toMatchObject({ fileShown: true, hostShown: false });
		await bench.page.click('#conn-cancel');
		expect(await bench.page.evaluate(() => (document.getElementById('conn-dialog') as HTMLDialogElement).open)).toBe(false);
		expect(await listNames(bench.page)).toEqual([]);
	});

	test('kind changes: no kind keeps another kind\'s default, a typed name stays, SQLite saves no database', async () => {
		const db = () => bench.page.inputValue('#conn-db');
		// Each sequence starts from a new dialog (SQL Server, empty Database).
		const sequences: [string[], string[]][] = [
			[['postgres', 'mysql'], ['postgres', '']],
			[['postgres', 'sqlite', 'postgres'], ['postgres', '', 'postgres']],
			[['mysql', 'postgres', 'sqlserver'], ['', 'postgres', '']],
			[['postgres', 'postgres', 'sqlite', 'mysql'], ['postgres', 'postgres', '', '']],
		];
		for (const [kinds, expected] of sequences) {
			await bench.page.click('#add-conn');
			const seen: string[] = [];
			for (const kind of kinds) {
				await bench.page.selectOption('#conn-kind', kind);
				seen.push(await db());
			}
			expect(seen, kinds.join(' -> ')).toEqual(expected);
			await bench.page.click('#conn-cancel');
		}

		await bench.page.click('#add-conn');
		await bench.page.selectOption('#conn-kind', 'postgres');
		await bench.page.fill('#conn-db', 'sales');
		const typed: string[] = [];
		for (const kind of ['mysql', 'sqlite', 'sqlserver', 'postgres']) {
			await bench.page.selectOption('#conn-kind', kind);
			typed.push(await db());
		}
		expect(typed).toEqual(['sales', 'sales', 'sales', 'sales']);
		await bench.page.click('#conn-cancel');

		// Through PostgreSQL to SQLite, then saved: the profile has no database.
		const file = join(bench.folder, 'ledger.db');
		execFileSync('sqlite3', [file, 'CREATE TABLE t (id INTEGER);']);
		await bench.page.click('#add-conn');
		await bench.page.fill('#conn-name', 'Ledger');
		await bench.page.selectOption('#conn-kind', 'postgres');
		await bench.page.fill('#conn-db', 'books');
		await bench.page.selectOption('#conn-kind', 'sqlite');
		await bench.page.fill('#conn-file', file);
		await clearToast(bench.page);
		await bench.page.click('#conn-save');
		await waitForToast(bench.page, 'Connection "Ledger" saved');
		const saved = await invokeInPage<{ id: string; name: string; database: string }[]>(bench.page, 'list_connections');
		expect(saved.map(p => [p.name, p.database])).toEqual([['Ledger', '']]);
		await bench.page.click('#connection-list .conn-item .conn-name');
		await bench.page.waitForFunction(() => document.getElementById('status-right')!.textContent === '1 tables');
		expect(await bench.page.textContent('#status-left')).toBe(file);
		expect(await bench.page.evaluate(() => (window as any).ostrafelTest.tabs().active.model.getLineContent(1))).toBe(`-- Ledger (${file})`);
		await bench.page.evaluate(() => { const t = (window as any).ostrafelTest.tabs(); t.closeTab(t.active.id); });
		await invokeInPage(bench.page, 'delete_connection', { id: saved[0].id });
		await reloadWorkbench(bench.page);
		await bench.page.waitForSelector('#connection-list .sidebar-empty');
	});

	test('SQLite: a missing file fails the test with the back end\'s text; Browse…, test, save, open in a tab', async () => {
		const file = join(bench.folder, 'shop.db');
		execFileSync('sqlite3', [file, 'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE orders (id INTEGER PRIMARY KEY, item INTEGER);']);
		await bench.page.click('#add-conn');
		await bench.page.fill('#conn-name', 'Shop');
		await bench.page.selectOption('#conn-kind', 'sqlite');

		await bench.page.fill('#conn-file', join(bench.folder, 'missing.db'));
		await bench.page.click('#conn-test');
		await waitForTestOutcome(bench.page);
		expect(await bench.page.textContent('#conn-error')).toMatch(/^Test failed: .*unable to open database file/);
		expect(await bench.page.textContent('#conn-ok')).toBe('');

		await bench.host.queueDialogAnswer(file);
		await bench.page.click('#conn-browse');
		await bench.page.waitForFunction(f => (document.getElementById('conn-file') as HTMLInputElement).value === f, file);
		// A cancelled Browse… keeps the chosen file.
		await bench.host.queueDialogAnswer(null);
		await bench.page.click('#conn-browse');
		await bench.page.click('#conn-test');
		await waitForTestOutcome(bench.page);
		expect(await bench.page.textContent('#conn-error')).toBe('');
		expect(await bench.page.textContent('#conn-ok')).toBe('Connection successful.');
		expect(await bench.page.inputValue('#conn-file')).toBe(file);

		await bench.page.click('.color-swatch[title="Green"]');
		expect(await bench.page.textContent('#conn-ok')).toBe('');
		await clearToast(bench.page);
		await bench.page.click('#conn-save');
		await waitForToast(bench.page, 'Connection "Shop" saved');
		await bench.page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 1);
		const entry = await bench.page.$eval('#connection-list .conn-item', el => ({
			title: (el as HTMLElement).title,
			kind: el.querySelector('.conn-kind')!.textContent,
			dot: (el.querySelector('.tab-dot') as HTMLElement).style.background,
		}));
		expect(entry).toEqual({ title: file, kind: 'SQLite', dot: 'rgb(48, 164, 108)' });

		await bench.page.click('#connection-list .conn-item .conn-name');
		await bench.page.waitForFunction(() => document.getElementById('status-right')!.textContent === '2 tables');
		expect(await bench.page.$$eval('#tabs .tab .tab-label', tabs => tabs.map(el => el.textContent))).toEqual(['Shop']);
		// Every open from a click or a double-click only focuses the tab that exists.
		await bench.page.dblclick('#connection-list .conn-item .conn-name');
		await bench.page.waitForFunction(() => document.getElementById('status-right')!.textContent === '2 tables');
		expect(await bench.page.$$eval('#tabs .tab', tabs => tabs.length)).toBe(1);
	});

	test('the list menu acts on the right-clicked profile; SQLite duplicate saves a copy at once', async () => {
		await bench.page.click('#connection-list .conn-item', { button: 'right' });
		expect(await bench.page.$$eval('.context-menu > *', items => items.map(el =>
			el.classList.contains('context-menu-separator') ? '—' : el.textContent))).toEqual(
			['New query tab', 'Edit connection', 'Duplicate connection', '—', 'Delete connection']);
		await clearToast(bench.page);
		await bench.page.click('.context-menu-item:text("Duplicate connection")');
		await waitForToast(bench.page, 'Duplicated as "Shop (copy)"');
		await bench.page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 2);
		expect(await listNames(bench.page)).toEqual(['Shop', 'Shop (copy)']);
		expect(await bench.page.$$eval('.context-menu', menus => menus.length)).toBe(0);
		const copy = (await invokeInPage<{ name: string; filePath: string | null; color: string | null }[]>(bench.page, 'list_connections'))[1];
		expect(copy).toMatchObject({ name: 'Shop (copy)', filePath: join(bench.folder, 'shop.db'), color: '#30a46c' });

		// "New query tab" opens a second tab on the same profile.
		await bench.page.click('#connection-list .conn-item:nth-child(1)', { button: 'right' });
		await bench.page.click('.context-menu-item:text("New query tab")');
		await bench.page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 2);
		await bench.page.waitForFunction(() => document.getElementById('status-right')!.textContent === '2 tables');

		// A right-click beside the entries opens no menu.
		await bench.page.evaluate(() => {
			const list = document.getElementById('connection-list')!;
			list.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
		});
		expect(await bench.page.$$eval('.context-menu', menus => menus.length)).toBe(0);
	});

	test('edit keeps the id and shows the saved values', async () => {
		const before = await invokeInPage<{ id: string; name: string }[]>(bench.page, 'list_connections');
		await clickEntryButton(bench.page, 2, 'Edit connection');
		expect(await bench.page.textContent('#conn-dialog-title')).toBe('Edit connection');
		expect(await bench.page.inputValue('#conn-name')).toBe('Shop (copy)');
		expect(await bench.page.inputValue('#conn-port')).toBe('');
		expect(await bench.page.inputValue('#conn-file')).toBe(join(bench.folder, 'shop.db'));
		expect(await bench.page.$$eval('.color-swatch.selected', s => s.map(el => (el as HTMLElement).title))).toEqual(['Green']);
		await bench.page.fill('#conn-name', 'Shop archive');
		await bench.page.click('#conn-save');
		await bench.page.waitForFunction(() => Array.from(document.querySelectorAll('#connection-list .conn-name')).some(el => el.textContent === 'Shop archive'));
		const after = await invokeInPage<{ id: string; name: string }[]>(bench.page, 'list_connections');
		expect(after.map(p => [p.id, p.name])).toEqual([[before[0].id, 'Shop'], [before[1].id, 'Shop archive']]);
	});

	test('delete asks first when the setting is on; Cancel keeps the profile; off deletes at once', async () => {
		await clickEntryButton(bench.page, 2, 'Delete connection');
		await bench.page.waitForSelector('#confirm-dialog');
		expect(await bench.page.textContent('#confirm-dialog h3')).toBe('Delete connection "Shop archive"?');
		expect(await bench.page.$$eval('#confirm-dialog button', b => b.map(el => el.textContent))).toEqual(['Cancel', 'Delete']);
		await bench.page.click('#confirm-dialog button:text("Cancel")');
		await bench.page.waitForSelector('#confirm-dialog', { state: 'detached' });
		expect((await invokeInPage<unknown[]>(bench.page, 'list_connections')).length).toBe(2);

		// "Shop" is bound to the two open tabs, which stay open as scratch tabs with their text.
		expect(await bench.page.evaluate(() => (window as any).ostrafelTest.tabs().active.connection?.name)).toBe('Shop');
		expect(await bench.page.$eval('#conn-picker', el => (el as HTMLElement).style.display)).toBe('none');
		await clearToast(bench.page);
		await clickEntryButton(bench.page, 1, 'Delete connection');
		await bench.page.click('#confirm-dialog button:text("Delete")');
		await waitForToast(bench.page, 'Connection "Shop" deleted (2 tabs unbound)');
		await bench.page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 1);
		expect(await bench.page.$$eval('#tabs .tab', tabs => tabs.length)).toBe(2);
		expect(await bench.page.evaluate(() => (window as any).ostrafelTest.tabs().all.map((t: { connection: unknown }) => t.connection))).toEqual([null, null]);
		// The active tab is now a scratch tab, shown as a tab switch shows one:
		// the status bar, the picker with the profile that is left, and Run.
		expect(await bench.page.textContent('#status-left')).toBe('Scratch — no connection');
		await bench.page.waitForFunction(() => {
			const picker = document.getElementById('conn-picker') as HTMLSelectElement;
			return picker.style.display !== 'none' && Array.from(picker.options).some(o => o.textContent?.startsWith('Shop archive'));
		});
		await clearToast(bench.page);
		await bench.page.click('#run-btn');
		await waitForToast(bench.page, 'Pick a connection first (toolbar dropdown)');

		await setConfirm(bench.page, false);
		await bench.page.waitForSelector('#connection-list .conn-item');
		await clearToast(bench.page);
		await clickEntryButton(bench.page, 1, 'Delete connection');
		await waitForToast(bench.page, 'Connection "Shop archive" deleted');
		expect(await bench.page.$$eval('#confirm-dialog', d => d.length)).toBe(0);
		await bench.page.waitForSelector('#connection-list .sidebar-empty');
		await setConfirm(bench.page, true);
	});

	test('the menu deletes the right-clicked profile even when the list changed meanwhile', async () => {
		for (const name of ['A', 'B', 'C']) {
			await invokeInPage(bench.page, 'save_connection', { req: sqliteRequest(name, join(bench.folder, `${name}.db`)) });
		}
		await reloadWorkbench(bench.page);
		await bench.page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 3);
		const profiles = await invokeInPage<{ id: string; name: string }[]>(bench.page, 'list_connections');
		await bench.page.click('#connection-list .conn-item:nth-child(2)', { button: 'right' });
		await invokeInPage(bench.page, 'delete_connection', { id: profiles.find(p => p.name === 'A')!.id });
		await clearToast(bench.page);
		await bench.page.click('.context-menu-item:text("Delete connection")');
		await bench.page.click('#confirm-dialog button:text("Delete")');
		await waitForToast(bench.page, 'Connection "B" deleted');
		expect((await invokeInPage<{ name: string }[]>(bench.page, 'list_connections')).map(p => p.name)).toEqual(['C']);
		await bench.page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 1);
		await invokeInPage(bench.page, 'delete_connection', { id: profiles.find(p => p.name === 'C')!.id });
		await reloadWorkbench(bench.page);
		await bench.page.waitForSelector('#connection-list .sidebar-empty');
	});

	test('PostgreSQL: wrong password fails with the server\'s text, the right one saves; the password is kept nowhere', async () => {
		const { PGHOST, PGPORT, PGUSER, PGPASSWORD } = process.env;
		if (!PGHOST || !PGPORT || !PGUSER || !PGPASSWORD) {
			throw new Error('the PostgreSQL test server is not set up (source the test-env file)');
		}
		await bench.page.click('#add-conn');
		await bench.page.fill('#conn-name', 'Local PG');
		await bench.page.selectOption('#conn-kind', 'postgres');
		await bench.page.fill('#conn-host', PGHOST);
		await bench.page.fill('#conn-port', PGPORT);
		await bench.page.fill('#conn-user', PGUSER);
		await bench.page.fill('#conn-pass', `${PGPASSWORD}-wrong`);
		await bench.page.click('#conn-test');
		await waitForTestOutcome(bench.page);
		expect(await bench.page.textContent('#conn-error')).toMatch(new RegExp(`^Test failed: .*password authentication failed for user "${PGUSER}"`));
		expect(await bench.page.textContent('#conn-ok')).toBe('');
		await bench.page.fill('#conn-pass', PGPASSWORD);
		await bench.page.click('#conn-test');
		await waitForTestOutcome(bench.page);
		expect(await bench.page.textContent('#conn-error')).toBe('');
		expect(await bench.page.textContent('#conn-ok')).toBe('Connection successful.');
		// The typed password stays between Test and Save.
		expect(await bench.page.inputValue('#conn-pass')).toBe(PGPASSWORD);
		await clearToast(bench.page);
		await bench.page.click('#conn-save');
		await waitForToast(bench.page, 'Connection "Local PG" saved');
		await bench.page.waitForFunction(() => Array.from(document.querySelectorAll('#connection-list .conn-name')).some(el => el.textContent === 'Local PG'));
		expect(await bench.page.$eval('#connection-list .conn-item', el => [(el as HTMLElement).title, el.querySelector('.conn-kind')!.textContent]))
			.toEqual([`${PGUSER}@${PGHOST}:${PGPORT}/postgres`, 'PostgreSQL']);
		const kept = await bench.page.evaluate(() => ({
			value: (document.getElementById('conn-pass') as HTMLInputElement).value,
			html: document.documentElement.outerHTML,
			storage: Object.keys(localStorage).map(key => `${key}=${localStorage.getItem(key)}`).join('\n'),
		}));
		expect(kept.value).toBe('');
		expect(kept.html).not.toContain(PGPASSWORD);
		expect(kept.storage).not.toContain(PGPASSWORD);

		// Edit: an empty password tests with the saved one; Escape empties the field.
		await clickEntryButton(bench.page, 1, 'Edit connection');
		expect(await bench.page.getAttribute('#conn-pass', 'placeholder')).toBe('Leave blank to keep the saved password');
		expect(await bench.page.inputValue('#conn-port')).toBe(PGPORT);
		await bench.page.click('#conn-test');
		await waitForTestOutcome(bench.page);
		expect(await bench.page.textContent('#conn-ok')).toBe('Connection successful.');
		await bench.page.fill('#conn-pass', 'typed-then-dropped');
		await bench.page.keyboard.press('Escape');
		// The dialog's close event, a task after Escape, ends it and empties the field.
		await bench.page.waitForFunction(() => !(document.getElementById('conn-dialog') as HTMLDialogElement).open
			&& (document.getElementById('conn-pass') as HTMLInputElement).value === '');

		// Duplicate: the password is typed anew.
		await clearToast(bench.page);
		await bench.page.click('#connection-list .conn-item', { button: 'right' });
		await bench.page.click('.context-menu-item:text("Duplicate connection")');
		expect(await toastText(bench.page)).toBe('The saved password can\'t be duplicated — type it in the dialog.');
		expect(await bench.page.textContent('#conn-dialog-title')).toBe('New connection');
		expect(await bench.page.inputValue('#conn-name')).toBe('Local PG');
		expect(await bench.page.inputValue('#conn-pass')).toBe('');
		await bench.page.fill('#conn-name', 'Local PG 2');
		await bench.page.fill('#conn-pass', PGPASSWORD);
		await bench.page.click('#conn-save');
		await waitForToast(bench.page, 'Duplicated as "Local PG 2"');
		await bench.page.waitForFunction(() => document.querySelectorAll('#connection-list .conn-item').length === 2);

		// The saved password opens the connection in a tab.
		await bench.page.click('#connection-list .conn-item:nth-child(2) .conn-name');
		await bench.page.waitForFunction(expected => document.getElementById('status-left')!.textContent === expected,
			`${PGUSER}@${PGHOST}:${PGPORT}/postgres`);
		expect(await bench.page.textContent('#status-right')).toMatch(/^\d+ tables$/);
		expect(await bench.page.$$eval('#tabs .tab.active .tab-label', t => t.map(el => el.textContent))).toEqual(['Local PG 2']);
		expect(await bench.page.evaluate(() => document.documentElement.outerHTML)).not.toContain(PGPASSWORD);
	});

	test('no console error', () => {
		expect(bench.page.problems).toEqual([]);
	});

	test('PostgreSQL and MySQL where nothing listens: Test says it is trying, then the refusal with the address; an opening failure stays until dismissed', async () => {
		const port = await new Promise<number>(done => {
			const server = createServer().listen(0, '127.0.0.1', () => {
				const { port: free } = server.address() as AddressInfo;
				server.close(() => done(free));
			});
		});
		const page = bench.page;
		await page.click('#add-conn');
		await page.fill('#conn-name', 'Nowhere');
		for (const kind of ['postgres', 'mysql']) {
			await page.selectOption('#conn-kind', kind);
			await page.fill('#conn-host', '127.0.0.1');
			await page.fill('#conn-port', String(port));
			await page.fill('#conn-user', 'someone');
			await page.fill('#conn-pass', 'secret');
			await page.evaluate(() => {
				const ok = document.getElementById('conn-ok')!;
				(window as any).okTexts = [];
				(window as any).okWatch?.disconnect();
				(window as any).okWatch = new MutationObserver(() => (window as any).okTexts.push(ok.textContent));
				(window as any).okWatch.observe(ok, { childList: true, characterData: true, subtree: true });
			});
			await page.click('#conn-test');
			await waitForTestOutcome(page);
			expect(await page.textContent('#conn-error'), kind).toMatch(new RegExp(`^Test failed: .*nothing is listening on 127\\.0\\.0\\.1:${port}$`));
			expect(await page.evaluate(() => (window as any).okTexts), kind).toEqual(['Connecting…', '']);
		}
		await page.click('#conn-cancel');
		const saved = await invokeInPage<{ id: string }>(page, 'save_connection', {
			req: { name: 'Nowhere PG', kind: 'postgres', host: '127.0.0.1', port, database: 'postgres', username: 'someone', password: 'secret' },
		});
		await reloadWorkbench(page);
		await page.dblclick('#connection-list .conn-item:has-text("Nowhere PG")');
		const notice = page.locator('.notice', { hasText: 'Could not open Nowhere PG' });
		await notice.waitFor();
		expect(await notice.locator('.notice-text').textContent()).toMatch(new RegExp(`nothing is listening on 127\\.0\\.0\\.1:${port}$`));
		await notice.locator('.notice-dismiss').click();
		expect(await notice.count()).toBe(0);
		await invokeInPage(page, 'delete_connection', { id: saved.id });
	});
});
