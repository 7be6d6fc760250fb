// The workbench without a database: start-up, tabs, keys and the SQL
// languages' colouring.

import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import {
	clearToast, toastText,
} from './harness';
import { useWorkbench } from './steps';

async function tabState(page: Page): Promise<{ labels: string[]; active: string | null }> {
	return page.evaluate(() => ({
		labels: Array.from(document.querySelectorAll('#tabs .tab .tab-label')).map(el => el.textContent ?? ''),
		active: document.querySelector('#tabs .tab.active')?.getAttribute('data-tab-id') ?? null,
	}));
}

async function openScratchTabs(page: Page, count: number): Promise<string[]> {
	return page.evaluate(n => {
		const tabs = (window as any).ostrafelTest.tabs();
		return Array.from({ length: n }, () => tabs.openScratchTab().id as string);
	}, count);
}

describe('workbench', () => {
	const bench = useWorkbench('ostrafel-workbench-');

	test('starts with no tab: empty workbench, "Not connected"', async () => {
		const { page } = bench;
		const state = await page.evaluate(() => ({
			left: document.getElementById('status-left')!.textContent,
			right: document.getElementById('status-right')!.textContent,
			empty: getComputedStyle(document.getElementById('workbench-empty')!).display,
			main: getComputedStyle(document.getElementById('workbench-main')!).display,
			emptyText: document.getElementById('workbench-empty')!.textContent,
			toolbar: Array.from(document.querySelector('.results-toolbar')!.children).map(el => el.id || el.className),
			meta: document.getElementById('results-meta')!.textContent,
			stopDisabled: (document.getElementById('stop-btn') as HTMLButtonElement).disabled,
		}));
		expect(state).toEqual({
			left: 'Not connected', right: '', empty: 'flex', main: 'none',
			emptyText: 'No query tab open.Press + New for a scratch query or a connection,or double-click a connection on the left.',
			toolbar: ['run-btn', 'stop-btn', 'plan-btn', 'diff-btn', 'conn-picker', 'results-meta', 'results-filter', 'toolbar-spacer',
				'schema-btn', 'export-excel-btn', 'export-html-btn', 'export-btn', 'copy-btn'],
			meta: 'No query run yet',
			stopDisabled: true,
		});
	});

	test('the "+ New" menu offers a scratch query first', async () => {
		const { page } = bench;
		await clearToast(page);
		await page.click('#new-tab');
		await page.waitForSelector('.menu');
		const entries = await page.$$eval('.menu > button', buttons => buttons.map(b => b.textContent));
		expect(entries[0]).toBe('New scratch query' + 'Open an editor without connecting');
		await page.click('.menu > button >> nth=0');
		expect(await page.$('.menu')).toBeNull();
		expect((await tabState(page)).labels).toEqual(['Scratch']);
		await page.evaluate(() => (window as any).ostrafelTest.tabs().closeTab((window as any).ostrafelTest.tabs().active.id));
	});

	test('tabs: labels, closing activates the right-hand neighbour, double-click closes, dirty mark', async () => {
		const { page } = bench;
		const ids = await openScratchTabs(page, 3);
		expect(await tabState(page)).toEqual({ labels: ['Scratch', 'Scratch', 'Scratch'], active: ids[2] });
		expect(await page.evaluate(() => getComputedStyle(document.getElementById('workbench-main')!).display)).toBe('flex');
		expect(await page.textContent('#status-left')).toBe('Scratch — no connection');
		expect(await page.textContent('#status-right')).toBe('Pick a connection in the toolbar to run queries');
		expect(await page.isVisible('#conn-picker')).toBe(true);

		await page.click(`#tabs .tab[data-tab-id="${ids[1]}"]`);
		expect((await tabState(page)).active).toBe(ids[1]);
		await page.click(`#tabs .tab[data-tab-id="${ids[1]}"] .tab-close`);
		expect((await tabState(page)).active).toBe(ids[2]);
		await page.click(`#tabs .tab[data-tab-id="${ids[2]}"] .tab-close`);
		expect(await tabState(page)).toEqual({ labels: ['Scratch'], active: ids[0] });

		await page.click('#editor-container .view-lines');
		await page.keyboard.type('x');
		expect((await tabState(page)).labels).toEqual(['• Scratch']);

		// The tab has unsaved changes: closing it asks first.
		await page.dblclick(`#tabs .tab[data-tab-id="${ids[0]}"] .tab-label`);
		await page.click('#confirm-dialog button:text-is("Close")');
		// The dialog answers in a task of its own, after the click.
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 0);
		expect(await tabState(page)).toEqual({ labels: [], active: null });
		expect(await page.evaluate(() => getComputedStyle(document.getElementById('workbench-empty')!).display)).toBe('flex');
		expect(await page.textContent('#status-left')).toBe('Not connected');
	});

	test('F5 and Ctrl+Enter run from the editor, F5 never from the filter box', async () => {
		const { page } = bench;
		await openScratchTabs(page, 1);
		// The picker lists the profiles; let that settle (a list or its failure toast) first.
		await page.waitForFunction(() => (document.getElementById('conn-picker') as HTMLSelectElement).options.length > 0
			|| document.getElementById('toast')!.textContent !== '');
		await clearToast(page);
		await page.click('#results-filter');
		await page.keyboard.press('F5');
		expect(await toastText(page)).toBe('');

		await page.click('#editor-container .view-lines');
		await page.keyboard.press('F5');
		expect(await toastText(page)).toBe('Pick a connection first (toolbar dropdown)');
		await clearToast(page);
		await page.keyboard.press('Control+Enter');
		expect(await toastText(page)).toBe('Pick a connection first (toolbar dropdown)');
		await clearToast(page);
		await page.keyboard.press('Alt+Enter');
		expect(await toastText(page)).toBe('Pick a connection first (toolbar dropdown)');
		await clearToast(page);
		await page.click('#run-btn');
		expect(await toastText(page)).toBe('Pick a connection first (toolbar dropdown)');
	});

	test('Ctrl+, opens Settings from the editor and the page, never from another input', async () => {
		const { page } = bench;
		const settingsOpen = () => page.evaluate(() => document.querySelector('#settings-dialog[open]') !== null);
		const cases: [string, () => Promise<void>, boolean][] = [
			['the editor', () => page.click('#editor-container .view-lines'), true],
			['the page', () => page.click('#status-left'), true],
			['the filter box', () => page.click('#results-filter'), false],
		];
		for (const [where, focus, opens] of cases) {
			await focus();
			await page.keyboard.press('Control+Comma');
			expect([where, await settingsOpen()]).toEqual([where, opens]);
			if (opens) {
				await page.keyboard.press('Escape');
				await page.waitForSelector('#settings-dialog', { state: 'detached' });
			}
		}
	});

	test('SQL languages: calls, keywords, types and the PostgreSQL cast', async () => {
		const { page } = bench;
		const tokens = await page.evaluate(() => {
			const tokenize = (window as any).ostrafelTest.tokenize as (text: string, lang: string) => { offset: number; type: string }[][];
			const words = (text: string, lang: string) => {
				const line = tokenize(text, lang)[0];
				return line.map((t, i) => [text.slice(t.offset, line[i + 1]?.offset ?? text.length), t.type])
					.filter(([word]) => word.trim() !== '');
			};
			return {
				dotted: words('SELECT dbo.fn (1)', 'velno-tsql'),
				left: words('SELECT LEFT(a, 2)', 'velno-tsql'),
				varchar: words('CAST(a AS VARCHAR(10))', 'velno-mysql'),
				cast: words('SELECT a::int', 'velno-pgsql'),
				andIsKeyword: words('a AND b', 'velno-sqlite'),
			};
		});
		expect(tokens.dotted).toContainEqual(['dbo.fn', 'predefined.sql']);
		expect(tokens.left).toContainEqual(['LEFT', 'keyword.sql']);
		expect(tokens.varchar).toContainEqual(['VARCHAR', 'type.sql']);
		expect(tokens.cast).toContainEqual(['::', 'operator.sql']);
		expect(tokens.andIsKeyword).toContainEqual(['AND', 'keyword.sql']);
	});

	test('no console error, no policy violation', () => {
		const { page } = bench;
		expect(page.problems).toEqual([]);
	});
});
