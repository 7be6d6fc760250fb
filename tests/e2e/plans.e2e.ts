// "Show plan" against real servers: PostgreSQL's EXPLAIN (FORMAT JSON) never
// runs the statement (an UPDATE changes no row, a second statement is
// refused by the server), and SQL Server's plan through the stand-in. The
// dialog's operator list, bars, warnings and the status texts; a long plan,
// drawn only near the view, with every operator reachable and copied.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, nextFrames, toastText } from './harness';
import { postgresRequest, sqliteRequest, standInRequest } from './profiles';
import { bindScratchTab, prepareProfile, type Profile, setEditorText, useWorkbench, withStandIn } from './steps';

interface DialogView {
	open: boolean;
	statement: string;
	meta: string;
	operators: { name: string; cost: string; top: boolean; width: string; detail: string }[];
	warnings: string[];
	warningsHidden: boolean;
}

async function planDialog(page: Page): Promise<DialogView> {
	return page.evaluate(() => {
		const text = (id: string) => document.getElementById(id)!.textContent ?? '';
		return {
			open: (document.getElementById('plan-dialog') as HTMLDialogElement).open,
			statement: text('plan-statement'),
			meta: text('plan-meta'),
			operators: Array.from(document.querySelectorAll('#plan-operators .plan-op')).map(op => ({
				name: op.querySelector('.plan-op-name')!.textContent ?? '',
				cost: op.querySelector('.plan-op-cost')!.textContent ?? '',
				top: op.classList.contains('plan-op-top'),
				width: (op.querySelector('.plan-bar-fill') as HTMLElement).style.width,
				detail: op.querySelector('.plan-op-detail')!.textContent ?? '',
			})),
			warnings: Array.from(document.querySelectorAll('#plan-warnings .plan-warning')).map(w => w.textContent ?? ''),
			warningsHidden: document.getElementById('plan-warnings')!.hidden,
		};
	});
}

/** Clicks "Show plan" and waits until the fetch has ended (the button enabled again). */
async function showPlanAndWait(page: Page): Promise<void> {
	await clearToast(page);
	await page.click('#plan-btn');
	await page.waitForFunction(() => !(document.getElementById('plan-btn') as HTMLButtonElement).disabled);
}

/** The operator blocks the user sees in the list (any part of them), with their places relative to the list's view. */
/** The plan of `statement` shown from a scratch tab bound to the SQL Server stand-in on `port`; the tab's profile. */
async function showStandInPlan(page: Page, port: number, statement: string): Promise<Profile> {
	const profile = await prepareProfile(page, standInRequest('MSSQL', port));
	await bindScratchTab(page, profile);
	await setEditorText(page, statement);
	await showPlanAndWait(page);
	return profile;
}

async function blocksInView(page: Page): Promise<{ name: string; cost: string; detail: string; top: number; bottom: number }[]> {
	return page.evaluate(() => {
		const list = document.getElementById('plan-operators')!;
		const view = list.getBoundingClientRect();
		return Array.from(list.querySelectorAll('.plan-op')).map(op => ({ op, box: op.getBoundingClientRect() }))
			.filter(({ box }) => box.bottom > view.top && box.top < view.bottom)
			.map(({ op, box }) => ({
				name: op.querySelector('.plan-op-name')!.textContent ?? '',
				cost: op.querySelector('.plan-op-cost')!.textContent ?? '',
				detail: op.querySelector('.plan-op-detail')!.textContent ?? '',
				top: box.top - view.top,
				bottom: box.bottom - view.top,
			}));
	});
}

async function closePlan(page: Page): Promise<void> {
	await page.click('#plan-close');
	expect((await planDialog(page)).open).toBe(false);
}

