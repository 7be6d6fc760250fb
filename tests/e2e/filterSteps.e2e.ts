// A big result's filter drawn in steps: what a keystroke finds among the first
// rows is drawn at once, the rest step by step after it. The page's steps are
// paced by the test (a chunk of rows a step, the next when the test says), so
// what is seen between them is the same on every machine.

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { nextFrames } from './harness';
import { gridText, useWorkbench } from './steps';

const ROWS = 20_000;
// The index's chunks of rows, and so the rows a step finds matches among.
const CHUNK_ROWS = 2048;

function rowOf(i: number): [number, string, string] {
	return [i, `name ${i % 97}`, `t${(i * 7919) % ROWS}`];
}

const ALL = Array.from({ length: ROWS }, (_, i) => rowOf(i));

/** The ids of the rows in delivered order whose cell texts contain `needle`, ignoring case. */
function matchingIds(needle: string, rows = ALL): number[] {
	const lower = needle.toLowerCase();
	return rows.filter(row => row.some(v => String(v).toLowerCase().includes(lower))).map(row => row[0]);
}

const localeCount = (n: number) => n.toLocaleString('en-US');

async function shownCount(page: Page): Promise<number> {
	return page.evaluate(() => (window as any).ostrafelTest.shownRowCount());
}

async function unfinished(page: Page): Promise<boolean> {
	return page.evaluate(() => (window as any).ostrafelTest.filterUnfinished());
}

/** Lets the waiting filter take its next step; answers whether one was waiting. */
async function step(page: Page): Promise<boolean> {
	const stepped = await page.evaluate(() => (window as any).filterSteps.step());
	await nextFrames(page);
	return stepped;
}

/** Takes steps until no filter waits; answers the rows shown after each, and the count the meta line gave. */
async function stepToEnd(page: Page): Promise<number[]> {
	const counts: number[] = [];
	while (await step(page)) {
		const shown = await shownCount(page);
		const meta = await page.textContent('#results-meta');
		// A count is marked final (✓) only once no rows are left to look at.
		const mark = await unfinished(page) ? '⟳' : '✓';
		expect(meta?.startsWith(`${mark} ${localeCount(shown)} of `) || meta?.endsWith(' rows · 3 ms'), `${shown}: ${meta}`).toBe(true);
		counts.push(shown);
	}
	return counts;
}

async function firstIds(page: Page, count: number): Promise<number[]> {
	return (await gridText(page)).rows.slice(0, count).map(r => Number(r[0]));
}

/** The id in the last rendered row once the grid is scrolled to its end. */
async function lastIdAtBottom(page: Page): Promise<number> {
	await page.evaluate(() => {
		const container = document.getElementById('results-container')!;
		container.scrollTop = container.scrollHeight;
	});
	await nextFrames(page);
	await nextFrames(page);
	const rows = (await gridText(page)).rows;
	return Number(rows[rows.length - 1][0]);
}

