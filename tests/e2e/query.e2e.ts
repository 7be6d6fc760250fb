// The main road against the real back end: bind a profile to a scratch tab
// through the connection picker, run statements, read the grid. SQLite
// always; PostgreSQL when the test environment names a server; SQL Server
// through the TDS stand-in when it is present. A test skips itself while the
// back end answers "not implemented yet" for a command it needs.

import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, nextFrames, toastText } from './harness';
import { bindScratchTab, gridText, prepareProfile, runAndWait, setEditorText, sqliteFile, statusAddress, useWorkbench, withStandIn } from './steps';
import { postgresRequest, sqliteRequest, standInRequest } from './profiles';

async function resultTabs(page: Page): Promise<string[]> {
	return page.$$eval('#result-tabs .result-tab', b => b.map(x => `${x.textContent}${x.classList.contains('active') ? '*' : ''}`));
}

/** A profile of the test environment's PostgreSQL server. */
async function postgresProfile(page: Page): ReturnType<typeof prepareProfile> {
	return prepareProfile(page, postgresRequest('PG'));
}

describe('running queries', () => {
	const bench = useWorkbench('ostrafel-query-');

	test('SQLite: caret statement, selections, two result tabs, a failing second statement', async () => {
		const { page, folder } = bench;
		const profile = await prepareProfile(page, sqliteRequest('Local', sqliteFile(folder, 'main.db')));
		await bindScratchTab(page, profile);

		// Stop is offered on SQLite too (it interrupts the statement): watch it through the runs below.
		await page.evaluate(() => {
			const stop = document.getElementById('stop-btn') as HTMLButtonElement;
			(window as any).stopEverEnabled = false;
			new MutationObserver(() => { (window as any).stopEverEnabled ||= !stop.disabled; }).observe(stop, { attributes: true });
		});

		await setEditorText(page, '');
		await page.keyboard.type('SELECT 40 + 2 AS answer');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['answer'], rows: [['42']] });
		expect(await page.textContent('#results-meta')).toMatch(/^✓ 1 row · [\d,]+ ms$/);
		expect(await page.textContent('#status-right')).toMatch(/^1 row · [\d,]+ ms$/);
		expect(await page.textContent('#status-left')).toBe(statusAddress(profile, false));

		await setEditorText(page, 'SELECT 1 AS a;\n\nSELECT 2 AS b;', { lineNumber: 2, column: 1 });
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['b'], rows: [['2']] });
		await page.keyboard.press('Control+End');
		await runAndWait(page);
		expect((await gridText(page)).header).toEqual(['b']);

		await page.keyboard.press('Control+A');
		await runAndWait(page, () => page.click('#run-btn'));
		expect(await resultTabs(page)).toEqual(['Result 1 (1)*', 'Result 2 (1)']);
		expect(await gridText(page)).toEqual({ header: ['a'], rows: [['1']] });
		expect(await page.textContent('#status-right')).toMatch(/^2 rows · [\d,]+ ms$/);
		// One run, one duration: the meta line of each set and the status bar say the same.
		const msOf = (text: string | null): string | undefined => text?.match(/· ([\d,]+) ms$/)?.[1];
		const runMs = msOf(await page.textContent('#status-right'));
		expect(msOf(await page.textContent('#results-meta'))).toBe(runMs);
		await page.click('.result-tab >> nth=1');
		expect(msOf(await page.textContent('#results-meta'))).toBe(runMs);

		await setEditorText(page, 'SELECT 1;\nSELECT * FROM no_such_table;');
		await page.keyboard.press('Control+A');
		await runAndWait(page, () => page.keyboard.press('F5'));
		// SQLite reports an SQL error as the command's own failure text; the script's
		// first statement ran, and its result stays beside the error, framed once.
		const error = await page.textContent('.messages-view .msg-error');
		expect(error).toMatch(/^Statement 2 of 2 failed \(statement 1 ran before it\): (?!Error: ).*no such table/s);
		expect(await page.textContent('#results-meta')).toBe('✗ failed');
		expect(await page.textContent('#status-left')).toBe('Error on Local');
		expect(await resultTabs(page)).toEqual(['Result 1 (1)', 'Messages*']);

		await page.keyboard.press('Control+A');
		await page.keyboard.press('Delete');
		await clearToast(page);
		await page.keyboard.press('F5');
		expect(await toastText(page)).toBe('Nothing to run');

		expect(await page.evaluate(() => (window as any).stopEverEnabled)).toBe(true);

		// A second tab of the same profile from "+ New": "Local (2)". Closing one keeps the
		// connection open; closing the last one closes it.
		const closes: string[] = [];
		page.on('request', request => {
			const body = request.postData() ?? '';
			if (request.url().endsWith('/invoke') && body.includes('"close_connection"')) {
				closes.push(body);
			}
		});
		await page.click('#new-tab');
		await page.click('.menu > button >> nth=1');
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 2);
		expect(await page.$$eval('#tabs .tab-label', l => l.map(x => x.textContent))).toEqual(['• Local', 'Local (2)']);
		// The first tab holds unsaved text: closing it asks first.
		await page.click('#tabs .tab >> nth=0 >> .tab-close');
		await page.click('#confirm-dialog button:text-is("Close")');
		// The dialog answers in a task of its own, after the click.
		await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 1);
		const lastClosed = page.waitForRequest(r => r.url().endsWith('/invoke') && (r.postData() ?? '').includes('"close_connection"'));
		await page.click('#tabs .tab >> nth=0 >> .tab-close');
		await lastClosed;
		expect(closes.map(body => JSON.parse(body))).toEqual([{ cmd: 'close_connection', args: { id: profile.id } }]);
		expect(page.problems).toEqual([]);
	});

	test('SQLite: a newer run drops the output of the run it replaced', async () => {
		const { page, folder } = bench;
		const profile = await prepareProfile(page, sqliteRequest('Counter', sqliteFile(folder, 'counter.db')));
		await bindScratchTab(page, profile);
		await page.evaluate(() => {
			const seen: string[] = (window as any).headersSeen = [];
			new MutationObserver(() => {
				for (const label of document.querySelectorAll('#results-container thead .col-label')) {
					seen.push(label.textContent ?? '');
				}
			}).observe(document.getElementById('results-container')!, { childList: true, subtree: true });
		});
		const slowSql = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) SELECT count(*) AS slow_marker FROM c';
		const slowAnswered = page.waitForResponse(r => r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('slow_marker'));
		await setEditorText(page, slowSql);
		await page.keyboard.press('Control+Enter');
		await setEditorText(page, 'SELECT 7 AS quick');
		await page.keyboard.press('Control+Enter');
		await slowAnswered;
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled);
		await nextFrames(page);
		expect(await gridText(page)).toEqual({ header: ['quick'], rows: [['7']] });
		expect(await page.evaluate(() => (window as any).headersSeen)).not.toContain('slow_marker');
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: a large result shows its first rows while the rest is read; then sort, filter and export take all rows', async () => {
		const { page } = bench;
		await bindScratchTab(page, await postgresProfile(page));
		await setEditorText(page, 'SELECT 1 AS before');
		await runAndWait(page);
		// What the pane shows the moment rows first appear, seen as the page draws them.
		await page.evaluate(() => {
			const container = document.getElementById('results-container')!;
			const observer = new MutationObserver(() => {
				const rows = container.querySelectorAll('tbody tr:not(.grid-spacer)');
				if (container.querySelector('thead .col-label')?.textContent !== 'id' || rows.length === 0) {
					return;
				}
				observer.disconnect();
				(window as any).firstSeen = {
					running: (document.getElementById('run-btn') as HTMLButtonElement).disabled,
					meta: document.getElementById('results-meta')!.textContent,
					firstRow: Array.from(rows[0].children).slice(1).map(td => td.textContent),
					notice: container.querySelector(':scope > .results-empty')?.textContent ?? null,
				};
			});
			observer.observe(container, { childList: true, subtree: true });
		});
		const total = 300_000;
		await setEditorText(page, `SELECT g AS id, md5(g::text) AS hash, g * 2 AS twice FROM generate_series(1, ${total}) AS g`);
		await page.keyboard.press('Control+Enter');
		await page.waitForFunction(() => (window as any).firstSeen, undefined, { timeout: 60_000 });
		const firstSeen = await page.evaluate(() => (window as any).firstSeen);
		expect(firstSeen).toMatchObject({ running: true, firstRow: ['1', 'c4ca4238a0b923820dcc509a6f75849b', '2'], notice: null });
		expect(firstSeen.meta).toMatch(/^⟳ [\d,]+ rows so far…$/);
		// Nothing to export while the rest arrives: the result is not there yet.
		expect(await page.evaluate(() => (window as any).ostrafelTest.shownResult())).toBeNull();

		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 120_000 });
		await nextFrames(page);
		expect(await page.textContent('#results-meta')).toMatch(/^✓ 300,000 rows · [\d,]+ ms$/);
		expect(await page.textContent('#results-container > .results-empty')).toBe('Showing first 5,000 of 300,000 rows — exports include all rows.');
		expect(await page.evaluate(() => (window as any).ostrafelTest.shownResult()?.rows.length)).toBe(total);

		// Sorting sorts all rows: descending on id starts at the last one.
		await page.click('#results-container thead th:nth-child(2)');
		await page.click('#results-container thead th:nth-child(2)');
		// A sort this big runs in slices between frames.
		await page.waitForFunction(() => !(window as any).ostrafelTest.sortUnfinished(), undefined, { timeout: 60_000 });
		await nextFrames(page);
		expect((await gridText(page)).rows[0]).toEqual([String(total), '1ded704ce9ba546acc563f4c9ef0eb52', String(total * 2)]);
		// The filter looks at the first 5,000 rows of that order.
		await page.fill('#results-filter', '299999');
		await nextFrames(page);
		expect((await gridText(page)).rows.map(r => r[0])).toEqual(['299999']);
		expect(await page.textContent('#results-meta')).toMatch(/^✓ 1 of 5,000 rows match "299999" · [\d,]+ ms$/);
		// Exports take every row.
		// Exports take every row (each CSV line here is over 40 characters).
		expect(await page.evaluate(() => (window as any).ostrafelTest.buildExport('csv'))).toBeGreaterThan(total * 40);
		await page.evaluate(() => (window as any).ostrafelTest.dropExport());
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: Stop cancels a long query and the pane shows the stop, not the previous results', async () => {
		const { page } = bench;
		await bindScratchTab(page, await postgresProfile(page));
		await setEditorText(page, 'SELECT 1 AS first');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['first'], rows: [['1']] });

		await setEditorText(page, 'SELECT pg_sleep(60)');
		await page.keyboard.press('Control+Enter');
		await page.waitForFunction(() => !(document.getElementById('stop-btn') as HTMLButtonElement).disabled);
		await page.click('#stop-btn');
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 20_000 });
		expect({ meta: await page.textContent('#results-meta'), pane: await page.evaluate(() => document.querySelector('#results-container > .results-empty')?.textContent ?? '') })
			.toEqual({ meta: '⊘ cancelled', pane: 'Stopped: query cancelled by user' });
		expect(await page.textContent('#status-left')).toBe('Cancelled on PG');
		expect(await page.textContent('#status-right')).toMatch(/^⊘ cancelled after \d+\.\ds$/);
		// The earlier run's rows are gone from under the stop.
		expect(await page.locator('#results-container table').count()).toBe(0);
		expect(await page.evaluate(() => (document.getElementById('stop-btn') as HTMLButtonElement).disabled)).toBe(true);
		// The history tells a stopped run from a failed one.
		await page.click('#history-btn');
		await page.waitForSelector('#history-dialog[open] #history-list .history-row');
		expect(await page.evaluate(() => {
			const row = document.querySelector('#history-list .history-row')!;
			return { mark: row.querySelector('.history-status')!.className, summary: row.querySelector('.history-summary')!.textContent };
		})).toEqual({ mark: 'history-status cancelled', summary: expect.stringMatching(/^⊘ cancelled · \d+ ms$/) });
		await page.click('#history-close');
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: each tab shows its own last result, and Stop on another connection shows the stop', async () => {
		const { page } = bench;
		const big = await prepareProfile(page, postgresRequest('PG big'));
		const slow = await prepareProfile(page, postgresRequest('PG slow'));
		const holder = await prepareProfile(page, postgresRequest('PG holder'));
		const tabId = () => page.evaluate(() => (window as any).ostrafelTest.tabs().active.id as string);
		const showTab = async (id: string) => {
			await page.click(`#tabs .tab[data-tab-id="${id}"]`);
			await nextFrames(page);
		};

		// A big result in one tab; Stop in a tab of another connection shows that stop, none of the big result's rows.
		await bindScratchTab(page, big);
		const bigTab = await tabId();
		await setEditorText(page, 'SELECT g AS big_id FROM generate_series(1, 200000) AS g');
		await runAndWait(page);
		expect(await page.textContent('#results-meta')).toMatch(/^✓ 200,000 rows · /);
		await bindScratchTab(page, slow);
		const slowTab = await tabId();
		expect(await page.locator('#results-container table').count()).toBe(0);
		await setEditorText(page, 'SELECT pg_sleep(60)');
		await page.keyboard.press('Control+Enter');
		await page.waitForFunction(() => !(document.getElementById('stop-btn') as HTMLButtonElement).disabled);
		await page.click('#stop-btn');
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 20_000 });
		await nextFrames(page);
		expect({ meta: await page.textContent('#results-meta'), pane: await page.textContent('#results-container > .results-empty'), tables: await page.locator('#results-container table').count() })
			.toEqual({ meta: '⊘ cancelled', pane: 'Stopped: query cancelled by user', tables: 0 });

		// A run that ends while another tab is shown is kept for its own tab.
		await invokeInPage(page, 'execute_query', { id: holder.id, sql: 'SELECT pg_advisory_lock(6042)' });
		await showTab(bigTab);
		expect((await gridText(page)).header).toEqual(['big_id']);
		await setEditorText(page, "SELECT 'from the first tab' AS own_result FROM (SELECT pg_advisory_xact_lock(6042)) AS held");
		await page.keyboard.press('Control+Enter');
		await page.waitForFunction(() => (document.getElementById('run-btn') as HTMLButtonElement).disabled);
		await showTab(slowTab);
		expect(await page.evaluate(() => (document.getElementById('run-btn') as HTMLButtonElement).disabled)).toBe(false);
		await setEditorText(page, 'SELECT 40 + 2 AS answer');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['answer'], rows: [['42']] });
		await invokeInPage(page, 'execute_query', { id: holder.id, sql: 'SELECT pg_advisory_unlock(6042)' });
		await showTab(bigTab);
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 20_000 });
		await nextFrames(page);
		expect(await gridText(page)).toEqual({ header: ['own_result'], rows: [['from the first tab']] });
		await showTab(slowTab);
		expect(await gridText(page)).toEqual({ header: ['answer'], rows: [['42']] });
		expect(await page.textContent('#results-meta')).toMatch(/^✓ 1 row · /);
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: a run sent while another runs on its connection waits for it, and Stop ends both', async () => {
		const { page } = bench;
		await bindScratchTab(page, await postgresProfile(page));
		await setEditorText(page, 'SELECT pg_sleep(60) AS held');
		await page.keyboard.press('Control+Enter');
		await page.waitForFunction(() => !(document.getElementById('stop-btn') as HTMLButtonElement).disabled);
		await setEditorText(page, 'SELECT 2 AS behind');
		await page.keyboard.press('Control+Enter');
		expect(await page.textContent('#status-left')).toBe('⟳ Waiting for the previous run on PG…');
		await page.waitForFunction(() => !(document.getElementById('stop-btn') as HTMLButtonElement).disabled);
		await page.click('#stop-btn');
		await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 20_000 });
		expect(await page.evaluate(() => document.querySelector('#results-container > .results-empty')?.textContent ?? ''))
			.toBe('Error: not run: stopped while waiting for the previous run on this connection');
		await runAndWait(page, () => page.click('#run-btn'));
		expect(await gridText(page)).toEqual({ header: ['behind'], rows: [['2']] });
		expect(page.problems).toEqual([]);
	});

	test('SQL Server through the stand-in: an error after two result sets opens Messages', async ctx => {
		// The session is encrypted with the stand-in's certificate: a host of its
		// own trusts the stand-in's test CA.
		await withStandIn(ctx, bench.browser, {}, async ({ port, page }) => {
			const profile = await prepareProfile(page, standInRequest('MSSQL', port));
			await bindScratchTab(page, profile);
			// An ERROR drops the result sets of its own batch: the two before it
			// come from batches of their own.
			await setEditorText(page, "SELECT 1 AS a;\nGO\nSELECT 2 AS b;\nGO\nRAISERROR('third statement failed', 16, 1);");
			await page.keyboard.press('Control+A');
			await runAndWait(page);
			expect(await resultTabs(page)).toEqual(['Result 1 (1)', 'Result 2 (1)', 'Messages*']);
			const errorLine = await page.$eval('.messages-view .msg-error', el => ({ text: el.textContent, color: getComputedStyle(el).color }));
			expect(errorLine.text).toContain('third statement failed');
			expect(errorLine.color).toBe('rgb(255, 107, 104)');
			expect(await page.textContent('#results-meta')).toBe('✗ failed');
			expect(await page.textContent('#status-left')).toBe('Error on MSSQL');
			await page.click('#result-tabs .result-tab >> nth=1');
			expect(await gridText(page)).toEqual({ header: ['b'], rows: [['2']] });
			expect(page.problems).toEqual([]);
		});
	});
});

