// Files against the real back end: the folder explorer (Open folder answered
// by the test host), opening and saving .sql files, Save As, saving a tab
// without a file as a download (saved by the host as the shell would, and
// the page told which file it wrote), and closing a tab with unsaved changes.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import {
	clearToast, invokeInPage, reloadWorkbench, toastText, typeAtEnd, waitForToast,
} from './harness';
import { byName, fillOddFolder, type ListedEntry } from './oddFolder';
import { useWorkbench } from './steps';

interface TreeRow {
	text: string;
	classes: string;
	padding: string;
	path: string | null;
}

async function tree(page: Page): Promise<TreeRow[]> {
	return page.$$eval('#file-explorer .fe-tree > *', rows => rows.map(row => ({
		text: row.textContent ?? '',
		classes: row.className,
		padding: (row as HTMLElement).style.paddingLeft,
		path: row.getAttribute('data-path'),
	})));
}

async function tabLabels(page: Page): Promise<string[]> {
	return page.$$eval('#tabs .tab .tab-label', labels => labels.map(el => el.textContent ?? ''));
}

/** The text of the newest message that stays until dismissed, once one matches; it is dismissed then. */
async function waitForNotice(page: Page, pattern: RegExp): Promise<string> {
	const handle = await page.waitForFunction(p => {
		const texts = [...document.querySelectorAll('#notices .notice .notice-text')].map(el => el.textContent ?? '');
		return texts.reverse().find(text => new RegExp(p).test(text)) ?? null;
	}, pattern.source);
	const text = await handle.jsonValue() as string;
	await page.click(`#notices .notice[data-message="${text.replace(/["\\]/g, '\\$&')}"] .notice-dismiss`);
	return text;
}

async function editorText(page: Page): Promise<string> {
	return page.evaluate(() => (window as any).ostrafelTest.editor().getValue());
}

