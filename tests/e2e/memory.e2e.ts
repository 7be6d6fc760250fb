// What the page lets go of: once a result is no longer shown or kept by the
// results pane, nothing else (the grid's caches, the container's last grid,
// its selection, the background filter index) may keep it alive. Chromium
// runs with a callable collector; each case shows a big SQLite result,
// sorts, filters and selects in it, puts something else in the pane, and
// checks after full collections that the old result is gone.

import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { nextFrames } from './harness';
import { bindScratchTab, prepareProfile, runAndWait, setEditorText, sqliteFile, useWorkbench } from './steps';
import { sqliteRequest } from './profiles';

// More rows than the filter index is built in the background for.
const BIG_SQL = `WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 20000)
SELECT g AS id, 'name ' || (g % 97) AS name, g * 0.5 AS amount FROM s`;

/** Keeps a weak reference to the shown result, so that a later check can tell whether it still lives. */
async function watchShownResult(page: Page): Promise<void> {
	await page.evaluate(() => {
		const result = (window as any).ostrafelTest.shownResult();
		if (!result || result.rows.length !== 20000) {
			throw new Error('the big result is not shown');
		}
		(window as any).watchedResult = new WeakRef(result);
	});
}

/** Whether the watched result outlives a full collection. */
async function watchedResultLives(page: Page): Promise<boolean> {
	return page.evaluate(() => {
		(window as any).gc();
		return (window as any).watchedResult.deref() !== undefined;
	});
}

/**
 * Collects at every frame until the watched result is gone: work the page had queued for the old grid (its
 * background filter index) lets go of it once it has seen that the grid is gone.
 */
async function watchedResultCollected(page: Page): Promise<void> {
	await page.waitForFunction(() => {
		(window as any).gc();
		return (window as any).watchedResult.deref() === undefined;
	}, undefined, { polling: 'raf' });
}

describe('an earlier result is let go', () => {
	const bench = useWorkbench('ostrafel-memory-', ['--js-flags=--expose-gc']);
	let page: Page;

	beforeAll(async () => {
		page = bench.page;
		const profile = await prepareProfile(page, sqliteRequest('Local', sqliteFile(bench.folder, 'main.db')));
		await bindScratchTab(page, profile);
	});

	const cases: { name: string; next: string; shown: (page: Page) => Promise<string | null> }[] = [
		{ name: 'a new result in its place', next: 'SELECT 42 AS answer', shown: p => p.textContent('#results-container tbody td:not(.grid-num)') },
		{ name: 'a failed statement', next: 'SELECT * FROM no_such_table', shown: async p => (await p.textContent('#results-container'))?.match(/no such table/)?.[0] ?? null },
		{ name: 'a statement without a result set', next: 'CREATE TABLE IF NOT EXISTS t (a)', shown: p => p.textContent('#results-container .results-empty') },
	];

	test.each(cases)('$name', async ({ next, shown }) => {
		await setEditorText(page, BIG_SQL);
		await runAndWait(page);
		// What keeps per-result state: a sort, a filter (its index), a selected cell.
		await page.click('#results-container thead th:nth-child(3)');
		await page.fill('#results-filter', 'name 1');
		await nextFrames(page);
		await page.click('#results-container tbody tr:not(.grid-spacer) td:nth-child(2)');
		expect(await page.locator('#results-container .cell-selected').count()).toBe(1);
		await watchShownResult(page);
		expect(await watchedResultLives(page)).toBe(true);

		await setEditorText(page, next);
		await runAndWait(page);
		expect(await shown(page)).toBeTruthy();
		await watchedResultCollected(page);
	});

	test('an empty pane keeps nothing of the grid it showed', async () => {
		await setEditorText(page, BIG_SQL);
		await runAndWait(page);
		await page.click('#results-container tbody tr:not(.grid-spacer) td:nth-child(2)');
		await watchShownResult(page);
		await page.evaluate(() => (window as any).ostrafelTest.showResults('[]'));
		expect(await page.locator('#results-container > *').count()).toBe(0);
		await watchedResultCollected(page);
	});
});
