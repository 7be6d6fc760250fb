// Selecting grid cells with the mouse, copying them, the statistics in the
// status bar and the grid's right-click menu, on result sets fed as the
// bridge delivers them.

import type { Page } from 'playwright-core';
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { clearToast, nextFrames, toastText, type PageProblems } from './harness';
import { useWorkbench } from './steps';

type TestPage = Page & PageProblems;

function resultsText(columns: string[], rows: string[]): string {
	return `[{"columns":${JSON.stringify(columns)},"rows":[${rows.join(',')}],"duration_ms":7,"rows_affected":null,"messages":[]}]`;
}

async function show(page: Page, columns: string[], rows: string[]): Promise<void> {
	await page.evaluate(text => (window as any).ostrafelTest.showResults(text), resultsText(columns, rows));
	await nextFrames(page);
}

/** The data cell at a shown row and column (0 = first result column) among the rendered rows. */
function cell(page: Page, row: number, col: number) {
	return page.locator('#results-container tbody tr:not(.grid-spacer)').nth(row).locator('td').nth(col + 1);
}

async function centre(page: Page, row: number, col: number): Promise<{ x: number; y: number }> {
	const box = (await cell(page, row, col).boundingBox())!;
	return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function drag(page: Page, from: [number, number], to: [number, number], modifier?: 'Shift'): Promise<void> {
	const a = await centre(page, ...from);
	const b = await centre(page, ...to);
	await page.mouse.move(a.x, a.y);
	if (modifier) {
		await page.keyboard.down(modifier);
	}
	await page.mouse.down();
	await page.mouse.move(b.x, b.y, { steps: 4 });
	await page.mouse.up();
	if (modifier) {
		await page.keyboard.up(modifier);
	}
}

/** Positions of the highlighted cells as "row,col". */
async function selected(page: Page): Promise<string[]> {
	return page.$$eval('#results-container tbody tr:not(.grid-spacer)', rows => rows.flatMap((tr, r) =>
		Array.from(tr.children).slice(1).flatMap((td, c) => td.classList.contains('cell-selected') ? [`${r},${c}`] : [])));
}

async function copyWithKeys(page: Page): Promise<string> {
	await page.evaluate(() => navigator.clipboard.writeText('(untouched)'));
	await page.keyboard.press('Control+C');
	return page.evaluate(() => navigator.clipboard.readText());
}

async function menuLabels(page: Page): Promise<string[]> {
	return page.$$eval('.context-menu .context-menu-item', items => items.map(i => (i as HTMLButtonElement).disabled ? `(${i.textContent})` : i.textContent ?? ''));
}

const ROWS = ['[0,"a",10,null]', '[1,"b",20,true]', '[2,"c",30,false]', '[3,"d",40,1]', '[4,"e",50,2]', '[5,"f",60,4]', '[6,null,70,"x"]'];

describe('grid selection', () => {
	const bench = useWorkbench('ostrafel-selection-');
	let page: TestPage;
	beforeAll(async () => {
		await bench.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.host.origin });
		page = bench.page;
		await page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab());
	});
	beforeEach(async () => {
		await show(page, ['id', 'name', 'n', 'mixed'], ROWS);
	});

	test('a drag from (5, 2) back to (2, 0) selects rows 2-5, columns 0-2; Ctrl+C copies it as TSV', async () => {
		await drag(page, [5, 2], [2, 0]);
		expect(await selected(page)).toEqual(['2,0', '2,1', '2,2', '3,0', '3,1', '3,2', '4,0', '4,1', '4,2', '5,0', '5,1', '5,2']);
		expect(await page.textContent('#status-right')).toBe('count 12');
		expect(await copyWithKeys(page)).toBe('2\tc\t30\n3\td\t40\n4\te\t50\n5\tf\t60');
	});

	test.each<[string, [number, number], [number, number], string]>([
		['numbers', [3, 3], [5, 3], 'sum 7 · avg 2.3333 · count 3 · min 1 · max 4'],
		['a NULL cell', [0, 3], [1, 3], 'count 2'],
		['one column of numbers', [0, 2], [6, 2], 'sum 280 · avg 40 · count 7 · min 10 · max 70'],
	])('statistics of %s', async (_name, from, to, text) => {
		await drag(page, from, to);
		expect(await page.textContent('#status-right')).toBe(text);
	});

	test('a press on the row number does not select; Shift and a press stretch the selection from where it began', async () => {
		await page.locator('#results-container tbody tr:not(.grid-spacer)').nth(1).locator('td.grid-num').click();
		expect(await selected(page)).toEqual([]);
		await drag(page, [0, 0], [1, 1]);
		await drag(page, [2, 2], [2, 2], 'Shift');
		expect(await selected(page)).toEqual(['0,0', '0,1', '0,2', '1,0', '1,1', '1,2', '2,0', '2,1', '2,2']);
		await page.locator('#results-container tbody tr:not(.grid-spacer)').nth(1).locator('td.grid-num').click();
		expect(await selected(page)).toEqual(['0,0', '0,1', '0,2', '1,0', '1,1', '1,2', '2,0', '2,1', '2,2']);
	});

	test('a press outside the grid clears the selection and the result status comes back', async () => {
		await drag(page, [0, 2], [1, 2]);
		expect(await page.textContent('#status-right')).toBe('sum 30 · avg 15 · count 2 · min 10 · max 20');
		await page.click('#results-meta');
		expect(await selected(page)).toEqual([]);
		expect(await page.textContent('#status-right')).toBe('7 rows · 7 ms');
	});

	test('copy: page text inside the table wins; an input keeps its own copy; otherwise the grid selection', async () => {
		await drag(page, [1, 0], [1, 1]);
		// A text selection inside the results table.
		await page.evaluate(() => {
			const td = document.querySelectorAll('#results-container tbody tr')[3].children[2];
			const range = document.createRange();
			range.selectNodeContents(td);
			getSelection()!.removeAllRanges();
			getSelection()!.addRange(range);
		});
		expect(await copyWithKeys(page)).toBe('d');
		// The filter box's own text, while the grid keeps its selection.
		await page.evaluate(() => getSelection()!.removeAllRanges());
		await page.evaluate(() => {
			const filter = document.getElementById('results-filter') as HTMLInputElement;
			filter.value = 'typed';
			filter.focus();
			filter.select();
		});
		expect(await copyWithKeys(page)).toBe('typed');
		await page.evaluate(() => (document.getElementById('results-filter') as HTMLInputElement).value = '');
		// The editor's selected text, while the grid keeps its selection.
		await page.evaluate(() => {
			const editor = (window as any).ostrafelTest.editor();
			editor.setValue('SELECT 42');
			editor.setSelection({ startLineNumber: 1, startColumn: 8, endLineNumber: 1, endColumn: 10 });
			editor.focus();
		});
		expect(await selected(page)).toEqual(['1,0', '1,1']);
		expect(await copyWithKeys(page)).toBe('42');
		// Nothing selected in the page: the grid's cells.
		await page.evaluate(() => (document.querySelector('#results-container table.grid') as HTMLElement).focus());
		expect(await copyWithKeys(page)).toBe('1\tb');
	});

	test('right-click: outside the selection selects the cell, inside keeps it; the menu copies', async () => {
		await drag(page, [0, 0], [2, 1]);
		await cell(page, 1, 1).click({ button: 'right' });
		expect((await selected(page)).length).toBe(6);
		expect(await menuLabels(page)).toEqual(['Copy selection (TSV)', 'Copy as CSV', 'Copy as INSERTs…', 'Copy as IN-list (id)', 'Copy column headers']);
		await clearToast(page);
		await page.locator('.context-menu-item', { hasText: 'Copy selection (TSV)' }).click();
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Copied to clipboard');
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('0\ta\n1\tb\n2\tc');
		expect(await selected(page)).toEqual(['0,0', '0,1', '1,0', '1,1', '2,0', '2,1']);

		await cell(page, 5, 2).click({ button: 'right' });
		expect(await selected(page)).toEqual(['5,2']);
		expect(await menuLabels(page)).toEqual(['Copy selection (TSV)', 'Copy as CSV', 'Copy as INSERTs…', 'Copy as IN-list (n)', 'Copy column headers']);
		await page.locator('.context-menu-item', { hasText: 'Copy as IN-list' }).click();
		await page.waitForFunction(() => document.querySelector('.context-menu') === null);
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('(10, 20, 30, 40, 50, 60, 70)');

		// One NULL cell: the first entry copies the whole result.
		await cell(page, 0, 3).click({ button: 'right' });
		expect((await menuLabels(page))[0]).toBe('Copy all (TSV)');
		await page.locator('.context-menu-item', { hasText: 'Copy all (TSV)' }).click();
		await page.waitForFunction(() => document.querySelector('.context-menu') === null);
		expect((await page.evaluate(() => navigator.clipboard.readText())).split('\n').slice(0, 2)).toEqual(['id\tname\tn\tmixed', '0\ta\t10\t']);
		expect(page.problems).toEqual([]);
	});

	test.each([1, 2])('the selected colour wins over the row hover and alternate colours (row %i)', async row => {
		await drag(page, [row, 1], [row, 1]);
		const colours = () => page.evaluate(r => {
			const tr = document.querySelectorAll('#results-container tbody tr')[r];
			const probe = document.createElement('div');
			probe.style.background = 'var(--selection)';
			document.body.appendChild(probe);
			const wanted = getComputedStyle(probe).backgroundColor;
			probe.remove();
			return { selected: getComputedStyle(tr.children[2]).backgroundColor === wanted, neighbour: getComputedStyle(tr.children[3]).backgroundColor === wanted };
		}, row);
		// With the pointer over the selected cell, then away from the grid.
		const { x, y } = await centre(page, row, 1);
		await page.mouse.move(x, y);
		expect(await colours()).toEqual({ selected: true, neighbour: false });
		const meta = (await page.locator('#results-meta').boundingBox())!;
		await page.mouse.move(meta.x + 2, meta.y + 2);
		expect(await colours()).toEqual({ selected: true, neighbour: false });
	});

	test('holding the pointer in the bottom band while dragging scrolls and extends the selection', async () => {
		await show(page, ['n'], Array.from({ length: 2000 }, (_, i) => `[${i}]`));
		const box = (await page.locator('#results-container').boundingBox())!;
		const start = await centre(page, 0, 0);
		await page.mouse.move(start.x, start.y);
		await page.mouse.down();
		// A row whose centre lies inside the bottom 48 px of the pane.
		const rows = page.locator('#results-container tbody tr:not(.grid-spacer)');
		const bottom = box.y + (await page.evaluate(() => document.getElementById('results-container')!.clientHeight));
		let target = -1;
		for (let i = 0; i < 100 && target < 0; i++) {
			const r = (await rows.nth(i).boundingBox())!;
			const middle = r.y + r.height / 2;
			if (middle > bottom - 48 && middle < bottom) {
				target = i;
			}
		}
		expect(target).toBeGreaterThan(0);
		const end = await centre(page, target, 0);
		await page.mouse.move(end.x, end.y, { steps: 3 });
		await page.waitForFunction(() => document.getElementById('results-container')!.scrollTop > 1000);
		await page.mouse.up();
		const count = Number((await page.textContent('#status-right'))!.match(/count ([\d,]+)/)![1].replace(/,/g, ''));
		// Past the row under the pointer: the rows scrolled in joined the selection.
		expect(count).toBeGreaterThan(target + 1 + 12);
	});

	test('a filter typed over a selection drops it unreported; the filtered grid selects, copies and opens its menu', async () => {
		// The box is given its text without a press anywhere: a press outside the grid would clear the selection itself.
		const typeFilter = async (text: string) => {
			await page.evaluate(t => {
				const box = document.getElementById('results-filter') as HTMLInputElement;
				box.value = t;
				box.dispatchEvent(new Event('input'));
			}, text);
			await nextFrames(page);
		};
		await drag(page, [1, 0], [3, 1]);
		expect((await selected(page)).length).toBe(6);
		await typeFilter('E');
		// "true", "false" and "e".
		expect((await page.$$eval('#results-container tbody tr:not(.grid-spacer)', rows => rows.map(tr => tr.children[1].textContent)))).toEqual(['1', '2', '4']);
		expect(await selected(page)).toEqual([]);
		expect(await page.textContent('#status-right')).toBe('3 of 7 rows match "E" · 7 ms');

		await drag(page, [1, 0], [2, 1]);
		expect(await page.textContent('#status-right')).toBe('count 4');
		expect(await copyWithKeys(page)).toBe('2\tc\n4\te');
		await cell(page, 0, 2).click({ button: 'right' });
		expect(await selected(page)).toEqual(['0,2']);
		expect(await menuLabels(page)).toEqual(['Copy selection (TSV)', 'Copy as CSV', 'Copy as INSERTs…', 'Copy as IN-list (n)', 'Copy column headers']);
		await page.keyboard.press('Escape');

		await typeFilter('');
		expect(await selected(page)).toEqual([]);
		expect((await page.$$eval('#results-container tbody tr:not(.grid-spacer)', rows => rows.map(tr => tr.children[0].textContent)))).toEqual(['1', '2', '3', '4', '5', '6', '7']);
		expect(await page.textContent('#status-right')).toBe('7 rows · 7 ms');
	});
});