describe('a big result\'s filter drawn in steps', () => {
	const bench = useWorkbench('ostrafel-filter-steps-');
	let page: Page;

	beforeAll(async () => {
		page = bench.page;
		await page.evaluate(rows => {
			(window as any).ostrafelTest.setRowLimit(rows);
			(window as any).ostrafelTest.tabs().openScratchTab();
		}, ROWS);
	});
	afterAll(async () => {
		await page.evaluate(() => (window as any).filterSteps?.end());
	});
	beforeEach(async () => {
		await page.evaluate(() => (window as any).filterSteps?.end());
		await page.fill('#results-filter', '');
		await page.evaluate(text => {
			(window as any).ostrafelTest.showResults(text);
			(window as any).filterSteps = (window as any).ostrafelTest.filterSteps();
		}, `[{"columns":["id","name","code"],"rows":${JSON.stringify(ALL)},"duration_ms":3,"rows_affected":null,"messages":[]}]`);
		await nextFrames(page);
	});

	test.each<[string, string]>([
		['a text no number holds', 'name 5'],
		['digits, found in numbers and texts alike', '77'],
	])('%s: the first rows\' matches at once, the rest added in order, the count right at the end', async (_name, needle) => {
		const expected = matchingIds(needle);
		const chunks = Math.ceil(ROWS / CHUNK_ROWS);
		await page.fill('#results-filter', needle);
		await nextFrames(page);
		const firstStep = matchingIds(needle, ALL.slice(0, CHUNK_ROWS)).length;
		expect(await shownCount(page)).toBe(firstStep);
		expect(await unfinished(page)).toBe(true);
		// Held half-way, the count is the rows found so far and says so: no ✓.
		expect(await page.textContent('#results-meta'))
			.toBe(`⟳ ${localeCount(firstStep)} of ${localeCount(ROWS)} rows match "${needle}" · 3 ms (still filtering…)`);
		expect(await firstIds(page, 5)).toEqual(expected.slice(0, 5));

		const counts = await stepToEnd(page);
		expect(counts).toEqual(Array.from({ length: chunks - 1 }, (_, c) => matchingIds(needle, ALL.slice(0, (c + 2) * CHUNK_ROWS)).length));
		expect(await unfinished(page)).toBe(false);
		expect(await page.textContent('#results-meta')).toBe(`✓ ${localeCount(expected.length)} of ${localeCount(ROWS)} rows match "${needle}" · 3 ms`);
		// The space below the drawn rows grew with them: the grid scrolls to the last match.
		expect(await lastIdAtBottom(page)).toBe(expected[expected.length - 1]);
	});

	test('another keystroke while the rest comes: only its own rows, all of them', async () => {
		await page.fill('#results-filter', 'name 5');
		await step(page);
		await page.fill('#results-filter', 'name 51');
		await nextFrames(page);
		await stepToEnd(page);
		const expected = matchingIds('name 51');
		expect(await shownCount(page)).toBe(expected.length);
		expect(await firstIds(page, 5)).toEqual(expected.slice(0, 5));
		expect(await page.textContent('#results-meta')).toBe(`✓ ${localeCount(expected.length)} of ${localeCount(ROWS)} rows match "name 51" · 3 ms`);
		expect(await lastIdAtBottom(page)).toBe(expected[expected.length - 1]);
	});

	test('emptied while the rest comes: every row back, nothing added after', async () => {
		await page.fill('#results-filter', 'name 5');
		await page.fill('#results-filter', '');
		await nextFrames(page);
		await stepToEnd(page);
		expect(await shownCount(page)).toBe(ROWS);
		expect(await unfinished(page)).toBe(false);
		expect(await page.textContent('#results-meta')).toBe(`✓ ${localeCount(ROWS)} rows · 3 ms`);
	});

	test('a sort while the rest comes: the filter goes on over the sorted rows', async () => {
		await page.fill('#results-filter', 'name 5');
		await step(page);
		// Twice: descending by id.
		const idHeader = page.locator('#results-container thead th').nth(1);
		await idHeader.click();
		await step(page);
		await idHeader.click();
		await nextFrames(page);
		await stepToEnd(page);
		const expected = matchingIds('name 5').reverse();
		expect(await shownCount(page)).toBe(expected.length);
		expect(await firstIds(page, 5)).toEqual(expected.slice(0, 5));
		expect(await page.textContent('#results-meta')).toBe(`✓ ${localeCount(expected.length)} of ${localeCount(ROWS)} rows match "name 5" · 3 ms`);
		expect(await lastIdAtBottom(page)).toBe(expected[expected.length - 1]);
	});

	test('cells selected while the rest comes are the same rows once all are found', async () => {
		await bench.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bench.host.origin });
		await page.fill('#results-filter', '77');
		await nextFrames(page);
		const cell = (row: number) => page.locator('#results-container tbody tr:not(.grid-spacer)').nth(row).locator('td').nth(1);
		const from = (await cell(0).boundingBox())!;
		const to = (await cell(2).boundingBox())!;
		await page.mouse.move(from.x + 5, from.y + 5);
		await page.mouse.down();
		await page.mouse.move(to.x + 5, to.y + 5, { steps: 4 });
		await page.mouse.up();
		await stepToEnd(page);
		await page.evaluate(() => navigator.clipboard.writeText('(untouched)'));
		await page.keyboard.press('Control+C');
		expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(matchingIds('77').slice(0, 3).join('\n'));
	});
});
