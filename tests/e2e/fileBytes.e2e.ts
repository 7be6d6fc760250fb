// What a save writes is the file as it was read plus the user's edit: its
// line endings (LF, CR LF, CR; mixed ones all become the most common, with a
// toast), its byte-order mark. A file changed on disk since it was read is
// not overwritten unasked, a deleted one is written again, a file that is not
// UTF-8 is refused by 📂 Open, and a stored history that cannot be read is
// kept beside the new one. Against the real back end, the bytes read with
// Node's own file functions.

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
	clearToast, launchBrowser, openWorkbench, startTestHost, toastText, typeAtEnd, waitForToast, type Browser, type PageProblems, type TestHost,
} from './harness';

type TestPage = Page & PageProblems;

const activeLabel = (page: Page) => page.$eval('#tabs .tab.active .tab-label', el => el.textContent ?? '');
const editorText = (page: Page) => page.evaluate(() => (window as any).ostrafelTest.editor().getValue() as string);

/** Saves with Ctrl+S and waits for the toast or the page's question. */
async function save(page: Page): Promise<string> {
	await clearToast(page);
	await page.keyboard.press('Control+S');
	await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '' || document.getElementById('confirm-dialog') !== null);
	return (await page.$('#confirm-dialog')) ? 'asked' : toastText(page);
}

