// The session and the query history across restarts of the back end and the
// page: tabs with their files, connections and unsaved text come back; the
// stored texts are checked byte for byte with a fixed clock and random
// source; history search and reuse; the stored active position as read; a
// run recorded before the stored history was read is added to it.

import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page, Route } from 'playwright-core';
import {
	clearToast, invokeInPage, launchBrowser, openWorkbench, reloadWorkbench, startTestHost, toastText, typeAtEnd, type Browser, type PageProblems, type TestHost,
} from './harness';
import { sqliteRequest } from './profiles';

type TestPage = Page & PageProblems;

const FIXED_TIME = new Date('2024-03-05T09:07:00.000Z');

async function tabLabels(page: Page): Promise<string[]> {
	return page.$$eval('#tabs .tab .tab-label', labels => labels.map(el => el.textContent ?? ''));
}

interface TabView {
	label: string;
	text: string;
	filePath: string | null;
	connectionId: string | null;
	dirty: boolean;
	active: boolean;
}

async function tabViews(page: Page): Promise<TabView[]> {
	return page.evaluate(() => {
		const tabs = (window as any).ostrafelTest.tabs();
		const labels = Array.from(document.querySelectorAll('#tabs .tab .tab-label')).map(el => el.textContent ?? '');
		return tabs.all.map((tab: any, i: number) => ({
			label: labels[i], text: tab.model.getValue(), filePath: tab.filePath, connectionId: tab.connection?.id ?? null,
			dirty: tab.dirty, active: tabs.active === tab,
		}));
	});
}

/** What the window's closing waits for: every pending session and history write. */
async function flushWrites(page: Page): Promise<void> {
	await page.evaluate(() => window.ostrafelFlushBeforeClose!());
}

