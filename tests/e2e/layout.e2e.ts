// Settings, theme, layout and context menus in the real page: values that
// survive a reload, the sidebar and results pane sizes, toolbar compaction in
// a narrow window, and the editor's and the connection list's menus.

import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { reloadWorkbench } from './harness';
import { useWorkbench } from './steps';

function rootVar(page: Page, name: string): Promise<string> {
	return page.evaluate(n => document.documentElement.style.getPropertyValue(n), name);
}

describe('settings, layout and menus', () => {
	const bench = useWorkbench('ostrafel-layout-');

	test('Settings dialog: saved values are clamped, applied at once and survive a reload', async () => {
		const { page } = bench;
		expect(await rootVar(page, '--bg')).toBe('#1e1f22');
		await page.click('#settings-btn');
		await page.waitForSelector('#settings-dialog[open]');
		expect(await page.evaluate(() => document.activeElement?.id)).toBe('settings-theme');
		await page.selectOption('#settings-shade', 'darkest');
		await page.fill('#settings-font-size', '0');
		await page.fill('#settings-row-limit', '');
		await page.uncheck('#settings-confirm-delete');
		await page.click('#settings-save');
		await page.waitForSelector('#settings-dialog', { state: 'detached' });
		expect(await rootVar(page, '--bg')).toBe('#121316');
		const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('ostrafel.settings.v1')!));
		expect(await stored()).toEqual({ themeId: 'darcula', fontSize: 10, rowLimit: 5000, keybindingHints: true, confirmDelete: false, surfaceShade: 'darkest' });
		await reloadWorkbench(page);
		expect(await rootVar(page, '--bg')).toBe('#121316');
		await page.click('#settings-btn');
		expect(await page.inputValue('#settings-font-size')).toBe('10');
		expect(await page.isChecked('#settings-confirm-delete')).toBe(false);
		await page.keyboard.press('Escape');
		await page.waitForSelector('#settings-dialog', { state: 'detached' });
	});

	test.each([['300000'], ['50'], ['1234.5']])('Settings dialog: a row limit of %s is refused with a word, and nothing is stored', async typed => {
		const { page } = bench;
		const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('ostrafel.settings.v1') ?? '{}').rowLimit);
		const before = await stored();
		await page.click('#settings-btn');
		await page.fill('#settings-row-limit', typed);
		await page.click('#settings-save');
		expect(await page.textContent('#settings-row-limit-error')).toBe(`The row limit is a whole number from 100 to 100,000; ${typed} is not.`);
		expect(await page.evaluate(() => (document.getElementById('settings-dialog') as HTMLDialogElement).open)).toBe(true);
		expect(await page.evaluate(() => document.activeElement?.id)).toBe('settings-row-limit');
		expect(await stored()).toBe(before);
		// A limit in range is taken.
		await page.fill('#settings-row-limit', '100000');
		await page.click('#settings-save');
		await page.waitForSelector('#settings-dialog', { state: 'detached' });
		expect(await stored()).toBe(100_000);
	});

	test('an unknown stored theme is shown and kept', async () => {
		const { page } = bench;
		await page.evaluate(() => localStorage.setItem('ostrafel.settings.v1', JSON.stringify({ themeId: 'midnight' })));
		await reloadWorkbench(page);
		await page.click('#settings-btn');
		const options = await page.$$eval('#settings-theme option', o => o.map(el => [(el as HTMLOptionElement).value, el.textContent]));
		expect(options).toEqual([['', 'Unknown (midnight)'], ['darcula', 'Darcula']]);
		await page.click('#settings-save');
		expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ostrafel.settings.v1')!).themeId)).toBe('midnight');
		expect(await rootVar(page, '--bg')).toBe('#1e1f22');
		await page.evaluate(() => localStorage.removeItem('ostrafel.settings.v1'));
	});

	test('sidebar: a drag resizes and persists, a click collapses, a double-click resets', async () => {
		const { page } = bench;
		const width = () => page.$eval('#sidebar', el => Math.round(el.getBoundingClientRect().width));
		const box = (await page.locator('#sidebar-resizer').boundingBox())!;
		const x = box.x + box.width / 2;
		const y = box.y + 200;
		await page.mouse.move(x, y);
		await page.mouse.down();
		await page.mouse.move(x + 60, y, { steps: 4 });
		await page.mouse.up();
		expect(await width()).toBe(310);
		await reloadWorkbench(page);
		expect(await width()).toBe(310);
		expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ostrafel.sidebar.v1')!))).toEqual({ collapsed: false, width: 310 });

		// A press that moves 3 px toggles once the delay has passed.
		const box2 = (await page.locator('#sidebar-resizer').boundingBox())!;
		await page.mouse.move(box2.x + box2.width / 2, y);
		await page.mouse.down();
		await page.mouse.move(box2.x + box2.width / 2 + 3, y);
		await page.mouse.up();
		await page.waitForSelector('#sidebar.collapsed');
		expect(await width()).toBe(28);
		expect(await page.getAttribute('#sidebar-resizer', 'title')).toBe('Show the connections sidebar');
		await page.keyboard.press('Control+b');
		await page.waitForSelector('#sidebar:not(.collapsed)');
		expect(await width()).toBe(310);

		await page.dblclick('#sidebar-resizer');
		expect(await width()).toBe(250);
		// A click's toggle waits 220 ms for a second click; the double-click cancelled it. That it never comes
		// has no event to wait on: this waits past its time.
		await page.evaluate(() => new Promise(done => setTimeout(done, 400)));
		expect(await page.$$eval('#sidebar.collapsed', e => e.length)).toBe(0);
	});

	test('results pane height persists and a double-click returns to the shared split', async () => {
		const { page } = bench;
		await page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab());
		await page.waitForFunction(() => document.getElementById('workbench-main')!.style.display === 'flex');
		const height = () => page.$eval('#results-pane', el => Math.round(el.getBoundingClientRect().height));
		const before = await height();
		const box = (await page.locator('#results-pane-resizer').boundingBox())!;
		await page.mouse.move(box.x + 100, box.y + box.height / 2);
		await page.mouse.down();
		await page.mouse.move(box.x + 100, box.y + box.height / 2 - 50, { steps: 3 });
		await page.mouse.up();
		expect(await height()).toBe(before + 50);
		await reloadWorkbench(page);
		await page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab());
		await page.waitForFunction(() => document.getElementById('workbench-main')!.style.display === 'flex');
		expect(await height()).toBe(before + 50);
		await page.dblclick('#results-pane-resizer');
		expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ostrafel.resultsPane.v1')!))).toEqual({ height: null });
		expect(await page.$eval('#results-pane', el => (el as HTMLElement).style.height)).toBe('');
	});

	test('toolbars compact in a narrow window and come back when it widens', async () => {
		const { page } = bench;
		const labels = () => page.evaluate(() => ({
			plan: document.getElementById('plan-btn')!.textContent,
			excel: document.getElementById('export-excel-btn')!.textContent,
			level4: document.querySelector('.results-toolbar')!.classList.contains('compact-4'),
			settings: document.getElementById('settings-btn')!.textContent,
		}));
		// A scratch tab without a connection is open: its connection picker takes room first.
		expect(await labels()).toEqual({ plan: 'Show plan', excel: '📊', level4: false, settings: '⚙ Settings' });
		for (let i = 0; i < 6; i++) {
			await page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab());
		}
		await page.setViewportSize({ width: 760, height: 700 });
		await page.waitForFunction(() => document.getElementById('plan-btn')!.textContent === '🗺️');
		await page.waitForFunction(() => document.getElementById('settings-btn')!.textContent === '⚙');
		expect(await labels()).toEqual({ plan: '🗺️', excel: '📊', level4: true, settings: '⚙' });
		await page.setViewportSize({ width: 1360, height: 860 });
		await page.waitForFunction(() => document.getElementById('plan-btn')!.textContent === 'Show plan');

		// A scratch tab's connection picker takes its room first: every button stays inside the
		// toolbar and the filter box keeps its width; without the picker the full labels come back.
		const fit = () => page.evaluate(() => {
			const toolbar = document.querySelector('.results-toolbar')!.getBoundingClientRect();
			const picker = document.getElementById('conn-picker')!;
			return {
				picker: picker.style.display !== 'none',
				inside: Array.from(document.querySelectorAll('.results-toolbar > button'))
					.every(b => b.getBoundingClientRect().right <= toolbar.right + 0.5),
				filterWidth: Math.round(document.getElementById('results-filter')!.getBoundingClientRect().width),
				excel: document.getElementById('export-excel-btn')!.textContent,
			};
		});
		expect(await fit()).toEqual({ picker: true, inside: true, filterWidth: 120, excel: '📊' });
		await page.setViewportSize({ width: 1800, height: 860 });
		await page.waitForFunction(() => document.getElementById('export-excel-btn')!.textContent === 'Export Excel');
		expect(await fit()).toEqual({ picker: true, inside: true, filterWidth: 170, excel: 'Export Excel' });
		await page.setViewportSize({ width: 1360, height: 860 });
		await page.waitForFunction(() => document.getElementById('export-excel-btn')!.textContent === '📊');
	});

	test('context menus: the editor\'s entries, disabled ones keep it open, Escape closes', async () => {
		const { page } = bench;
		const editor = page.locator('#editor-container .view-lines');
		await editor.click({ button: 'right' });
		await page.waitForSelector('.context-menu');
		const entries = await page.$$eval('.context-menu > *', items => items.map(el =>
			el.classList.contains('context-menu-separator') ? '—' : `${el.textContent}${(el as HTMLButtonElement).disabled ? ' (off)' : ''}`));
		expect(entries).toEqual(['Run selection/statement', 'Go to definition', '—', 'Cut (off)', 'Copy (off)', 'Paste', '—', 'Select all']);
		await page.click('.context-menu-item:text("Cut")', { force: true });
		expect(await page.$$eval('.context-menu', m => m.length)).toBe(1);
		await page.keyboard.press('Escape');
		expect(await page.$$eval('.context-menu', m => m.length)).toBe(0);

		// Opened in the bottom-right corner it stays inside the window.
		await page.evaluate(() => {
			const target = document.querySelector('#editor-container .view-lines')!;
			target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2 }));
		});
		await page.waitForSelector('.context-menu');
		const inside = await page.evaluate(() => {
			const r = document.querySelector('.context-menu')!.getBoundingClientRect();
			return r.right <= innerWidth && r.bottom <= innerHeight && r.left >= 0 && r.top >= 0;
		});
		expect(inside).toBe(true);
		await page.mouse.click(5, 5);
		expect(await page.$$eval('.context-menu', m => m.length)).toBe(0);
	});

	test('no console error', () => {
		const { page } = bench;
		expect(page.problems).toEqual([]);
	});
});