async function answer(page: Page, button: 'Cancel' | 'Overwrite'): Promise<void> {
	expect(await page.textContent('#confirm-dialog h3')).toMatch(/ was changed on disk since it was opened or saved here\. Overwrite it with this tab's text\?$/);
	await page.click(`#confirm-dialog button:text-is("${button}")`);
	await page.waitForFunction(() => document.getElementById('confirm-dialog') === null);
}

describe('saving keeps the file\'s bytes', () => {
	let configHome: string;
	let work: string;
	let host: TestHost;
	let browser: Browser;
	let page: TestPage;
	const at = (name: string) => join(work, name);

	async function start(): Promise<void> {
		host = await startTestHost({}, { configHome });
		page = await openWorkbench(browser, host.url);
	}

	/** Opens a file of the work folder from the explorer. */
	async function openFromExplorer(name: string): Promise<void> {
		if (!(await page.$(`#file-explorer .fe-row[data-path="${work}"]`))) {
			await host.queueDialogAnswer(work);
			await page.click('#file-explorer .fe-open-btn');
		}
		await page.click(`#file-explorer .fe-row[data-path="${work}"]`, { button: 'right' });
		await page.click('.context-menu button:text-is("Refresh")');
		await page.click(`#file-explorer .fe-row[data-path="${at(name)}"]`);
		await page.waitForFunction(n => document.querySelector('#tabs .tab.active .tab-label')?.textContent === n, name);
	}

	beforeAll(async () => {
		configHome = mkdtempSync(join(tmpdir(), 'ostrafel-bytes-'));
		work = mkdtempSync(join(tmpdir(), 'ostrafel-bytes-work-'));
		browser = await launchBrowser();
		await start();
	});
	afterAll(async () => {
		await browser?.stop();
		await host?.stop();
		rmSync(configHome, { recursive: true, force: true });
		rmSync(work, { recursive: true, force: true });
	});

	test.each([
		['lf.sql', 'SELECT 1;\nSELECT 2;\n', '\n', ''],
		['crlf.sql', 'SELECT 1;\r\nSELECT 2;\r\n', '\r\n', ''],
		['cr.sql', 'SELECT 1;\rSELECT 2;\r', '\r', ''],
		['mixed.sql', 'SELECT 1;\r\nSELECT 2;\nSELECT 3;\r\n', '\r\n', ' — its mixed line endings are all CR LF now'],
		['bom.sql', '\uFEFFSELECT 1;\r\nSELECT 2;\r\n', '\r\n', ''],
	])('%s: an edit saved keeps the endings and the mark', async (name, raw, ending, note) => {
		writeFileSync(at(name), raw);
		await openFromExplorer(name);
		expect((await editorText(page)).startsWith('\uFEFF')).toBe(false);
		await typeAtEnd(page, '-- edited\n-- more');
		expect(await save(page)).toBe(`Saved ${name}${note}`);
		const first = `${raw.replace(/\r\n|\r|\n/g, ending)}-- edited${ending}-- more`;
		expect(readFileSync(at(name), 'utf8')).toBe(first);
		expect(await activeLabel(page)).toBe(name);
		// Once the endings are alike, the next save says nothing more.
		await typeAtEnd(page, '\n-- again');
		expect(await save(page)).toBe(`Saved ${name}`);
		expect(readFileSync(at(name), 'utf8')).toBe(`${first}${ending}-- again`);
	});

	test('a file changed on disk since it was read: Cancel keeps both, Overwrite writes the tab; a deleted one is written unasked', async () => {
		writeFileSync(at('shared.sql'), 'SELECT 1;\r\n');
		await openFromExplorer('shared.sql');
		await typeAtEnd(page, '-- mine');
		writeFileSync(at('shared.sql'), 'SELECT 1;\r\n-- theirs\r\n');
		expect(await save(page)).toBe('asked');
		await answer(page, 'Cancel');
		expect(readFileSync(at('shared.sql'), 'utf8')).toBe('SELECT 1;\r\n-- theirs\r\n');
		expect(await activeLabel(page)).toBe('• shared.sql');

		expect(await save(page)).toBe('asked');
		await answer(page, 'Overwrite');
		await waitForToast(page, 'Saved shared.sql');
		expect(readFileSync(at('shared.sql'), 'utf8')).toBe('SELECT 1;\r\n-- mine');
		expect(await activeLabel(page)).toBe('shared.sql');

		// What it wrote is what it knows now: the next save does not ask.
		await typeAtEnd(page, '\n-- twice');
		expect(await save(page)).toBe('Saved shared.sql');

		// Only the line endings changed elsewhere: still a change.
		writeFileSync(at('shared.sql'), 'SELECT 1;\n-- mine\n-- twice');
		await typeAtEnd(page, ' ');
		expect(await save(page)).toBe('asked');
		await answer(page, 'Cancel');

		rmSync(at('shared.sql'));
		expect(await save(page)).toBe('Saved shared.sql');
		expect(readFileSync(at('shared.sql'), 'utf8')).toBe('SELECT 1;\r\n-- mine\r\n-- twice ');
	});

	test('📂 Open refuses a Latin-1 file; a UTF-8 file with a mark and CR endings is opened from its folder and saved back to it', async () => {
		writeFileSync(at('latin1.sql'), Buffer.from('SELECT \'caf\xe9\';\n', 'latin1'));
		const tabs = await page.$$eval('#tabs .tab', t => t.length);
		await clearToast(page);
		await host.queueDialogAnswer(at('latin1.sql'));
		await page.click('#open-file');
		expect(await waitForToast(page, /^Could not open/)).toBe('Could not open latin1.sql: Could not read file: stream did not contain valid UTF-8');
		expect(await page.$$eval('#tabs .tab', t => t.length)).toBe(tabs);

		writeFileSync(at('picked.sql'), '\uFEFFSELECT \'café\';\rSELECT 2;\r');
		await host.queueDialogAnswer(at('picked.sql'));
		await page.click('#open-file');
		await page.waitForFunction(() => document.querySelector('#tabs .tab.active .tab-label')?.textContent === 'picked.sql');
		expect(await page.$eval('#tabs .tab.active .tab-label', el => (el as HTMLElement).title)).toBe(at('picked.sql'));
		expect(await editorText(page)).toMatch(/^SELECT 'café';(\r\n|\n)SELECT 2;(\r\n|\n)$/);
		// The tab knows its file: Ctrl+S writes back to it, no dialog asked.
		await typeAtEnd(page, '-- edited');
		expect(await save(page)).toBe('Saved picked.sql');
		expect(readFileSync(at('picked.sql'), 'utf8')).toBe('\uFEFFSELECT \'café\';\rSELECT 2;\r-- edited');
		expect(readFileSync(at('latin1.sql'))).toEqual(Buffer.from('SELECT \'caf\xe9\';\n', 'latin1'));
	});

	test('a file whose folder has gone: the save says so, stays in view and offers Save As', async () => {
		const folder = at('gone');
		mkdirSync(folder);
		writeFileSync(join(folder, 'gone.sql'), 'SELECT 1;\n');
		await host.queueDialogAnswer(join(folder, 'gone.sql'));
		await page.click('#open-file');
		await page.waitForFunction(() => document.querySelector('#tabs .tab.active .tab-label')?.textContent === 'gone.sql');
		await typeAtEnd(page, '-- kept');
		rmSync(folder, { recursive: true });
		await page.keyboard.press('Control+S');
		const notice = '#notices .notice:has-text("The folder of gone.sql no longer exists")';
		await page.waitForSelector(notice);
		expect(await page.$('#confirm-dialog')).toBeNull();
		expect(await activeLabel(page)).toBe('• gone.sql');
		// Save As from the notice writes the text elsewhere; the notice goes with it.
		await host.queueDialogAnswer(at('rescued.sql'));
		await page.click(`${notice} button:text-is("Save As…")`);
		await waitForToast(page, 'Saved rescued.sql');
		expect(readFileSync(at('rescued.sql'), 'utf8')).toBe('SELECT 1;\n-- kept');
		expect(await page.$(notice)).toBeNull();
	});

	test('after a restart: a restored tab knows the file as read then; an unreadable stored history is kept, not lost', async () => {
		writeFileSync(at('restored.sql'), 'SELECT 1;\r\n');
		await openFromExplorer('restored.sql');
		await page.evaluate(() => window.ostrafelFlushBeforeClose!());
		// 300 stored runs, one byte of them not UTF-8.
		const entries = Array.from({ length: 300 }, (_, i) => ({
			id: `${1709629620000 - i}-${i}`, executedAt: new Date(1709629620000 - i).toISOString(), sql: `SELECT ${i};`, truncated: false,
			connectionId: 'c', connectionName: 'Local', durationMs: 1, rows: 1, rowsAffected: null, error: null,
		}));
		const log = Buffer.from(JSON.stringify({ version: 1, entries }));
		log[log.indexOf('SELECT 150;')] = 0xff;
		writeFileSync(join(configHome, 'ostrafel', 'history.json'), log);

		await page.close();
		await host.stop();
		await start();
		await page.waitForFunction(() => Array.from(document.querySelectorAll('#tabs .tab-label')).some(l => l.textContent === 'restored.sql'));
		await page.evaluate(() => {
			const tabs = (window as any).ostrafelTest.tabs();
			tabs.focusTab(tabs.all.find((t: { filePath: string }) => t.filePath?.endsWith('/restored.sql')).id);
		});
		writeFileSync(at('restored.sql'), 'SELECT 1;\r\n-- changed after the restore\r\n');
		await typeAtEnd(page, '-- mine');
		expect(await save(page)).toBe('asked');
		await answer(page, 'Cancel');
		expect(readFileSync(at('restored.sql'), 'utf8')).toBe('SELECT 1;\r\n-- changed after the restore\r\n');

		await clearToast(page);
		await page.evaluate(async () => {
			const test = (window as any).ostrafelTest;
			test.recordHistory({ sql: 'SELECT 42;', connectionId: 'c', connectionName: 'Local', durationMs: 3, rows: 1, rowsAffected: null, error: null });
			await test.historyWritesDone();
		});
		const toast = await waitForToast(page, /^The stored query history could not be read; it was kept as /);
		const kept = toast.slice('The stored query history could not be read; it was kept as '.length);
		expect(kept).toMatch(new RegExp(`^${join(configHome, 'ostrafel', 'history.json.unreadable-')}`));
		expect(readFileSync(kept)).toEqual(log);
		expect(JSON.parse(readFileSync(join(configHome, 'ostrafel', 'history.json'), 'utf8')).entries.map((e: { sql: string }) => e.sql)).toEqual(['SELECT 42;']);
		expect(readdirSync(join(configHome, 'ostrafel')).filter(f => f.startsWith('history.json.unreadable-'))).toHaveLength(1);
		expect(existsSync(kept)).toBe(true);
		expect(page.problems).toEqual([]);
	});
});
