// The results grid and result tabs, fed with result sets as the bridge
// delivers them (JSON text, read losslessly), without a database.

import { beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { nextFrames } from './harness';
import { useWorkbench } from './steps';

interface ResultSpec {
	columns: string[];
	rows: string[];
	messages?: string[];
}

/** Builds the JSON text of result sets; rows are given as JSON array texts so big integers stay exact. */
function resultsText(sets: ResultSpec[]): string {
	return `[${sets.map(s => `{"columns":${JSON.stringify(s.columns)},"rows":[${s.rows.join(',')}],"duration_ms":7,`
		+ `"rows_affected":null,"messages":${JSON.stringify(s.messages ?? [])}}`).join(',')}]`;
}

async function show(page: Page, sets: ResultSpec[]): Promise<void> {
	await page.evaluate(text => (window as any).ostrafelTest.showResults(text), resultsText(sets));
	await nextFrames(page);
}

/** The rendered body rows (spacers left out) as arrays of cell texts, row number first. */
async function renderedRows(page: Page): Promise<string[][]> {
	return page.$$eval('#results-container table.grid tbody tr:not(.grid-spacer)',
		rows => rows.map(r => Array.from(r.children).map(td => td.textContent ?? '')));
}

/** Clicks the header of table column `nth` (2 is the first data column) and waits until the grid shows the sorted rows. */
async function sortBy(page: Page, nth: number): Promise<void> {
	await page.click(`#results-container thead th:nth-child(${nth}) .col-label`);
	await page.waitForFunction(() => !(window as any).ostrafelTest.sortUnfinished());
}

async function headerLabels(page: Page): Promise<string[]> {
	return page.$$eval('#results-container table.grid thead .col-label', spans => spans.map(s => s.textContent ?? ''));
}

async function scrollGridTo(page: Page, where: 'top' | 'bottom'): Promise<void> {
	await page.evaluate(w => {
		const c = document.getElementById('results-container')!;
		c.scrollTop = w === 'top' ? 0 : c.scrollHeight;
	}, where);
	await nextFrames(page);
}

describe('results grid', () => {
	const bench = useWorkbench('ostrafel-grid-');
	beforeAll(() => bench.page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab()));

	test('cells are text, with the null, number and boolean classes; big integers exact', async () => {
		const { page } = bench;
		await show(page, [{
			columns: ['id', 'name', 'flag', 'doc'],
			rows: ['[9223372036854775807,"<img src=x onerror=alert(1)>",true,{"k":[1,18446744073709551615]}]', '[1,null,false,null]'],
		}]);
		expect(await renderedRows(page)).toEqual([
			['1', '9223372036854775807', '<img src=x onerror=alert(1)>', 'true', '{"k":[1,18446744073709551615]}'],
			['2', '1', 'NULL', 'false', 'NULL'],
		]);
		const classes = await page.$$eval('#results-container tbody tr:first-child td', tds => tds.map(td => td.className));
		expect(classes).toEqual(['grid-num', 'cell-num', '', 'cell-bool', '']);
		expect(await page.$('#results-container img')).toBeNull();
		expect(await page.textContent('#results-meta')).toBe('✓ 2 rows · 7 ms');
		expect(await page.isVisible('#result-tabs')).toBe(false);
	});

	test('sorting cycles asc, desc, delivered order; nulls last; big integers against numbers', async () => {
		const { page } = bench;
		const values = ['9007199254740993', 'null', '9007199254740992', '-5', '12345678901234567890', '2', '10'];
		await show(page, [{ columns: ['n'], rows: values.map((v, i) => `[${v},${i}]`) }]);
		const column = async () => (await renderedRows(page)).map(r => r[1]);
		await sortBy(page, 2);
		expect(await headerLabels(page)).toEqual(['n ▲']);
		expect(await column()).toEqual(['-5', '2', '10', '9007199254740992', '9007199254740993', '12345678901234567890', 'NULL']);
		await sortBy(page, 2);
		expect(await headerLabels(page)).toEqual(['n ▼']);
		expect(await column()).toEqual(['12345678901234567890', '9007199254740993', '9007199254740992', '10', '2', '-5', 'NULL']);
		expect((await renderedRows(page)).map(r => r[0])).toEqual(['1', '2', '3', '4', '5', '6', '7']);
		await sortBy(page, 2);
		expect(await headerLabels(page)).toEqual(['n']);
		expect(await column()).toEqual(['9007199254740993', 'NULL', '9007199254740992', '-5', '12345678901234567890', '2', '10']);
	});

	test('decimal numeral texts sort by exact value and align as numbers; zip codes stay text', async () => {
		const { page } = bench;
		const prices = ['"1.29"', '"10.39"', 'null', '"1003.31"', '"1006.51"', '"101.34"', '"-2.50"'];
		const zips = ['"90210"', '"007"', '"10001"', '"02134"', '"60601"', '"00501"', '"73301"'];
		await show(page, [{ columns: ['price', 'zip'], rows: prices.map((p, i) => `[${p},${zips[i]}]`) }]);
		const column = async (c: number) => (await renderedRows(page)).map(r => r[c]);
		await sortBy(page, 2);
		expect(await column(1)).toEqual(['-2.50', '1.29', '10.39', '101.34', '1003.31', '1006.51', 'NULL']);
		const classes = await page.$$eval('#results-container tbody tr:not(.grid-spacer)',
			rows => rows.map(r => [r.children[1].className, r.children[2].className]));
		expect(classes.map(c => c[0])).toEqual(['cell-num', 'cell-num', 'cell-num', 'cell-num', 'cell-num', 'cell-num', 'cell-null']);
		expect(classes.map(c => c[1])).toEqual(['', '', '', '', '', '', '']);
		const align = await page.$eval('#results-container tbody tr:first-child td:nth-child(2)', td => getComputedStyle(td).textAlign);
		expect(align).toBe('right');
		await sortBy(page, 3);
		expect(await column(2)).toEqual(['00501', '007', '02134', '10001', '60601', '73301', '90210']);
	});

	test('row limit: sorts all rows, then cuts; both notices; the filter counts the rows shown', async () => {
		const { page } = bench;
		await page.evaluate(() => (window as any).ostrafelTest.setRowLimit(5000));
		const rows = Array.from({ length: 12_000 }, (_, i) => `[${i % 7 === 0 ? 'null' : i},"r${i}"]`);
		await show(page, [{ columns: ['n', 'label'], rows }]);
		const notice = () => page.textContent('#results-container > .results-empty');
		expect(await notice()).toBe('Showing first 5,000 of 12,000 rows — exports include all rows.');
		expect((await renderedRows(page)).length).toBeLessThan(200);

		await sortBy(page, 2);
		await sortBy(page, 2);
		const top = await renderedRows(page);
		// 11998 and 11991 are null (multiples of 7): past the cut, since nulls sort last.
		expect(top.slice(0, 3).map(r => r[1])).toEqual(['11999', '11997', '11996']);
		await scrollGridTo(page, 'bottom');
		const bottom = await renderedRows(page);
		expect(bottom[bottom.length - 1][0]).toBe('5000');

		await page.fill('#results-filter', 'r1199');
		await nextFrames(page);
		expect(await notice()).toBe('Filter applies to the first 5,000 of 12,000 rows — exports include all rows.');
		expect(await page.textContent('#results-meta')).toBe('✓ 8 of 5,000 rows match "r1199" · 7 ms');
		expect((await renderedRows(page)).map(r => r[2])).toEqual(['r11999', 'r11997', 'r11996', 'r11995', 'r11994', 'r11993', 'r11992', 'r11990']);
		await page.fill('#results-filter', '');
		await nextFrames(page);
		expect(await page.textContent('#results-meta')).toBe('✓ 12,000 rows · 7 ms');
	});

	test('a newer click wins over a sort still running: the grid draws only the newest order', async () => {
		const { page } = bench;
		const rows = Array.from({ length: 3000 }, (_, i) => `[${(i * 7919) % 3000},"t${(i * 104729) % 3000}"]`);
		await show(page, [{ columns: ['n', 't'], rows }]);
		const steps = await page.evaluateHandle(() => (window as any).ostrafelTest.sortSteps());
		const step = () => steps.evaluate((s: any) => s.step());
		const unfinished = () => page.evaluate(() => (window as any).ostrafelTest.sortUnfinished());
		const column = async (c: number) => (await renderedRows(page)).map(r => r[c]);
		const delivered = await column(1);
		try {
			// "n" ascending starts; while it runs the table stays as it was.
			await page.click('#results-container thead th:nth-child(2) .col-label');
			expect(await unfinished()).toBe(true);
			expect(await step()).toBe(true);
			expect(await headerLabels(page)).toEqual(['n', 't']);
			expect(await column(1)).toEqual(delivered);
			// A second click on "n" (descending), then one on "t" (ascending): the last one wins.
			await page.click('#results-container thead th:nth-child(2) .col-label');
			await step();
			await page.click('#results-container thead th:nth-child(3) .col-label');
			while (await unfinished()) {
				expect(await headerLabels(page)).toEqual(['n', 't']);
				expect(await step()).toBe(true);
			}
			await nextFrames(page);
			expect(await headerLabels(page)).toEqual(['n', 't ▲']);
			const texts = await column(2);
			expect(texts.slice(0, 4)).toEqual(['t0', 't1', 't10', 't100']);
			// The sorts that lost wait for no slice, and draw nothing later.
			expect(await step()).toBe(false);
			await nextFrames(page);
			expect(await headerLabels(page)).toEqual(['n', 't ▲']);
			expect(await column(2)).toEqual(texts);
		} finally {
			await steps.evaluate((s: any) => s.end());
		}
		// An order sorted before is drawn at once; a click that turns the sort off stops the running one.
		await sortBy(page, 2);
		const again = await page.evaluateHandle(() => (window as any).ostrafelTest.sortSteps());
		try {
			await page.click('#results-container thead th:nth-child(3) .col-label');
			expect([await unfinished(), await headerLabels(page)]).toEqual([false, ['n', 't ▲']]);
			await page.click('#results-container thead th:nth-child(3) .col-label');
			expect([await unfinished(), await headerLabels(page)]).toEqual([true, ['n', 't ▲']]);
			await page.click('#results-container thead th:nth-child(3) .col-label');
			expect([await unfinished(), await headerLabels(page)]).toEqual([false, ['n', 't']]);
			expect(await column(1)).toEqual(delivered);
			while (await again.evaluate((s: any) => s.step())) {
				// The stopped sort takes no slice.
			}
			await nextFrames(page);
			expect(await headerLabels(page)).toEqual(['n', 't']);
		} finally {
			await again.evaluate((s: any) => s.end());
		}
	});

	test('a click while a sorted order\'s shown rows are fitted, or before they are drawn, wins; the grid has the widths of the order it draws', async () => {
		const { page } = bench;
		// More rows than the limit, so that an order decides which rows are shown and their widths: the
		// first 5,000 rows by "n" ascending (the order that loses) hold long texts, those of the orders that win short ones.
		// (The rows of long texts come first, by "n" descending: "n" is in no order as delivered, so its sort has rows to fit.)
		await page.evaluate(() => (window as any).ostrafelTest.setRowLimit(5000));
		const rows = Array.from({ length: 12_000 }, (_, j) => {
			const i = j < 6000 ? 5999 - j : j;
			return JSON.stringify(i < 6000 ? [i, `${'long '.repeat(12)}${i}`, 3] : [i, `s${i % 10}`, i % 3]);
		});
		const widthOf = (nth: number) => page.$eval(`#results-container table.grid col:nth-child(${nth})`, col => (col as HTMLElement).style.width);
		const column = async (c: number) => (await renderedRows(page)).map(r => r[c]);
		// [when the second click comes, the header clicked (the same one again: descending), the header it leaves, the first rows' "n"]
		const cases: [string, number, string[], string[]][] = [
			['fitting', 2, ['n ▼', 't', 'k'], ['11999', '11998', '11997']],
			['fitting', 4, ['n', 't', 'k ▲'], ['6000', '6003', '6006']],
			['drawing', 2, ['n ▼', 't', 'k'], ['11999', '11998', '11997']],
			['drawing', 4, ['n', 't', 'k ▲'], ['6000', '6003', '6006']],
		];
		for (const [phase, nth, header, first] of cases) {
			// The widths of the winning order, sorted without a click between.
			await show(page, [{ columns: ['n', 't', 'k'], rows }]);
			const delivered = await widthOf(3);
			for (let click = 0; click < (nth === 2 ? 2 : 1); click++) {
				await sortBy(page, nth);
			}
			const expected = await widthOf(3);
			expect(parseFloat(expected)).toBeLessThan(parseFloat(delivered));

			await show(page, [{ columns: ['n', 't', 'k'], rows }]);
			const steps = await page.evaluateHandle(() => (window as any).ostrafelTest.sortSteps());
			const step = () => steps.evaluate((s: any) => s.step());
			const unfinished = () => page.evaluate(() => (window as any).ostrafelTest.sortUnfinished());
			const phaseNow = () => page.evaluate(() => (window as any).ostrafelTest.sortPhase());
			try {
				await page.click('#results-container thead th:nth-child(2) .col-label');
				while (await phaseNow() !== phase) {
					expect(await step()).toBe(true);
				}
				await page.click(`#results-container thead th:nth-child(${nth}) .col-label`);
				while (await unfinished()) {
					expect(await headerLabels(page)).toEqual(['n', 't', 'k']);
					expect(await step()).toBe(true);
				}
				await nextFrames(page);
				expect(await headerLabels(page)).toEqual(header);
				expect((await column(1)).slice(0, 3)).toEqual(first);
				expect(await widthOf(3)).toBe(expected);
				// The sort that lost takes no slice.
				expect(await step()).toBe(false);
			} finally {
				await steps.evaluate((s: any) => s.end());
			}
		}
	});

	test('sort and widths belong to each result set; a new run loses them', async () => {
		const { page } = bench;
		await show(page, [
			{ columns: ['a'], rows: ['[3]', '[1]', '[2]'] },
			{ columns: ['b'], rows: ['["y"]', '["x"]'], messages: ['2 rows'] },
		]);
		const tabs = () => page.$$eval('#result-tabs .result-tab', b => b.map(x => `${x.textContent}${x.classList.contains('active') ? '*' : ''}`));
		expect(await tabs()).toEqual(['Result 1 (3)*', 'Result 2 (2)', 'Messages']);
		expect(await page.textContent('#results-meta')).toBe('✓ Result 1/2 · 3 rows · 7 ms');

		await sortBy(page, 2);
		const grip = await page.$('#results-container thead th:nth-child(2) .col-grip');
		const box = (await grip!.boundingBox())!;
		await page.mouse.move(box.x + 4, box.y + 4);
		await page.mouse.down();
		await page.mouse.move(box.x - 400, box.y + 4, { steps: 4 });
		await page.mouse.up();
		const width = () => page.$eval('#results-container col:nth-child(2)', col => (col as HTMLElement).style.width);
		expect(await width()).toBe('16px');

		await page.click('#result-tabs .result-tab >> nth=1');
		expect(await headerLabels(page)).toEqual(['b']);
		await page.click('#result-tabs .result-tab >> nth=2');
		expect(await page.$$eval('.messages-view > div', d => d.map(x => x.textContent))).toEqual(['2 rows']);
		expect(await page.textContent('#results-meta')).toBe('✓ Messages');
		await page.click('#result-tabs .result-tab >> nth=0');
		expect(await headerLabels(page)).toEqual(['a ▲']);
		expect(await width()).toBe('16px');

		await show(page, [{ columns: ['a'], rows: ['[3]', '[1]', '[2]'] }]);
		expect(await headerLabels(page)).toEqual(['a']);
		expect(await width()).not.toBe('16px');
	});

	test('a sort redrawn in the same table gives the header, widths and rows a fresh draw of that order gives', async () => {
		const { page } = bench;
		// A header wider than its column's texts (the sort mark widens it), a text column, a number column.
		await show(page, [
			{ columns: ['a_rather_long_header', 'name', 'n'], rows: ['[3,"ccc",1]', '[1,"a",2]', '[2,"bbbbbbbbbbbbbbbbbbbb",3]', '[null,"dd",4]'] },
			{ columns: ['other'], rows: ['[1]'] },
		]);
		const drawn = () => page.evaluate(() => ({
			labels: Array.from(document.querySelectorAll('#results-container thead .col-label'), s => s.textContent),
			cols: Array.from(document.querySelectorAll('#results-container col'), c => (c as HTMLElement).style.width),
			table: (document.querySelector('#results-container table.grid') as HTMLElement).style.width,
			headers: Array.from(document.querySelectorAll('#results-container thead th'), th => Math.round(th.getBoundingClientRect().width)),
		}));
		const freshDraw = async () => {
			await page.click('#result-tabs .result-tab >> nth=1');
			await page.click('#result-tabs .result-tab >> nth=0');
			await nextFrames(page);
			return { ...(await drawn()), rows: await renderedRows(page) };
		};
		for (const nth of [2, 2, 3, 4, 2]) {
			await sortBy(page, nth);
			await nextFrames(page);
			const inPlace = { ...(await drawn()), rows: await renderedRows(page) };
			expect(inPlace, `after a click on ${nth}`).toEqual(await freshDraw());
		}
		expect(await headerLabels(page)).toEqual(['a_rather_long_header ▲', 'name', 'n']);

		// A sort of a scrolled grid starts at the top.
		await show(page, [{ columns: ['k'], rows: Array.from({ length: 3000 }, (_, i) => `[${(i * 7) % 3000}]`) }]);
		await scrollGridTo(page, 'bottom');
		await sortBy(page, 2);
		await nextFrames(page);
		expect(await page.evaluate(() => document.getElementById('results-container')!.scrollTop)).toBe(0);
		expect((await renderedRows(page)).slice(0, 2)).toEqual([['1', '0'], ['2', '1']]);
	});

	test('auto-fit stops at 600 px; empty and column-less results', async () => {
		const { page } = bench;
		await show(page, [{ columns: ['long'], rows: [`["${'x'.repeat(2000)}"]`] }]);
		await page.dblclick('#results-container thead th:nth-child(2) .col-grip');
		expect(await page.$eval('#results-container col:nth-child(2)', col => (col as HTMLElement).style.width)).toBe('600px');

		await show(page, [{ columns: ['a', 'b'], rows: [] }]);
		expect(await headerLabels(page)).toEqual(['a', 'b']);
		expect(await renderedRows(page)).toEqual([]);
		await show(page, [{ columns: [], rows: [] }]);
		expect(await page.textContent('#results-container .results-empty')).toBe('Query ran successfully — no result set returned.');
	});

	test('the row-number column fits the largest row number, also after scrolling to the end', async () => {
		const { page } = bench;
		await show(page, [{ columns: ['id'], rows: Array.from({ length: 5000 }, (_, i) => `[${i + 1}]`) }]);
		await scrollGridTo(page, 'bottom');
		const rows = await renderedRows(page);
		expect(rows[rows.length - 1][0]).toBe('5000');
		const last = await page.$$eval('#results-container tbody tr:not(.grid-spacer) td.grid-num', cells => {
			const td = cells[cells.length - 1];
			return { text: td.textContent, scroll: td.scrollWidth, client: td.clientWidth };
		});
		expect(last.text).toBe('5000');
		expect(last.scroll).toBeLessThanOrEqual(last.client);
	});

	test('data columns fit the widest shown text, also far down the result and after sorting', async () => {
		const { page } = bench;
		const rows = Array.from({ length: 5000 }, (_, i) => {
			const name = i === 4990 ? 'the longest name of them all, far down' : i === 4995 ? '漢字の名前漢字の名前漢字の名前'
				: i === 3 ? 'tabs\tkept\tas\ttyped\tso\twider' : `n${i}`;
			return JSON.stringify([i + 1, name]);
		});
		await show(page, [{ columns: ['id', 'name'], rows }]);
		const cut = () => page.$$eval('#results-container tbody tr:not(.grid-spacer) td:not(.grid-num)',
			cells => cells.filter(td => td.scrollWidth > td.clientWidth).map(td => td.textContent));
		// A text with tabs takes the columns they reach.
		expect((await renderedRows(page))[3][2]).toBe('tabs\tkept\tas\ttyped\tso\twider');
		expect(await cut()).toEqual([]);
		await scrollGridTo(page, 'bottom');
		const shown = await renderedRows(page);
		expect(shown.map(r => r[2])).toContain('the longest name of them all, far down');
		expect(shown.map(r => r[2])).toContain('漢字の名前漢字の名前漢字の名前');
		expect(await cut()).toEqual([]);
		// Sorting keeps the widths of the rows shown: the longest id is still there.
		await sortBy(page, 2);
		await sortBy(page, 2);
		await scrollGridTo(page, 'top');
		expect((await renderedRows(page))[0][1]).toBe('5000');
		expect(await cut()).toEqual([]);
	});

	test('the window follows the scroll and keeps the scroll height', async () => {
		const { page } = bench;
		await show(page, [{ columns: ['n'], rows: Array.from({ length: 3000 }, (_, i) => `[${i}]`) }]);
		const first = await renderedRows(page);
		expect(first[0][0]).toBe('1');
		const scrollHeight = await page.$eval('#results-container', c => c.scrollHeight);
		const rowHeight = await page.$eval('#results-container tbody tr:not(.grid-spacer)', r => r.getBoundingClientRect().height);
		expect(scrollHeight).toBeGreaterThan(rowHeight * 2900);
		await page.evaluate(h => { document.getElementById('results-container')!.scrollTop = h * 1500; }, rowHeight);
		await nextFrames(page);
		const middle = (await renderedRows(page)).map(r => Number(r[0]));
		expect(middle[0]).toBeLessThanOrEqual(1501);
		expect(middle[middle.length - 1]).toBeGreaterThan(1510);
		expect(middle.length).toBeLessThan(200);

		// Small steps keep the rows that stay in view; the window stays contiguous and the height right.
		for (const rows of [3, 3, -5, 40, -80, 1]) {
			await page.evaluate(([h, n]) => { document.getElementById('results-container')!.scrollTop += h * n; }, [rowHeight, rows]);
			await nextFrames(page);
			const numbers = (await renderedRows(page)).map(r => Number(r[0]));
			expect(numbers).toEqual(numbers.map((_, i) => numbers[0] + i));
			const layout = await page.evaluate(() => {
				const spacers = Array.from(document.querySelectorAll('#results-container tr.grid-spacer td')) as HTMLElement[];
				return { spacerHeight: spacers.reduce((sum, td) => sum + parseFloat(td.style.height), 0), spacers: spacers.length };
			});
			expect(layout.spacers).toBe(2);
			expect(Math.abs(layout.spacerHeight + numbers.length * rowHeight - 3000 * rowHeight)).toBeLessThan(3);
		}
		expect(page.problems).toEqual([]);
	});

	test('a grid drawn while its pane is hidden builds a window of rows, and fills the pane once it is shown', async () => {
		const { page } = bench;
		const hide = (hidden: boolean) => page.evaluate(h => { document.getElementById('results-container')!.style.display = h ? 'none' : ''; }, hidden);
		// A pane hidden while scrolled down is shown again at that offset, with no scroll event.
		await show(page, [{ columns: ['n'], rows: Array.from({ length: 3000 }, (_, i) => `[${i}]`) }]);
		await scrollGridTo(page, 'bottom');
		await hide(true);
		try {
			await show(page, [{ columns: ['n'], rows: Array.from({ length: 3000 }, (_, i) => `[${i}]`) }]);
			const hidden = (await renderedRows(page)).map(r => Number(r[0]));
			expect(hidden[0]).toBe(1);
			expect(hidden.length).toBeLessThan(200);
		} finally {
			await hide(false);
		}
		// The resize observer reports the height after a layout, and the window follows in the frame after.
		await page.waitForFunction(() => {
			const c = document.getElementById('results-container')!;
			const rows = c.querySelectorAll('tbody tr:not(.grid-spacer)');
			const box = c.getBoundingClientRect();
			return rows[0].getBoundingClientRect().top <= box.top + 40 && rows[rows.length - 1].getBoundingClientRect().bottom >= box.bottom;
		});
		const numbers = (await renderedRows(page)).map(r => Number(r[0]));
		expect(numbers).toEqual(numbers.map((_, i) => numbers[0] + i));
		await scrollGridTo(page, 'bottom');
		const bottom = await renderedRows(page);
		expect(bottom[bottom.length - 1][0]).toBe('3000');
		expect(page.problems).toEqual([]);
	});

	test('a taller pane gets rows to fill it without a scroll, and the filter keeps its count in the meta line', async () => {
		const { page } = bench;
		await show(page, [{ columns: ['n', 's'], rows: Array.from({ length: 3000 }, (_, i) => `[${i},"${i % 10 === 7 ? 'Seven' : 'x'}"]`) }]);
		const pane = () => page.evaluate(() => {
			const c = document.getElementById('results-container')!;
			const rows = Array.from(c.querySelectorAll('tbody tr:not(.grid-spacer)')) as HTMLElement[];
			const last = rows[rows.length - 1].getBoundingClientRect().bottom;
			return { covered: last >= c.getBoundingClientRect().bottom, rows: rows.length };
		});
		const before = await pane();
		expect(before.covered).toBe(true);
		// The window grows so tall that the pane outgrows the rendered rows, while nothing scrolls.
		const viewport = page.viewportSize()!;
		await page.setViewportSize({ width: viewport.width, height: 4000 });
		await nextFrames(page);
		await nextFrames(page);
		const after = await pane();
		await page.setViewportSize(viewport);
		await nextFrames(page);
		expect(after.covered).toBe(true);
		expect(after.rows).toBeGreaterThan(before.rows);

		await page.fill('#results-filter', 'seven');
		await nextFrames(page);
		expect(await page.textContent('#results-meta')).toBe('✓ 300 of 3,000 rows match "seven" · 7 ms');
		expect((await renderedRows(page)).slice(0, 2).map(r => r[1])).toEqual(['7', '17']);
		await page.fill('#results-filter', '');
		await nextFrames(page);
		expect(page.problems).toEqual([]);
	});

	test('a filter typed on a scrolled grid starts at the top; the row-number column fits the rows shown', async () => {
		const { page } = bench;
		await page.evaluate(() => (window as any).ostrafelTest.setRowLimit(100000));
		await show(page, [{ columns: ['n', 's'], rows: Array.from({ length: 20_000 }, (_, i) => `[${i},${i === 12_345 ? '"only"' : i % 3 === 0 ? 'null' : `"s${i}"`}]`) }]);
		const grid = () => page.evaluate(() => {
			const c = document.getElementById('results-container')!;
			return { scrollTop: c.scrollTop, numberWidth: (c.querySelector('col') as HTMLElement).style.width };
		});
		const before = await grid();
		await scrollGridTo(page, 'bottom');
		await page.fill('#results-filter', 'ONLY');
		await nextFrames(page);
		expect(await renderedRows(page)).toEqual([['1', '12345', 'only']]);
		const filtered = await grid();
		expect(filtered.scrollTop).toBe(0);
		expect(parseFloat(filtered.numberWidth)).toBeLessThan(parseFloat(before.numberWidth));

		await page.fill('#results-filter', 'nul');
		await nextFrames(page);
		const nulls = await renderedRows(page);
		expect(nulls.slice(0, 3)).toEqual([['1', '0', 'NULL'], ['2', '3', 'NULL'], ['3', '6', 'NULL']]);
		expect(await page.textContent('#results-meta')).toBe('✓ 6,666 of 20,000 rows match "nul" · 7 ms');

		await page.fill('#results-filter', '');
		await nextFrames(page);
		expect(await grid()).toEqual(before);
		expect((await renderedRows(page)).slice(0, 2)).toEqual([['1', '0', 'NULL'], ['2', '1', 's1']]);
		await page.evaluate(() => (window as any).ostrafelTest.setRowLimit(5000));
	});

	test('rows refilled by scrolling show their own cells and cell kinds', async () => {
		const { page } = bench;
		// Null and text cells alternate with a period that does not divide the window,
		// so a row element refilled with another row's values must change kind.
		await show(page, [{ columns: ['n', 's', 'b'], rows: Array.from({ length: 5000 }, (_, i) => `[${i},${i % 3 === 0 ? 'null' : `"s${i}"`},${i % 2 === 0}]`) }]);
		const rowHeight = await page.$eval('#results-container tbody tr:not(.grid-spacer)', r => r.getBoundingClientRect().height);
		for (const rows of [2, 7, 45, 2000, -1, -30, 1200, -3100, 4999]) {
			await page.evaluate(([h, n]) => { document.getElementById('results-container')!.scrollTop += h * n; }, [rowHeight, rows]);
			await nextFrames(page);
			const shown = await page.$$eval('#results-container table.grid tbody tr:not(.grid-spacer)', trs => trs.map(tr => ({
				even: tr.classList.contains('row-even'),
				cells: Array.from(tr.children).map(td => ({ text: td.textContent ?? '', kind: td.className })),
			})));
			expect(shown.length).toBeGreaterThan(10);
			for (const row of shown) {
				const i = Number(row.cells[0].text) - 1;
				expect(row.even).toBe(i % 2 === 1);
				expect(row.cells.slice(1)).toEqual([
					{ text: String(i), kind: 'cell-num' },
					i % 3 === 0 ? { text: 'NULL', kind: 'cell-null' } : { text: `s${i}`, kind: '' },
					{ text: String(i % 2 === 0), kind: 'cell-bool' },
				]);
			}
		}
		expect(page.problems).toEqual([]);
	});
});