describe('session and history across restarts', () => {
	let configHome: string;
	let work: string;
	let host: TestHost;
	let browser: Browser;
	let page: TestPage;
	let profileId: string;
	const stored = (name: string) => readFileSync(join(configHome, 'ostrafel', name), 'utf8');

	async function start(): Promise<void> {
		host = await startTestHost({}, { configHome });
		page = await openWorkbench(browser, host.url);
	}

	async function restart(): Promise<void> {
		await flushWrites(page);
		await page.close();
		await host.stop();
		await start();
	}

	beforeAll(async () => {
		configHome = mkdtempSync(join(tmpdir(), 'ostrafel-session-'));
		work = mkdtempSync(join(tmpdir(), 'ostrafel-session-work-'));
		writeFileSync(join(work, 'shop.db'), '');
		writeFileSync(join(work, 'clean.sql'), 'SELECT 1;\n');
		writeFileSync(join(work, 'edited.sql'), 'SELECT 2;\n');
		browser = await launchBrowser();
		// A fixed clock and random source for the stored texts; timers run as ever.
		await browser.context.addInitScript(fixed => {
			const RealDate = Date;
			class FixedDate extends RealDate {
				constructor(...args: unknown[]) {
					super(...(args.length === 0 ? [fixed] : args) as [number]);
				}
				static now() {
					return fixed;
				}
			}
			window.Date = FixedDate as DateConstructor;
			Math.random = () => 0.25;
		}, FIXED_TIME.getTime());
		await start();
	});
	afterAll(async () => {
		await browser?.stop();
		await host?.stop();
		rmSync(configHome, { recursive: true, force: true });
		rmSync(work, { recursive: true, force: true });
	});

	test('tabs, their connections and unsaved text, and the history come back after a restart', async () => {
		const profile = await invokeInPage<{ id: string }>(page, 'save_connection', {
			req: sqliteRequest('Shop', join(work, 'shop.db')),
		});
		profileId = profile.id;
		await reloadWorkbench(page);
		await page.click('#connection-list .conn-item .conn-name');
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '0 tables');
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+A');
		await page.keyboard.type('SELECT 7 AS seven;');
		await page.click('#run-btn');
		await page.waitForSelector('#results-container tbody td');

		await host.queueDialogAnswer(work);
		await page.click('#file-explorer .fe-open-btn');
		await page.click(`#file-explorer .fe-row[data-path="${join(work, 'clean.sql')}"]`);
		await page.click(`#file-explorer .fe-row[data-path="${join(work, 'edited.sql')}"]`);
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 3);
		await typeAtEnd(page, '-- unsaved');
		await page.evaluate(() => (window as any).ostrafelTest.tabs().restoreScratchTab('-- notes'));
		await typeAtEnd(page, ' "quoted" ✓');
		await page.click('#tabs .tab:nth-child(3)');
		expect(await tabLabels(page)).toEqual(['• Shop', 'clean.sql', '• edited.sql', '• Scratch']);

		await flushWrites(page);
		const file = (name: string) => JSON.stringify(join(work, name));
		expect(stored('session.json')).toBe('{"version":1,"savedAt":"2024-03-05T09:07:00.000Z","tabs":['
			+ `{"filePath":null,"content":"SELECT 7 AS seven;","connectionId":"${profileId}","truncated":false,"dirty":true},`
			+ `{"filePath":${file('clean.sql')},"content":"SELECT 1;\\n","connectionId":null,"truncated":false},`
			+ `{"filePath":${file('edited.sql')},"content":"SELECT 2;\\n-- unsaved","connectionId":null,"truncated":false,"dirty":true},`
			+ '{"filePath":null,"content":"-- notes \\"quoted\\" ✓","connectionId":null,"truncated":false,"dirty":true}'
			+ '],"activeIndex":2}');
		const history = JSON.parse(stored('history.json'));
		expect(stored('history.json')).toBe('{"version":1,"entries":[{"id":"1709629620000-250000000",'
			+ '"executedAt":"2024-03-05T09:07:00.000Z","sql":"SELECT 7 AS seven;","truncated":false,'
			+ `"connectionId":"${profileId}","connectionName":"Shop","durationMs":${history.entries[0].durationMs},`
			+ '"rows":1,"rowsAffected":null,"error":null}]}');
		expect(Number.isInteger(history.entries[0].durationMs)).toBe(true);

		// Both files change on disk meanwhile: the clean tab shows the file's new text, the
		// edited one keeps its unsaved text.
		writeFileSync(join(work, 'clean.sql'), 'SELECT 10;\n');
		writeFileSync(join(work, 'edited.sql'), 'SELECT 20;\n');
		await restart();
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 4
			&& (window as any).ostrafelTest.tabs().all[0].connection !== null);
		expect(await tabViews(page)).toEqual([
			{ label: '• Shop', text: 'SELECT 7 AS seven;', filePath: null, connectionId: profileId, dirty: true, active: false },
			{ label: 'clean.sql', text: 'SELECT 10;\n', filePath: join(work, 'clean.sql'), connectionId: null, dirty: false, active: false },
			{ label: '• edited.sql', text: 'SELECT 2;\n-- unsaved', filePath: join(work, 'edited.sql'), connectionId: null, dirty: true, active: true },
			{ label: '• Scratch', text: '-- notes "quoted" ✓', filePath: null, connectionId: null, dirty: true, active: false },
		]);
		expect(await page.textContent('#status-left')).toBe('Scratch — no connection');
	});

	test('the history dialog: newest first, search, expand, load into a new tab', async () => {
		await page.click('#tabs .tab:nth-child(1)');
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+A');
		await page.keyboard.type('SELECT missing_column FROM nowhere;');
		await page.click('#run-btn');
		await page.waitForFunction(() => (window as any).ostrafelTest?.tabs() && document.getElementById('results-meta')!.textContent!.startsWith('✗'));

		await page.click('#history-btn');
		await page.waitForSelector('#history-dialog[open]');
		const rows = () => page.$$eval('#history-list > *', els => els.map(el => ({
			classes: el.className,
			meta: el.querySelector('.history-meta')?.textContent ?? null,
			summary: el.querySelector('.history-summary')?.textContent ?? null,
			first: el.querySelector('.history-first-line')?.textContent ?? el.textContent,
		})));
		const shown = await rows();
		expect(shown.map(r => [r.classes, r.first])).toEqual([
			['history-row history-error', 'SELECT missing_column FROM nowhere;'],
			['history-row', 'SELECT 7 AS seven;'],
		]);
		expect(shown[0].meta).toBe(`${FIXED_TIME.toLocaleString()} · Shop`);
		expect(shown[0].summary).toMatch(/^✗ failed · [\d,]+ ms$/);
		expect(shown[1].summary).toMatch(/^✓ 1 row · [\d,]+ ms$/);
		expect(await page.evaluate(() => document.activeElement?.id)).toBe('history-search');

		await page.fill('#history-search', 'zzz');
		expect(await rows()).toEqual([{ classes: 'sidebar-empty', meta: null, summary: null, first: 'No history entries match your search.' }]);
		await page.click('#history-clear-search');
		expect(await rows()).toHaveLength(2);
		await page.fill('#history-search', '  SEVEN ');
		expect((await rows()).map(r => r.first)).toEqual(['SELECT 7 AS seven;']);

		await page.click('#history-list .history-row');
		expect(await page.textContent('#history-list .history-row.expanded pre')).toBe('SELECT 7 AS seven;');
		await page.fill('#history-search', 'nowhere');
		await page.click('#history-list .history-row');
		expect(await page.textContent('#history-list .history-error-msg')).toMatch(/^Error: .*no such table: nowhere/);
		await page.click('#history-list .history-row .history-head');
		expect(await page.$('#history-list .history-row.expanded')).toBeNull();
		await page.click('#history-list .history-row');

		const before = (await tabLabels(page)).length;
		await clearToast(page);
		await page.click('#history-list button:text-is("Load into new tab")');
		expect(await page.evaluate(() => (document.getElementById('history-dialog') as HTMLDialogElement).open)).toBe(false);
		expect(await toastText(page)).toBe('Loaded query from history into a new tab');
		const views = await tabViews(page);
		expect(views).toHaveLength(before + 1);
		expect(views.at(-1)).toMatchObject({ text: 'SELECT missing_column FROM nowhere;', connectionId: null, active: true });
	});

	test.each<[string, unknown, number]>([
		['7.9 focuses the third', 7.9, 2],
		['"2" (a string) focuses the first', '2', 0],
		['-3 focuses the first', -3, 0],
		['1 focuses the second', 1, 1],
	])('the stored active position: %s', async (_label, activeIndex, expected) => {
		await flushWrites(page);
		const tab = (content: string) => ({ filePath: null, content, connectionId: null, truncated: false });
		await invokeInPage(page, 'write_session', {
			state: JSON.stringify({ version: 1, savedAt: '', tabs: [tab('-- one'), tab('-- two'), tab('-- three')], activeIndex }),
		});
		await reloadWorkbench(page);
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 3);
		await page.waitForFunction(() => (window as any).ostrafelTest?.tabs().active != null);
		const views = await tabViews(page);
		expect(views.map(v => v.text)).toEqual(['-- one', '-- two', '-- three']);
		expect(views.findIndex(v => v.active)).toBe(expected);
	});

	test('a tab whose stored text was cut says so and at which line, and its Save asks before writing it', async () => {
		await flushWrites(page);
		const file = join(work, 'cut.sql');
		writeFileSync(file, 'SELECT 1;\nSELECT 2;\n');
		// Stored cut, its whole text kept nowhere (the text beside the snapshot is gone).
		const tab = { filePath: file, content: 'SELECT 1;\nSELECT 2;\n-- mine\nSELECT 3 AS thr', connectionId: null, truncated: true, dirty: true, sideKey: 'gone-1' };
		await invokeInPage(page, 'write_session', { state: JSON.stringify({ version: 1, savedAt: '', tabs: [tab], activeIndex: 0 }) });
		await reloadWorkbench(page);
		const notice = '#notices .notice:has-text("The text of cut.sql was cut at line 4 when the session was stored: the lines after it are lost.")';
		await page.waitForSelector(notice);
		expect(await tabLabels(page)).toEqual(['• cut.sql']);
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+S');
		await page.waitForSelector('#confirm-dialog h3');
		expect(await page.textContent('#confirm-dialog h3')).toBe(
			'This tab\'s text was cut at line 4 when the session was stored: the lines after it are not in it. Write the cut text to cut.sql?');
		await page.click('#confirm-dialog button:text-is("Cancel")');
		await page.waitForFunction(() => document.getElementById('confirm-dialog') === null);
		expect(readFileSync(file, 'utf8')).toBe('SELECT 1;\nSELECT 2;\n');
		// Stays until dismissed.
		await page.click(`${notice} .notice-dismiss`);
		expect(await page.$(notice)).toBeNull();
	});

	test('a run recorded before the stored history was read is added in front of it', async () => {
		const entriesBefore = JSON.parse(stored('history.json')).entries.map((e: { sql: string }) => e.sql);
		expect(entriesBefore).toHaveLength(2);
		await flushWrites(page);
		await invokeInPage(page, 'write_session', { state: '' });
		let release!: () => void;
		const held = new Promise<void>(done => { release = done; });
		const holdRead = async (route: Route) => {
			if (route.request().postData()?.includes('"cmd":"read_history"')) {
				await held;
			}
			await route.continue();
		};
		await page.route('**/invoke', holdRead);
		await reloadWorkbench(page);
		await page.click('#connection-list .conn-item .conn-name');
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '0 tables');
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+A');
		await page.keyboard.type('SELECT 99;');
		await page.click('#run-btn');
		await page.waitForSelector('#results-container tbody td');
		// The write waits for the read: the stored log is still the old one.
		expect(JSON.parse(stored('history.json')).entries).toHaveLength(2);
		release();
		await page.evaluate(async () => {
			await window.ostrafelFlushBeforeClose!();
		});
		await page.unroute('**/invoke', holdRead);
		expect(JSON.parse(stored('history.json')).entries.map((e: { sql: string }) => e.sql)).toEqual(['SELECT 99;', ...entriesBefore]);
	});

	/** Runs `sql` on the shop connection, as the user does, and waits for its column `alias` in the results. */
	async function runOnShop(sql: string, alias: string): Promise<void> {
		await page.click('#connection-list .conn-item .conn-name');
		await page.waitForFunction(() => document.getElementById('status-right')!.textContent === '0 tables');
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+A');
		await page.keyboard.type(sql);
		await page.click('#run-btn');
		await page.waitForFunction(name => document.getElementById('results-container')!.textContent!.includes(name), alias);
	}

	/** The history commands the page sends while `act` runs, as the bridge messages' JSON. */
	async function historyMessages(act: (route: { failNext: () => void }) => Promise<void>): Promise<{ cmd: string; args: any }[]> {
		const sent: { cmd: string; args: any }[] = [];
		let fail = false;
		const watch = async (route: Route) => {
			const body = route.request().postData() ?? '';
			if (/"cmd":"(append|write)_history"/.test(body)) {
				sent.push(JSON.parse(body));
				if (fail) {
					// The back end's answer to a write that failed.
					fail = false;
					await route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":false,"error":"write history: No space left on device (os error 28)"}' });
					return;
				}
			}
			await route.continue();
		};
		await page.route('**/invoke', watch);
		try {
			await act({ failNext: () => { fail = true; } });
			await flushWrites(page);
		} finally {
			await page.unroute('**/invoke', watch);
		}
		return sent;
	}

	const logHead = '{"version":1,"entries":[';

	test('after a run only its entry crosses the bridge, and the back end puts it in front of the stored log', async () => {
		await flushWrites(page);
		const before = stored('history.json');
		const sent = await historyMessages(() => runOnShop('SELECT 5 AS five;', 'five'));
		expect(sent.map(m => m.cmd)).toEqual(['append_history']);
		const [entry] = JSON.parse(sent[0].args.entries);
		expect(entry).toMatchObject({ sql: 'SELECT 5 AS five;', connectionName: 'Shop', rows: 1, error: null });
		// The same bytes as the page's own writer gives for the whole log.
		const after = stored('history.json');
		expect(after).toBe(`${logHead}${JSON.stringify(entry)},${before.slice(logHead.length)}`);
		expect(JSON.stringify(JSON.parse(after))).toBe(after);
	});

	test('an entry whose write failed is sent again with the next run', async () => {
		const before = JSON.parse(stored('history.json')).entries.length;
		const sent = await historyMessages(async ({ failNext }) => {
			failNext();
			await runOnShop('SELECT 6 AS lost_once;', 'lost_once');
			await flushWrites(page);
			expect(JSON.parse(stored('history.json')).entries).toHaveLength(before);
			await runOnShop('SELECT 7 AS after_it;', 'after_it');
		});
		expect(sent.map(m => [m.cmd, JSON.parse(m.args.entries).map((e: { sql: string }) => e.sql)])).toEqual([
			['append_history', ['SELECT 6 AS lost_once;']],
			['append_history', ['SELECT 7 AS after_it;', 'SELECT 6 AS lost_once;']],
		]);
		const sqls = JSON.parse(stored('history.json')).entries.map((e: { sql: string }) => e.sql);
		expect(sqls.slice(0, 3)).toEqual(['SELECT 7 AS after_it;', 'SELECT 6 AS lost_once;', 'SELECT 5 AS five;']);
		expect(sqls).toHaveLength(before + 2);
	});

	test('a stored log this page cannot read is replaced whole by the next run', async () => {
		await flushWrites(page);
		await invokeInPage(page, 'write_history', { state: '{"version":2,"entries":[]}' });
		await reloadWorkbench(page);
		const sent = await historyMessages(() => runOnShop('SELECT 8 AS fresh;', 'fresh'));
		expect(sent.map(m => m.cmd)).toEqual(['write_history']);
		const log = JSON.parse(stored('history.json'));
		expect(log.entries.map((e: { sql: string }) => e.sql)).toEqual(['SELECT 8 AS fresh;']);
		expect(stored('history.json')).toBe(sent[0].args.state);
		// From then on the runs are added in front of it.
		const next = await historyMessages(() => runOnShop('SELECT 9 AS next;', 'next'));
		expect(next.map(m => m.cmd)).toEqual(['append_history']);
		expect(JSON.parse(stored('history.json')).entries.map((e: { sql: string }) => e.sql)).toEqual(['SELECT 9 AS next;', 'SELECT 8 AS fresh;']);
	});

	test('a long list is drawn in parts, newest first, and a newer search stops an older drawing', async () => {
		await flushWrites(page);
		const entry = (i: number) => ({
			id: `e${i}`, executedAt: FIXED_TIME.toISOString(), sql: `SELECT ${i} AS ${i % 3 === 0 ? 'Needle' : 'hay'};`, truncated: false,
			connectionId: profileId, connectionName: 'Shop', durationMs: 1, rows: 1, rowsAffected: null, error: null,
		});
		await invokeInPage(page, 'write_history', { state: JSON.stringify({ version: 1, entries: Array.from({ length: 300 }, (_, i) => entry(i)) }) });
		await reloadWorkbench(page);
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length > 0);
		await page.click('#history-btn');
		await page.waitForSelector('#history-dialog[open]');
		const drawn = () => page.waitForFunction(() => !document.getElementById('history-list')!.hasAttribute('aria-busy'));
		await page.waitForFunction(() => document.querySelectorAll('#history-list .history-row').length === 300);

		// Every drawing of the list, part by part, while the search changes twice in one task.
		const parts = await page.evaluate(async () => {
			const list = document.getElementById('history-list')!;
			const field = document.getElementById('history-search') as HTMLInputElement;
			const seen: number[] = [];
			const observer = new MutationObserver(() => seen.push(list.querySelectorAll('.history-row').length));
			observer.observe(list, { childList: true });
			field.value = 'select';
			field.dispatchEvent(new Event('input'));
			const busyAfterFirst = list.hasAttribute('aria-busy');
			field.value = ' NEEDLE ';
			field.dispatchEvent(new Event('input'));
			await new Promise<void>(done => {
				const idle = new MutationObserver(() => {
					if (!list.hasAttribute('aria-busy')) {
						idle.disconnect();
						done();
					}
				});
				idle.observe(list, { attributes: true, attributeFilter: ['aria-busy'] });
				if (!list.hasAttribute('aria-busy')) {
					idle.disconnect();
					done();
				}
			});
			observer.disconnect();
			return { seen, busyAfterFirst };
		});
		expect(parts.busyAfterFirst).toBe(true);
		// 100 matches: parts of 40 rows; the first drawing stopped after its first part.
		expect(parts.seen.at(-1)).toBe(100);
		expect(parts.seen.length).toBeGreaterThan(2);
		const firsts = await page.$$eval('#history-list .history-first-line', els => els.map(el => el.textContent));
		expect(firsts).toEqual(Array.from({ length: 100 }, (_, k) => `SELECT ${3 * k} AS Needle;`));

		await page.fill('#history-search', 'zzz');
		await drawn();
		expect(await page.textContent('#history-list')).toBe('No history entries match your search.');
		await page.click('#history-close');
	});

	test.each([
		['the stored session', 'read_session'],
		['a file', 'read_text_file'],
	])('a tab the user opens while the restore waits for %s stays the active one', async (_what, heldCommand) => {
		await flushWrites(page);
		await invokeInPage(page, 'write_session', {
			state: '{"version":1,"savedAt":"2024-03-05T09:07:00.000Z","tabs":['
				+ '{"filePath":null,"content":"SELECT 3;","connectionId":null,"truncated":false},'
				+ `{"filePath":${JSON.stringify(join(work, 'clean.sql'))},"content":"SELECT 1;\\n","connectionId":null,"truncated":false}`
				+ '],"activeIndex":1}',
		});
		let release!: () => void;
		const held = new Promise<void>(done => { release = done; });
		let reading!: () => void;
		const readStarted = new Promise<void>(done => { reading = done; });
		const holdFile = async (route: Route) => {
			if (route.request().postData()?.includes(`"cmd":"${heldCommand}"`)) {
				reading();
				await held;
			}
			await route.continue();
		};
		await page.route('**/invoke', holdFile);
		await page.reload();
		await readStarted;
		await page.waitForFunction(() => document.querySelector('.app')?.inert === false);
		await page.click('#new-tab');
		await page.click('.menu > button >> nth=0');  // "New scratch query"
		release();
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 3);
		await page.unroute('**/invoke', holdFile);
		const views = await tabViews(page);
		// The user's new tab is the active one; the stored tabs come back behind whatever was open.
		expect(views.filter(view => view.active).map(view => [view.label, view.text.startsWith('-- Scratch')])).toEqual([['Scratch', true]]);
		expect(views.filter(view => !view.active).map(view => [view.label, view.text])).toEqual([
			['Scratch', 'SELECT 3;'],
			['clean.sql', readFileSync(join(work, 'clean.sql'), 'utf8')],
		]);
	});

	test('a connection slow to open holds back no other restored tab', async () => {
		writeFileSync(join(work, 'stock.db'), '');
		const other = await invokeInPage<{ id: string }>(page, 'save_connection', {
			req: sqliteRequest('Stock', join(work, 'stock.db')),
		});
		await flushWrites(page);
		await invokeInPage(page, 'write_session', {
			state: '{"version":1,"savedAt":"2024-03-05T09:07:00.000Z","tabs":['
				+ `{"filePath":null,"content":"SELECT 'slow';","connectionId":"${profileId}","truncated":false},`
				+ `{"filePath":null,"content":"SELECT 'quick';","connectionId":"${other.id}","truncated":false}`
				+ '],"activeIndex":0}',
		});
		let release!: () => void;
		const held = new Promise<void>(done => { release = done; });
		const holdSlow = async (route: Route) => {
			const body = route.request().postData() ?? '';
			if (body.includes('"cmd":"open_connection"') && body.includes(profileId)) {
				await held;
			}
			await route.continue();
		};
		await page.route('**/invoke', holdSlow);
		await page.reload();
		const boundTabs = (count: number) => page.waitForFunction(wanted => {
			const tabs = (window as any).ostrafelTest?.tabs();
			return tabs !== undefined && tabs.all.filter((tab: any) => tab.connection !== null).length === wanted;
		}, count);
		const bound = async () => (await tabViews(page)).map(view => [view.text, view.connectionId]);
		// The second tab is bound while the first tab's connection still opens.
		await boundTabs(1);
		expect(await bound()).toEqual([["SELECT 'slow';", null], ["SELECT 'quick';", other.id]]);
		release();
		await boundTabs(2);
		expect(await bound()).toEqual([["SELECT 'slow';", profileId], ["SELECT 'quick';", other.id]]);
		await page.unroute('**/invoke', holdSlow);
	});

	test('no console error, no policy violation', () => {
		expect(page.problems).toEqual([]);
	});
});