describe('files and the folder explorer', () => {
	const bench = useWorkbench('ostrafel-files-');
	beforeAll(() => {
		const work = bench.folder;
		mkdirSync(join(work, 'sub'));
		mkdirSync(join(work, 'old.sql'));
		mkdirSync(join(work, 'empty'));
		writeFileSync(join(work, 'a.sql'), 'SELECT 1;\n');
		writeFileSync(join(work, 'B\\c.sql'), '-- a backslash in the name\n');
		writeFileSync(join(work, 'notes.txt'), 'plain notes\n');
		writeFileSync(join(work, 'sub', 'inner.sql'), 'SELECT 2;\n');
		bench.host.serveDownloads(bench.page);
	});

	test('Open folder shows the tree: folders first, SQL names marked, "\\" kept in names', async () => {
		const { page, folder: work, host } = bench;
		expect(await tree(page)).toEqual([{ text: 'No folder open. Pick one to browse your SQL files.📂 Open folder…', classes: 'fe-empty', padding: '', path: null }]);
		await host.queueDialogAnswer(work);
		await page.click('#file-explorer .fe-open-btn');
		await page.waitForSelector('#file-explorer .fe-row[data-path$="/a.sql"]');
		const name = work.slice(work.lastIndexOf('/') + 1);
		expect(await page.textContent('#file-explorer .fe-root')).toBe(name);
		expect(await tree(page)).toEqual([
			{ text: `▾📁${name}`, classes: 'fe-row fe-dir', padding: '6px', path: work },
			{ text: '▸📁empty', classes: 'fe-row fe-dir', padding: '20px', path: join(work, 'empty') },
			{ text: '▸📁old.sql', classes: 'fe-row fe-dir fe-sql', padding: '20px', path: join(work, 'old.sql') },
			{ text: '▸📁sub', classes: 'fe-row fe-dir', padding: '20px', path: join(work, 'sub') },
			{ text: '📄a.sql', classes: 'fe-row fe-file fe-sql', padding: '20px', path: join(work, 'a.sql') },
			{ text: '📄B\\c.sql', classes: 'fe-row fe-file fe-sql', padding: '20px', path: join(work, 'B\\c.sql') },
			{ text: '📄notes.txt', classes: 'fe-row fe-file', padding: '20px', path: join(work, 'notes.txt') },
		]);

		await page.click(`#file-explorer .fe-row[data-path="${join(work, 'sub')}"]`);
		await page.click(`#file-explorer .fe-row[data-path="${join(work, 'empty')}"]`);
		// Each folder shows "Loading…" until its listing arrives.
		await page.waitForSelector(`#file-explorer .fe-row[data-path="${join(work, 'sub', 'inner.sql')}"]`);
		await page.waitForSelector('#file-explorer .fe-note:text-is("(empty)")');
		const rows = await tree(page);
		expect(rows.slice(1, 6).map(r => [r.text, r.padding])).toEqual([
			['▾📁empty', '20px'], ['(empty)', '36px'], ['▸📁old.sql', '20px'], ['▾📁sub', '20px'], ['📄inner.sql', '34px'],
		]);
		const stored = await page.evaluate(() => localStorage.getItem('ostrafel.fileExplorer.v1'));
		expect(stored).toBe(JSON.stringify({ rootPath: work, expanded: [work, join(work, 'sub'), join(work, 'empty')], collapsed: false }));
	});

	test('a folder closed and opened again shows its listing as it was; the state survives a reload', async () => {
		const { page, folder: work } = bench;
		writeFileSync(join(work, 'sub', 'later.sql'), '');
		const sub = `#file-explorer .fe-row[data-path="${join(work, 'sub')}"]`;
		await page.click(sub);
		await page.click(sub);
		expect((await tree(page)).map(r => r.text)).not.toContain('📄later.sql');
		await reloadWorkbench(page);
		await page.waitForSelector(`#file-explorer .fe-row[data-path="${join(work, 'sub', 'later.sql')}"]`);
		expect((await tree(page)).map(r => r.text)).toContain('📄inner.sql');
	});

	test('the row menus', async () => {
		const { page, folder: work } = bench;
		const menu = async (selector: string) => {
			await page.click(selector, { button: 'right' });
			const items = await page.$$eval('.context-menu > *', els => els.map(el => el.textContent || '—'));
			await page.keyboard.press('Escape');
			return items;
		};
		expect(await menu(`#file-explorer .fe-row[data-path="${work}"]`))
			.toEqual(['Collapse', 'Copy path', '—', 'Collapse all folders', 'Refresh', 'Open another folder…']);
		expect(await menu(`#file-explorer .fe-row[data-path="${join(work, 'old.sql')}"]`)).toEqual(['Expand', 'Copy path']);
		expect(await menu(`#file-explorer .fe-row[data-path="${join(work, 'a.sql')}"]`)).toEqual(['Open', 'Copy path']);
		await page.click(`#file-explorer .fe-row[data-path="${work}"]`, { button: 'right' });
		await page.click('.context-menu button:text-is("Collapse all folders")');
		expect((await tree(page)).map(r => r.text).filter(t => t.startsWith('▾'))).toHaveLength(1);
	});

	test('a click opens a file; a second click focuses its tab; Ctrl+S writes it back', async () => {
		const { page, folder: work } = bench;
		const a = `#file-explorer .fe-row[data-path="${join(work, 'a.sql')}"]`;
		await page.click(a);
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 1);
		expect(await tabLabels(page)).toEqual(['a.sql']);
		expect(await editorText(page)).toBe('SELECT 1;\n');
		expect(await page.getAttribute(a, 'class')).toBe('fe-row fe-file fe-sql active');
		await page.click(a);
		expect(await tabLabels(page)).toEqual(['a.sql']);

		await typeAtEnd(page, 'SELECT 3;');
		expect(await tabLabels(page)).toEqual(['• a.sql']);
		await clearToast(page);
		await page.keyboard.press('Control+S');
		await waitForToast(page, 'Saved a.sql');
		expect(readFileSync(join(work, 'a.sql'), 'utf8')).toBe('SELECT 1;\nSELECT 3;');
		expect(await tabLabels(page)).toEqual(['a.sql']);
	});

	test('Save As writes the chosen file and binds the tab to it; cancel and failure leave it as it was', async () => {
		const { page, folder: work, host } = bench;
		await typeAtEnd(page, '\n-- more');
		await clearToast(page);
		await host.queueDialogAnswer(null);
		await page.click('#save-file-as');
		// The dialog's answer arrived when the bar is unchanged after another round trip.
		await page.evaluate(() => (window as any).ostrafelTest.invoke('list_connections'));
		expect(await toastText(page)).toBe('');
		expect(await tabLabels(page)).toEqual(['• a.sql']);

		await host.queueDialogAnswer(join(work, 'missing-folder', 'x.sql'));
		await page.click('#save-file-as');
		expect(await waitForNotice(page, /^Save failed: /)).toMatch(/^Save failed: Could not write file: .+ \(os error 2\)$/);
		expect(await tabLabels(page)).toEqual(['• a.sql']);

		await host.queueDialogAnswer(join(work, 'copy.sql'));
		await page.click('#save-file-as');
		await waitForToast(page, 'Saved copy.sql');
		expect(readFileSync(join(work, 'copy.sql'), 'utf8')).toBe('SELECT 1;\nSELECT 3;\n-- more');
		expect(readFileSync(join(work, 'a.sql'), 'utf8')).toBe('SELECT 1;\nSELECT 3;');
		expect(await tabLabels(page)).toEqual(['copy.sql']);
		expect(await page.evaluate(() => (window as any).ostrafelTest.tabs().active.filePath)).toBe(join(work, 'copy.sql'));
	});

	test('a file that cannot be read shows why', async () => {
		const { page, folder: work } = bench;
		writeFileSync(join(work, 'latin1.sql'), Buffer.from([0x53, 0xe9, 0x0a]));
		await page.click(`#file-explorer .fe-row[data-path="${work}"]`, { button: 'right' });
		await page.click('.context-menu button:text-is("Refresh")');
		await page.waitForSelector(`#file-explorer .fe-row[data-path="${join(work, 'latin1.sql')}"]`);
		await clearToast(page);
		await page.click(`#file-explorer .fe-row[data-path="${join(work, 'latin1.sql')}"]`);
		expect(await waitForToast(page, /^Could not open/)).toBe('Could not open latin1.sql: Could not read file: stream did not contain valid UTF-8');
	});

	test('a tab without a file is saved as a download named by the shell; each Save downloads again', async () => {
		const { page, host } = bench;
		await page.evaluate(() => (window as any).ostrafelTest.tabs().restoreScratchTab('SELECT 42;'));
		await typeAtEnd(page, ' -- kept');
		await clearToast(page);
		await page.click('#save-file');
		const first = await waitForToast(page, /^Downloaded /);
		const name = /^Downloaded (query-\d{4}-\d\d-\d\d-\d{4}\.sql) — use Open to load it back$/.exec(first)?.[1];
		expect(name).toBeDefined();
		expect(readFileSync(join(host.downloadsDir, name!), 'utf8')).toBe('SELECT 42; -- kept');
		expect((await tabLabels(page)).at(-1)).toBe('Scratch');
		expect(await page.evaluate(() => (window as any).ostrafelTest.tabs().active.filePath)).toBe('');

		// Within the same minute the name is taken: the toast names the file actually written.
		await clearToast(page);
		await page.click('#save-file');
		const second = await waitForToast(page, /^Downloaded /);
		const written = readdirSync(host.downloadsDir).filter(f => f !== name);
		expect(written).toHaveLength(1);
		expect(second).toBe(`Downloaded ${written[0]} — use Open to load it back`);
	});

	test('a download that cannot be saved says so and leaves the tab unsaved', async () => {
		const { page, host } = bench;
		await typeAtEnd(page, '\n-- changed');
		rmSync(host.downloadsDir, { recursive: true });
		writeFileSync(host.downloadsDir, 'a file where the folder was');
		try {
			await clearToast(page);
			await page.click('#save-file');
			expect(await waitForNotice(page, /^Save failed/)).toMatch(new RegExp(`^Save failed: cannot create the folder ${host.downloadsDir}: `));
		} finally {
			rmSync(host.downloadsDir);
			mkdirSync(host.downloadsDir);
		}
		expect((await tabLabels(page)).at(-1)).toBe('• Scratch');
	});

	test('closing a tab with unsaved changes asks first; × and double-click alike', async () => {
		const { page } = bench;
		const before = await tabLabels(page);
		expect(before.at(-1)).toBe('• Scratch');
		const last = '#tabs .tab:last-child';
		for (const close of [() => page.click(`${last} .tab-close`), () => page.dblclick(`${last} .tab-label`)]) {
			await close();
			await page.waitForSelector('#confirm-dialog[open]');
			expect(await page.textContent('#confirm-dialog h3')).toBe('Close "Scratch" without saving?');
			expect(await page.$$eval('#confirm-dialog button', b => b.map(x => x.textContent))).toEqual(['Cancel', 'Close']);
			await page.click('#confirm-dialog button:text-is("Cancel")');
			expect(await tabLabels(page)).toEqual(before);
		}
		await page.click(`${last} .tab-close`);
		await page.click('#confirm-dialog button:text-is("Close")');
		await page.waitForFunction(n => document.querySelectorAll('#tabs .tab').length === n, before.length - 1);
		// A clean tab closes at once.
		await page.click(`${last} .tab-close`);
		await page.waitForFunction(n => document.querySelectorAll('#tabs .tab').length === n, before.length - 2);
		expect(await page.$('#confirm-dialog')).toBeNull();
	});

	test('a folder removed since it was listed says why once, in the words of the back end', async () => {
		const { page, folder: work } = bench;
		const gone = join(work, 'gone');
		mkdirSync(gone);
		await page.click('#file-explorer .fe-btn[title="Refresh the tree"]');
		await page.waitForSelector(`#file-explorer .fe-row[data-path="${gone}"]`);
		rmSync(gone, { recursive: true });
		await clearToast(page);
		await page.click(`#file-explorer .fe-row[data-path="${gone}"]`);
		expect(await waitForToast(page, /^Could not read folder/)).toBe('Could not read folder: No such file or directory (os error 2)');
		expect((await tree(page)).find(r => r.path === gone)?.text).toBe('▸📁gone');
	});

	test('Refresh of a folder that went away says so; a root that cannot be read shows closed', async () => {
		const { page, folder: work } = bench;
		rmSync(work, { recursive: true, force: true });
		await clearToast(page);
		await page.click('#file-explorer .fe-btn[title="Refresh the tree"]');
		await waitForToast(page, 'Could not read the explorer folder');
		expect(await tree(page)).toEqual([{ text: `▸📁${work.slice(work.lastIndexOf('/') + 1)}`, classes: 'fe-row fe-dir', padding: '6px', path: work }]);
		expect(existsSync(work)).toBe(false);
	});

	test('a folder of many entries with odd names lists whole and in order, drawn where it is in view', async () => {
		const { page, host } = bench;
		// Enough entries that the reply is streamed and read in pieces, and the tree drawn only where it is in view.
		const many = mkdtempSync(join(tmpdir(), 'ostrafel-many-'));
		try {
			const expected = fillOddFolder(many, 16_000);
			const listed = await invokeInPage<ListedEntry[]>(page, 'list_dir', { path: many });
			expect(JSON.stringify(listed).length).toBeGreaterThan(1 << 20);
			expect([...listed].sort(byName)).toEqual([...expected].sort(byName));

			await host.queueDialogAnswer(many);
			await page.click('#file-explorer .fe-btn[title="Open folder…"]');
			await page.waitForFunction(() => document.querySelectorAll('#file-explorer .fe-tree .fe-row').length > 5);
			// Folders first, then by lower-cased name in the collator's order: the first rows and, scrolled to the end, the last.
			const order = await page.evaluate(entries => {
				const collator = new Intl.Collator();
				return entries.map((entry, index) => ({ entry, index, key: entry.name.toLowerCase() }))
					.sort((a, b) => (a.entry.isDir === b.entry.isDir ? 0 : a.entry.isDir ? -1 : 1) || collator.compare(a.key, b.key) || a.index - b.index)
					.map(item => item.entry.path);
			}, listed);
			const drawnPaths = () => page.$$eval('#file-explorer .fe-tree .fe-row', rows => rows.map(row => row.getAttribute('data-path')));
			const top = await drawnPaths();
			expect(top[0]).toBe(many);
			expect(top.length).toBeLessThan(200);
			expect(top.slice(1)).toEqual(order.slice(0, top.length - 1));
			await page.evaluate(() => {
				const tree = document.querySelector('#file-explorer .fe-tree')!;
				tree.scrollTop = tree.scrollHeight;
			});
			await page.waitForFunction(last => {
				const rows = document.querySelectorAll('#file-explorer .fe-tree .fe-row');
				return rows[rows.length - 1]?.getAttribute('data-path') === last;
			}, order[order.length - 1]);
			const end = await drawnPaths();
			expect(end).toEqual(order.slice(order.length - end.length));
		} finally {
			rmSync(many, { recursive: true, force: true });
		}
	});

	test('no console error, no policy violation', () => {
		const { page } = bench;
		expect(page.problems).toEqual([]);
	});
});
