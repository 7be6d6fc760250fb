// A large query reply on its way: the reply text is handed to the page piece
// by piece, as the bridge reads it, and the results pane is looked at between
// pieces: the first screen of rows, then the first row-limit rows, then the
// whole result, with what the user did meanwhile carried over.

import { beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { nextFrames } from './harness';
import { gridText, useWorkbench } from './steps';

const ROW_LIMIT = 1000;
const LONG_NOTE_ROW = 900;
// The count is redrawn a few times a second, so it may lag behind the rows read.
const ARRIVING = /^⟳ [\d,]+ rows so far…$/;
const LONG_NOTE = 'a note far wider than the first rows, yet within the widest column';

/** The reply to a query of `count` rows (and a SQL error after them, or none). */
function replyText(count: number, error: string | null = null): string {
	const rows: string[] = [];
	for (let i = 1; i <= count; i++) {
		// Near the row limit, a "],[" in a text: the rows after it are read item by item, each begun before it is whole.
		rows.push(`[${i},"name ${i % 7}","${i === LONG_NOTE_ROW ? LONG_NOTE : i === ROW_LIMIT - 5 ? '],[' : 'x'}"]`);
	}
	return `{"ok":true,"value":{"results":[{"columns":["id","name","note"],"rows":[${rows.join(',')}],`
		+ `"duration_ms":7,"rows_affected":null,"messages":[]}],"error":${JSON.stringify(error)}}}`;
}

/** A reply cut into pieces, each (but the last) ending where row `after + 1` begins. */
function piecesOf(reply: string, ...after: number[]): string[] {
	const cuts = after.map(n => reply.indexOf(`[${n + 1},"name`) + 1);
	return [0, ...cuts].map((from, i) => reply.slice(from, cuts[i]));
}

async function push(page: Page, text: string): Promise<void> {
	await page.evaluate(t => (window as any).feed.push(t), text);
	await nextFrames(page);
}

async function pane(page: Page): Promise<{ shown: number; meta: string | null; exportable: boolean; firstIds: string[] }> {
	const grid = await gridText(page);
	return {
		shown: await page.evaluate(() => (window as any).ostrafelTest.shownRowCount()),
		meta: await page.textContent('#results-meta'),
		exportable: await page.evaluate(() => (window as any).ostrafelTest.shownResult() !== null),
		firstIds: grid.rows.slice(0, 3).map(r => r[0]),
	};
}

describe('a large reply while it arrives', () => {
	const bench = useWorkbench('ostrafel-arrival-');
	let page: typeof bench.page;

	beforeAll(async () => {
		page = bench.page;
		await page.evaluate(limit => {
			(window as any).ostrafelTest.setRowLimit(limit);
			(window as any).ostrafelTest.tabs().openScratchTab();
		}, ROW_LIMIT);
	});

	/** Shows a finished one-row result, then starts a reply feed and hands it the first piece. */
	async function startFeed(first: string): Promise<void> {
		await page.evaluate(() => (window as any).ostrafelTest.showResults(
			'[{"columns":["before"],"rows":[[1]],"duration_ms":1,"rows_affected":null,"messages":[]}]'));
		await page.fill('#results-filter', '');
		await page.evaluate(() => { (window as any).feed = (window as any).ostrafelTest.replyFeed(); });
		await push(page, first);
	}

	async function finish(last: string): Promise<void> {
		await page.evaluate(last => {
			(window as any).feed.push(last);
			(window as any).feed.end();
			return (window as any).feed.done;
		}, last);
		await nextFrames(page);
	}

	test('its first screen of rows, then its first row-limit rows, then the whole result; a sort set meanwhile carries over, widths grow to fit', async () => {
		const [head, first, toLimit, more, last] = piecesOf(replyText(3000), 0, 300, 999, 1500);
		await startFeed(head);
		expect((await gridText(page)).header).toEqual(['before']);

		await push(page, first);
		const early = await pane(page);
		// A screenful and its margin, not all the rows read, nor the row limit.
		expect(early.shown).toBeGreaterThan(20);
		expect(early.shown).toBeLessThan(300);
		expect(early).toMatchObject({ meta: expect.stringMatching(ARRIVING), exportable: false, firstIds: ['1', '2', '3'] });
		expect((await gridText(page)).header).toEqual(['id', 'name', 'note']);
		const noteWidth = () => page.$eval('#results-container col:nth-child(4)', col => (col as HTMLElement).getBoundingClientRect().width);
		const earlyNoteWidth = await noteWidth();

		// Descending on id, while the rest is still on its way.
		await page.click('#results-container thead th:nth-child(2)');
		await page.click('#results-container thead th:nth-child(2)');
		await nextFrames(page);
		expect((await pane(page)).firstIds).toEqual([String(early.shown), String(early.shown - 1), String(early.shown - 2)]);

		// The row at the limit only begun ("[1000,"name"): not yet the first row-limit rows.
		await push(page, toLimit + more.slice(0, 10));
		expect((await pane(page)).shown).toBe(early.shown);
		// More rows than the limit: the first row-limit rows, to scroll through while the rest is read.
		await push(page, more.slice(10));
		expect(await pane(page)).toEqual({ shown: ROW_LIMIT, meta: expect.stringMatching(ARRIVING), exportable: false, firstIds: ['1000', '999', '998'] });
		expect(await noteWidth()).toBeGreaterThan(earlyNoteWidth);

		await finish(last);
		const done = await pane(page);
		expect(done).toMatchObject({ shown: ROW_LIMIT, exportable: true, firstIds: ['3000', '2999', '2998'] });
		expect(done.meta).toMatch(/^✓ 3,000 rows/);
		expect(await page.evaluate(() => (window as any).ostrafelTest.shownResult().rows.length)).toBe(3000);
		expect(await page.textContent('#results-container > .results-empty')).toBe('Showing first 1,000 of 3,000 rows — exports include all rows.');
		// Never cut: the long note, in the first rows of the delivered order, fits its column.
		await page.click('#results-container thead th:nth-child(2)');
		await page.fill('#results-filter', 'far wider');
		await nextFrames(page);
		const note = await page.$eval('#results-container tbody tr:not(.grid-spacer) td:nth-child(4)',
			td => ({ text: td.textContent, fits: td.scrollWidth <= td.clientWidth }));
		expect(note).toEqual({ text: LONG_NOTE, fits: true });
		expect(page.problems).toEqual([]);
	});

	test('a filter typed while the rows arrive looks at the whole result once it is there', async () => {
		const [first, last] = piecesOf(replyText(700), 300);
		await startFeed(first);
		await page.fill('#results-filter', 'name 3');
		await nextFrames(page);
		const early = await pane(page);
		expect(early.firstIds).toEqual(['3', '10', '17']);
		expect(early.shown).toBeLessThan(300 / 7);

		await finish(last);
		expect(await page.inputValue('#results-filter')).toBe('name 3');
		const done = await pane(page);
		// Ids 3, 10, … up to 696 hold "name 3".
		expect(done).toMatchObject({ shown: 100, exportable: true, firstIds: ['3', '10', '17'] });
		expect(done.meta).toMatch(/^✓ 100 of 700 rows match "name 3"/);
		expect(page.problems).toEqual([]);
	});

	test.each([
		['a SQL error after the rows: the rows and the error in Messages', 'division by zero', 'division by zero'],
		['the reply breaks off: the error in the pane', null, 'Error: the connection was lost'],
	])('after its first rows, %s', async (_name, sqlError, shownError) => {
		const [first, last] = piecesOf(replyText(700, sqlError), 300);
		await startFeed(first);
		expect((await pane(page)).meta).toMatch(ARRIVING);
		if (sqlError === null) {
			await page.evaluate(() => {
				(window as any).feed.fail('the connection was lost');
				return (window as any).feed.done;
			});
			await nextFrames(page);
		} else {
			await finish(last);
		}
		expect({ shown: (await pane(page)).shown, meta: await page.textContent('#results-meta'), grid: (await gridText(page)).rows })
			.toEqual({ shown: 0, meta: '✗ failed', grid: [] });
		expect(await page.textContent('#results-container')).toContain(shownError);
		expect(page.problems).toEqual([]);
	});
});