describe('estimated plans', () => {
	const bench = useWorkbench('ostrafel-plans-');

	test('PostgreSQL: a plan, an UPDATE that changes nothing, a second statement refused', async () => {
		const { page } = bench;
		const profile: Profile = await prepareProfile(page, postgresRequest('PG'));
		const table = `plan_orders_${Date.now()}`;
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: `CREATE TABLE ${table} (id int PRIMARY KEY, qty int)` });
		await invokeInPage(page, 'execute_query', { id: profile.id, sql: `INSERT INTO ${table} SELECT g, 1 FROM generate_series(1, 50) g` });
		const quantities = async () => (await invokeInPage<{ results: { rows: unknown[][] }[] }>(page, 'execute_query',
			{ id: profile.id, sql: `SELECT sum(qty)::int AS s FROM ${table}` })).results[0].rows[0][0];
		try {
			await bindScratchTab(page, profile);
			await setEditorText(page, `SELECT *\n  FROM ${table}\n WHERE qty > 0`);
			await showPlanAndWait(page);
			const plan = await planDialog(page);
			expect(plan).toMatchObject({ open: true, statement: `SELECT * FROM ${table} WHERE qty > 0`, warningsHidden: false });
			expect(plan.meta).toMatch(/^Estimated total cost \d+\.\d{4} · 1 operator · estimated only — the statement was not executed$/);
			expect(plan.operators).toEqual([{ name: '⚠ Seq Scan', cost: '100%', top: true, width: '100%', detail: expect.stringMatching(new RegExp(`^${table} · est\\. [\\d,.]+ rows? · cost \\d+\\.\\d{4}$`)) }]);
			expect(plan.warnings).toEqual([`High-cost sequential scan (100% of estimated cost) on ${table} — check whether an index applies.`]);
			expect(await page.textContent('#status-left')).toBe(`${profile.username}@${profile.host}/${profile.database}`);
			expect(await page.textContent('#status-right')).toBe('plan: 1 operator');
			await closePlan(page);

			// An UPDATE is only planned.
			await setEditorText(page, `UPDATE ${table} SET qty = qty + 100 WHERE id > 0`);
			await showPlanAndWait(page);
			const update = await planDialog(page);
			expect(update.open).toBe(true);
			expect(update.operators.map(o => o.name.replace('⚠ ', ''))).toContain('ModifyTable');
			await closePlan(page);
			expect(await quantities()).toBe(50);

			// A second statement is refused by the server as a whole: nothing runs.
			await setEditorText(page, `SELECT 1; UPDATE ${table} SET qty = 0`);
			await page.keyboard.press('Control+A');
			await showPlanAndWait(page);
			expect(await toastText(page)).toMatch(/^Plan failed: .*cannot insert multiple commands into a prepared statement$/);
			expect(await page.textContent('#status-left')).toBe('Error on PG');
			expect((await planDialog(page)).open).toBe(false);
			expect(await quantities()).toBe(50);
		} finally {
			await invokeInPage(page, 'execute_query', { id: profile.id, sql: `DROP TABLE ${table}` });
		}
		expect(page.problems).toEqual([]);
	});

	test('SQLite has no plans', async () => {
		const { page, folder } = bench;
		writeFileSync(join(folder, 'lite.db'), '');
		const profile = await prepareProfile(page, sqliteRequest('Lite', join(folder, 'lite.db')));
		await bindScratchTab(page, profile);
		await setEditorText(page, 'SELECT 1');
		// Show plan is off on its tab, and says why; a tab of a kind with plans has it again.
		expect(await page.$eval('#plan-btn', b => ({ disabled: (b as HTMLButtonElement).disabled, title: b.title })))
			.toEqual({ disabled: true, title: 'Execution plans are only supported for SQL Server and PostgreSQL' });
		await bindScratchTab(page, await prepareProfile(page, postgresRequest('PG plans')));
		expect(await page.$eval('#plan-btn', b => (b as HTMLButtonElement).disabled)).toBe(false);
		expect(page.problems).toEqual([]);
	});

	test('SQL Server through the stand-in: operators by share, object names, warnings', async ctx => {
		const statement = 'SELECT o.id FROM dbo.Orders o JOIN dbo.Log l ON l.id = o.id';
		await withStandIn(ctx, bench.browser, {
			plans: {
				[statement]: [
					{ NodeId: 2, Parent: 1, PhysicalOp: 'Hash Match', Argument: 'HASH:([o].[id])', EstimateRows: 1200, TotalSubtreeCost: 1.0, Warnings: 'NO JOIN PREDICATE' },
					{ NodeId: 3, Parent: 2, PhysicalOp: 'Clustered Index Scan', Argument: 'OBJECT:([Shop].[dbo].[Orders].[PK_Orders])', EstimateRows: 1000, TotalSubtreeCost: 0.5, Warnings: 'NO JOIN PREDICATE' },
					{ NodeId: 4, Parent: 2, PhysicalOp: 'Table Scan', Argument: 'OBJECT:([Shop].[dbo].[Log])', EstimateRows: 10, TotalSubtreeCost: 0.25 },
				],
			},
		}, async ({ port, page: sqlPage }) => {
			const profile = await showStandInPlan(sqlPage, port, statement);
			const plan = await planDialog(sqlPage);
			expect(plan.meta).toBe('Estimated total cost 1.0000 · 3 operators · estimated only — the statement was not executed');
			expect(plan.operators).toEqual([
				{ name: '⚠ Clustered Index Scan', cost: '50%', top: true, width: '50%', detail: 'dbo.Orders · est. 1,000 rows · cost 0.5000' },
				{ name: 'Hash Match', cost: '25%', top: false, width: '25%', detail: 'est. 1,200 rows · cost 0.2500' },
				{ name: 'Table Scan', cost: '25%', top: false, width: '25%', detail: 'dbo.Log · est. 10 rows · cost 0.2500' },
			]);
			expect(plan.warnings).toEqual([
				'Plan warning: NO JOIN PREDICATE',
				'High-cost scan (50% of estimated cost): Clustered Index Scan on dbo.Orders — check whether a narrower index applies.',
				'High-cost scan (25% of estimated cost): Table Scan on dbo.Log — check whether a narrower index applies.',
			]);
			expect(await sqlPage.textContent('#status-right')).toBe('plan: 3 operators');
			await closePlan(sqlPage);
			// The session is back to ordinary runs.
			const after = await invokeInPage<{ results: { rows: unknown[][] }[] }>(sqlPage, 'execute_query', { id: profile.id, sql: 'SELECT 5 AS n' });
			expect(after.results[0].rows).toEqual([[5]]);
			expect(sqlPage.problems).toEqual([]);
		});
	});

	test('a long plan: the operators in view drawn in order, every one reachable by scrolling and by keys, a selection copied whole', async ctx => {
		// A root over 1,999 seeks, each cheaper than the one before; every seventh on a table whose long
		// name wraps its block onto more lines, so that the blocks differ in height.
		const count = 2000;
		const statement = 'SELECT * FROM dbo.Wide';
		const table = (k: number) => (k % 7 === 0 ? `T${k} ${'Order Details Archive '.repeat(k % 3 + 4).trim()}` : `T${k}`);
		const seeks = Array.from({ length: count - 1 }, (_, i) => i + 2).map(k => ({
			NodeId: k, Parent: 1, PhysicalOp: 'Index Seek', Argument: `OBJECT:([Shop].[dbo].[${table(k)}].[IX_${k}])`, EstimateRows: k % 500 + 1,
			TotalSubtreeCost: (count - k + 1) / 1000, Warnings: k === count ? 'NO STATS:([Shop].[dbo].[T2000])' : undefined,
		}));
		const total = seeks.reduce((sum, s) => sum + s.TotalSubtreeCost, 0);
		// The dialog's order: by share, the seeks first, the root (no cost of its own) last.
		const share = (cost: number) => `${Math.round(cost / total * 100 * 10) / 10}%`;
		const expected = [
			...seeks.map((s, i) => ({
				name: i === 0 ? '⚠ Index Seek' : 'Index Seek', cost: share(s.TotalSubtreeCost),
				detail: `dbo.${table(s.NodeId)} · est. ${s.EstimateRows} ${s.EstimateRows === 1 ? 'row' : 'rows'} · cost ${s.TotalSubtreeCost.toFixed(4)}`,
			})),
			{ name: 'Compute Scalar', cost: '0%', detail: 'est. 1 row · cost 0.0000' },
		];
		await withStandIn(ctx, bench.browser, {
			plans: { [statement]: [{ NodeId: 1, Parent: 0, PhysicalOp: 'Compute Scalar', Argument: '', EstimateRows: 1, TotalSubtreeCost: total }, ...seeks] },
		}, async ({ port, host: sqlHost, page: sqlPage }) => {
			await bench.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(sqlHost.url).origin });
			/** The blocks in view are consecutive operators, in order, each with its own texts, a gap apart and not overlapping. */
			const inViewFrom = async (): Promise<number> => {
				const shown = await blocksInView(sqlPage);
				expect(shown.length).toBeGreaterThan(2);
				const first = expected.findIndex(e => e.detail === shown[0].detail);
				expect(first).toBeGreaterThanOrEqual(0);
				expect(shown.map(({ name, cost, detail }) => ({ name, cost, detail }))).toEqual(expected.slice(first, first + shown.length));
				for (let i = 1; i < shown.length; i++) {
					expect(shown[i].top - shown[i - 1].bottom).toBeCloseTo(6, 0);
				}
				return first;
			};
			const listScroll = () => sqlPage.evaluate(() => {
				const list = document.getElementById('plan-operators')!;
				return { top: list.scrollTop, end: list.scrollHeight - list.clientHeight, view: list.clientHeight };
			});
			/** A key pressed, and the list's scrolling (the browser may animate it) waited for to its end. */
			const pressAndScroll = async (key: string) => {
				await sqlPage.evaluate(() => {
					const list = document.getElementById('plan-operators')!;
					(window as unknown as { scrolled: Promise<void> }).scrolled = new Promise(done => list.addEventListener('scrollend', () => done(), { once: true }));
				});
				await sqlPage.keyboard.press(key);
				await sqlPage.evaluate(() => (window as unknown as { scrolled: Promise<void> }).scrolled);
				await nextFrames(sqlPage);
			};
			await showStandInPlan(sqlPage, port, statement);
			await nextFrames(sqlPage);
			expect((await planDialog(sqlPage)).meta).toBe(`Estimated total cost ${total.toFixed(4)} · 2000 operators · estimated only — the statement was not executed`);
			expect(await inViewFrom()).toBe(0);
			expect((await blocksInView(sqlPage))[0].top).toBe(0);
			// Only the blocks near the view are in the page.
			expect(await sqlPage.evaluate(() => document.querySelectorAll('#plan-operators .plan-op').length)).toBeLessThan(count / 10);

			// Scrolled to the end: the root's block is the last one, whole, at the bottom of the view.
			await sqlPage.evaluate(() => { const list = document.getElementById('plan-operators')!; list.scrollTop = list.scrollHeight; });
			await nextFrames(sqlPage);
			expect(await inViewFrom()).toBeGreaterThan(count - 20);
			const atEnd = await listScroll();
			expect(atEnd.top).toBe(atEnd.end);
			const last = (await blocksInView(sqlPage)).at(-1)!;
			expect(last).toMatchObject({ ...expected[count - 1] });
			expect(last.bottom).toBeCloseTo(atEnd.view, 0);

			// Half way, and back by keys: Home, End and Page Up, with the caret left in a block by a click (that block stays drawn).
			await sqlPage.evaluate(() => { const list = document.getElementById('plan-operators')!; list.scrollTop = list.scrollHeight / 2; });
			await nextFrames(sqlPage);
			const middle = await inViewFrom();
			expect(middle).toBeGreaterThan(count / 4);
			expect(middle).toBeLessThan(count * 3 / 4);
			await sqlPage.click('#plan-operators .plan-op:not(.plan-op-top) .plan-op-detail', { position: { x: 4, y: 4 } });
			// The list is reached by keys from the Close button, as a scrolling box with nothing focusable in it.
			await sqlPage.focus('#plan-close');
			await sqlPage.keyboard.press('Shift+Tab');
			expect(await sqlPage.evaluate(() => document.activeElement?.id)).toBe('plan-operators');
			await pressAndScroll('Home');
			expect((await listScroll()).top).toBe(0);
			expect(await inViewFrom()).toBe(0);
			await pressAndScroll('End');
			expect(await inViewFrom()).toBeGreaterThan(count - 20);
			await pressAndScroll('PageUp');
			await inViewFrom();

			// A selection from the statement to the last warning copies every operator's texts, in order.
			await sqlPage.evaluate(() => {
				const range = document.createRange();
				range.setStart(document.getElementById('plan-statement')!, 0);
				range.setEnd(document.getElementById('plan-warnings')!, document.getElementById('plan-warnings')!.childNodes.length);
				document.getSelection()!.removeAllRanges();
				document.getSelection()!.addRange(range);
			});
			await sqlPage.keyboard.press('Control+C');
			const copied = (await sqlPage.evaluate(() => navigator.clipboard.readText())).split('\n').map(line => line.trim()).filter(Boolean);
			const plan = await planDialog(sqlPage);
			expect(copied).toEqual([plan.statement, plan.meta, ...expected.flatMap(e => [e.name, e.cost, e.detail]), ...plan.warnings]);
			await nextFrames(sqlPage);
			expect(await sqlPage.evaluate(() => document.querySelectorAll('#plan-operators .plan-op').length)).toBeLessThan(count / 10);
			await inViewFrom();
			await closePlan(sqlPage);
			expect(sqlPage.problems).toEqual([]);
		});
	});
});
