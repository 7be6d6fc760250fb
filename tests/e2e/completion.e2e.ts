// Completion, routines, semantic marks and snippets in the real editor,
// against real schemas: PostgreSQL and MariaDB from the test environment, a
// SQLite file, and SQL Server through the TDS stand-in. Suggestions are read
// from the editor's own suggestion list.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, toastText, type PageProblems } from './harness';
import { mariaDbRequest, postgresRequest, sqliteRequest, standInRequest } from './profiles';
import { bindScratchTab, gridText, prepareProfile, type Profile, runAndWait, setEditorText, useWorkbench, withStandIn } from './steps';
import { routineListSql } from '../../web/src/common/routineList';

type TestPage = Page & PageProblems;

interface Suggestion {
	label: string;
	detail: string;
}

/** Asks for suggestions at the caret and reads the labels once the list has settled, rows or "No suggestions." alike. */
async function suggestLabels(page: Page): Promise<string[]> {
	await page.keyboard.press('Control+Space');
	await page.waitForFunction(() => {
		const widget = document.querySelector('.suggest-widget.visible');
		const message = widget?.querySelector('.message');
		const shown = message && getComputedStyle(message).display !== 'none' ? message.textContent : '';
		return widget && (shown === 'No suggestions.' || (!shown && widget.querySelector('.monaco-list-row')));
	});
	return page.$$eval('.suggest-widget.visible .monaco-list-row .label-name', l => l.map(x => x.textContent ?? ''));
}

/** Opens the suggestion list at the caret and reads its visible rows in order. */
async function suggest(page: Page): Promise<Suggestion[]> {
	await page.keyboard.press('Control+Space');
	await page.waitForSelector('.suggest-widget.visible .monaco-list-row');
	// The list settles once the providers have answered ("Loading…" is gone).
	await page.waitForFunction(() => {
		const message = document.querySelector('.suggest-widget.visible .message');
		return !message || getComputedStyle(message).display === 'none';
	});
	return page.$$eval('.suggest-widget.visible .monaco-list-row', rows => rows
		.map(row => ({
			index: Number(row.getAttribute('data-index')),
			label: row.querySelector('.label-name')?.textContent ?? '',
			detail: row.querySelector('.details-label')?.textContent ?? '',
		}))
		.sort((a, b) => a.index - b.index)
		.map(({ label, detail }) => ({ label, detail })));
}

async function closeSuggest(page: Page): Promise<void> {
	await page.keyboard.press('Escape');
	await page.waitForSelector('.suggest-widget.visible', { state: 'detached' }).catch(() => undefined);
	await page.waitForFunction(() => !document.querySelector('.suggest-widget.visible'));
}

async function editorText(page: Page): Promise<string> {
	return page.evaluate(() => (window as any).ostrafelTest.editor().getValue());
}

/** Puts the text in the editor with the caret at its end. */
async function typeAtEnd(page: Page, text: string): Promise<void> {
	await setEditorText(page, text);
	await page.evaluate(() => {
		const editor = (window as any).ostrafelTest.editor();
		const model = editor.getModel();
		editor.setPosition(model.getPositionAt(model.getValueLength()));
		editor.focus();
	});
}

/** Runs statements one by one on a connection through the page's bridge. */
async function runSetup(page: Page, id: string, statements: string[]): Promise<void> {
	for (const sql of statements) {
		await invokeInPage(page, 'execute_query', { id, sql });
	}
}

async function refreshSchema(page: Page, tables: number): Promise<void> {
	await clearToast(page);
	await page.click('#schema-btn');
	await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
	expect(await toastText(page)).toBe(`Schema refreshed — ${tables} tables`);
}

/** The texts the editor shows with a decoration class, in document order. */
async function marked(page: Page, className: string): Promise<string[]> {
	return page.$$eval(`#editor-container .view-lines .${className}`, spans => spans.map(s => s.textContent ?? ''));
}

async function routineQueries(page: TestPage): Promise<string[]> {
	return page.evaluate(() => (window as any).routineQueries ?? []);
}

/** Records every routine-list query the page sends. */
function watchRoutineQueries(page: TestPage): void {
	page.on('request', request => {
		const body = request.postData() ?? '';
		if (request.url().endsWith('/invoke') && body.includes('routine_schema')) {
			void page.evaluate(sql => {
				const w = window as any;
				(w.routineQueries ??= []).push(sql);
			}, JSON.parse(body).args.sql as string);
		}
	});
}

describe('completion against real schemas', () => {
	const bench = useWorkbench('ostrafel-completion-');
	beforeAll(() => watchRoutineQueries(bench.page));

	test('PostgreSQL: tables after FROM, "Orders" quoted and run, members of an alias, routines', async () => {
		const { page } = bench;
		const profile = await prepareProfile(page, postgresRequest('PG'));
		// The count of tables below is the database's own: what other files (or an
		// earlier run of this one) left in any schema is cleared first.
		await runSetup(page, profile.id, [
			`DO $$ DECLARE s text; BEGIN
				FOR s IN SELECT nspname FROM pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> 'information_schema' LOOP
					EXECUTE format('DROP SCHEMA %I CASCADE', s);
				END LOOP;
			END $$`,
			'CREATE SCHEMA public',
			'DROP SCHEMA IF EXISTS shop CASCADE',
			'DROP TABLE IF EXISTS public."Orders"',
			'CREATE SCHEMA shop',
			'CREATE TABLE shop.customers (id int PRIMARY KEY, name text NOT NULL, city text)',
			'CREATE TABLE public."Orders" (id int, customer_id int, total numeric)',
			'INSERT INTO public."Orders" VALUES (1, 7, 12.5), (2, 7, 3)',
			'CREATE FUNCTION shop.order_count(c int) RETURNS bigint LANGUAGE sql AS \'SELECT count(*) FROM public."Orders" WHERE customer_id = c\'',
			'CREATE PROCEDURE shop.reset_totals() LANGUAGE sql AS \'UPDATE public."Orders" SET total = 0\'',
		]);
		await bindScratchTab(page, profile);
		await refreshSchema(page, 2);

		await typeAtEnd(page, 'SELECT id, total FROM Ord');
		expect((await suggest(page))[0]).toEqual({ label: 'Orders', detail: 'public · table (3 cols)' });
		await page.keyboard.press('Enter');
		expect(await editorText(page)).toBe('SELECT id, total FROM "Orders"');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['id', 'total'], rows: [['1', '12.5'], ['2', '3']] });

		// Inside an open double-quoted name the accepted item replaces the typed quote too.
		await typeAtEnd(page, 'SELECT id FROM "Or');
		expect((await suggest(page))[0].label).toBe('Orders');
		await page.keyboard.press('Enter');
		expect(await editorText(page)).toBe('SELECT id FROM "Orders"');

		await typeAtEnd(page, 'SELECT c. FROM shop.customers c');
		await page.evaluate(() => (window as any).ostrafelTest.editor().setPosition({ lineNumber: 1, column: 10 }));
		expect((await suggest(page)).map(s => s.label)).toEqual(['city', 'id', 'name']);
		await page.keyboard.type('na');
		await page.keyboard.press('Tab');
		expect(await editorText(page)).toBe('SELECT c.name FROM shop.customers c');

		await typeAtEnd(page, 'SELECT * FROM shop.');
		expect(await suggest(page)).toEqual([
			{ label: 'customers', detail: 'shop · table (3 cols)' },
			{ label: 'order_count', detail: 'shop · function' },
			{ label: 'reset_totals', detail: 'shop · procedure' },
		]);
		await closeSuggest(page);

		// Only the catalog's standard functions for PostgreSQL.
		await typeAtEnd(page, 'SELECT STRING_');
		const offered = await page.evaluate(() => {
			const editor = (window as any).ostrafelTest.editor();
			return editor.getModel().getLanguageId();
		});
		expect(offered).toBe('velno-pgsql');
		expect(await suggestLabels(page)).not.toContain('STRING_AGG');
		await closeSuggest(page);
		// Byte for byte, once when the tab was bound and once more on the schema refresh.
		expect(await routineQueries(page)).toEqual([routineListSql.postgres, routineListSql.postgres]);
		expect(page.problems).toEqual([]);
	});

	test('PostgreSQL: a comment is left as typed; names are inserted as they resolve: schema outside the default, quoted aliases', async () => {
		const { page } = bench;
		const profile = await prepareProfile(page, postgresRequest('PG names'));
		await runSetup(page, profile.id, [
			'DROP SCHEMA IF EXISTS "Sales Dept" CASCADE',
			'DROP TABLE IF EXISTS public."Order Items"',
			'CREATE SCHEMA "Sales Dept"',
			'CREATE TABLE "Sales Dept"."Big-Table" (amount numeric)',
			'INSERT INTO "Sales Dept"."Big-Table" VALUES (5)',
			'CREATE TABLE public."Order Items" (sku text)',
		]);
		await bindScratchTab(page, profile);
		await clearToast(page);
		await page.click('#schema-btn');
		await page.waitForFunction(() => document.getElementById('toast')!.textContent!.startsWith('Schema refreshed'));

		// Enter at the end of a comment line is a line break, never a suggestion.
		await typeAtEnd(page, '');
		await page.keyboard.type('-- the Open');
		expect(await suggestLabels(page)).toEqual([]);
		await closeSuggest(page);
		await page.keyboard.press('Enter');
		await page.keyboard.type('SELECT 1;');
		expect(await editorText(page)).toBe('-- the Open\nSELECT 1;');
		// Nor while the list is open there: empty, or offering a word of the text
		// (as it can open by itself before a new line is known to be a comment).
		const commentLineEnds: [string, string, string[]][] = [
			['-- the Open', '', []],
			['SELECT 1 AS moreover;\n-- the mo', '', ['moreover']],
			['SELECT 1 AS moreover;\n/* the mo', '', ['moreover']],
			['SELECT 1 AS moreover;\n/* the mo', '\n*/', ['moreover']],
		];
		for (const [before, after, offered] of commentLineEnds) {
			await setEditorText(page, before + after);
			await page.evaluate(length => {
				const editor = (window as any).ostrafelTest.editor();
				editor.setPosition(editor.getModel().getPositionAt(length));
			}, before.length);
			expect(await suggestLabels(page), before).toEqual(offered);
			await page.keyboard.press('Enter');
			expect(await editorText(page), before).toBe(`${before}\n${after}`);
			expect(await page.$('.suggest-widget.visible'), before).toBeNull();
		}

		await typeAtEnd(page, 'SELECT amount FROM Big');
		expect((await suggest(page))[0]).toEqual({ label: 'Big-Table', detail: 'Sales Dept · table (1 cols)' });
		await page.keyboard.press('Enter');
		expect(await editorText(page)).toBe('SELECT amount FROM "Sales Dept"."Big-Table"');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['amount'], rows: [['5']] });

		await typeAtEnd(page, 'SELECT b. FROM "Sales Dept"."Big-Table" b');
		await page.evaluate(() => (window as any).ostrafelTest.editor().setPosition({ lineNumber: 1, column: 10 }));
		expect((await suggest(page)).map(s => s.label)).toEqual(['amount']);
		await closeSuggest(page);
		await typeAtEnd(page, 'SELECT o. FROM "Order Items" o');
		await page.evaluate(() => (window as any).ostrafelTest.editor().setPosition({ lineNumber: 1, column: 10 }));
		expect((await suggest(page)).map(s => s.label)).toEqual(['sku']);
		await closeSuggest(page);
		await runSetup(page, profile.id, ['DROP SCHEMA "Sales Dept" CASCADE', 'DROP TABLE public."Order Items"']);
		expect(page.problems).toEqual([]);
	});

	test('MariaDB: the GROUP BY list from the SELECT list, after an alias and a dot, standard functions only', async () => {
		const { page } = bench;
		const profile = await prepareProfile(page, mariaDbRequest('My'));
		// The count of tables below is the database's own: what other files left is cleared first.
		await runSetup(page, profile.id, [
			"SET @drop = (SELECT CONCAT('DROP TABLE IF EXISTS ', COALESCE(GROUP_CONCAT(CONCAT('`', table_name, '`')), 'stock_items'))"
				+ " FROM information_schema.tables WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE')",
			'PREPARE drop_all FROM @drop',
			'EXECUTE drop_all',
			'DEALLOCATE PREPARE drop_all',
			'DROP TABLE IF EXISTS stock_items',
			'DROP PROCEDURE IF EXISTS restock',
			'CREATE TABLE stock_items (sku varchar(10), shelf int, price decimal(10,2), `price#usd` int)',
			"INSERT INTO stock_items VALUES ('a', 1, 2.00, 20), ('b', 1, 3.00, 30), ('a', 1, 4.00, 40)",
			'CREATE PROCEDURE restock() SELECT 1',
		]);
		await bindScratchTab(page, profile);
		await refreshSchema(page, 1);

		await typeAtEnd(page, 'SELECT sku, shelf AS s, SUM(price) AS total FROM stock_items GROUP BY ');
		const items = await suggest(page);
		expect(items.slice(0, 3)).toEqual([
			{ label: 'sku, shelf', detail: 'GROUP BY — all SELECT expressions' },
			{ label: 'sku', detail: 'from SELECT list' },
			{ label: 'shelf', detail: 'from SELECT list' },
		]);
		await page.keyboard.press('Enter');
		await page.keyboard.type(' ORDER BY sku');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['sku', 's', 'total'], rows: [['a', '1', '6.00'], ['b', '1', '3.00']] });

		await typeAtEnd(page, 'SELECT si. FROM stock_items si');
		await page.evaluate(() => (window as any).ostrafelTest.editor().setPosition({ lineNumber: 1, column: 11 }));
		expect((await suggest(page)).map(s => s.label)).toEqual(['price', 'price#usd', 'shelf', 'sku']);
		await closeSuggest(page);

		// "#" starts a comment in MariaDB: the name goes in quoted, and runs.
		await typeAtEnd(page, 'SELECT pri');
		expect((await suggest(page)).map(s => s.label).slice(0, 2)).toEqual(['price', 'price#usd']);
		await page.keyboard.press('ArrowDown');
		await page.keyboard.press('Enter');
		await page.keyboard.type(', 0 AS other\nFROM stock_items ORDER BY 1');
		expect(await editorText(page)).toBe('SELECT `price#usd`, 0 AS other\nFROM stock_items ORDER BY 1');
		await runAndWait(page);
		expect(await gridText(page)).toEqual({ header: ['price#usd', 'other'], rows: [['20', '0'], ['30', '0'], ['40', '0']] });

		await typeAtEnd(page, 'SELECT rest');
		expect((await suggest(page))[0]).toEqual({ label: 'restock', detail: 'testdb · procedure' });
		await closeSuggest(page);

		await typeAtEnd(page, 'SELECT @@R');
		expect(await suggestLabels(page)).not.toContain('@@ROWCOUNT');
		await closeSuggest(page);
		expect(page.problems).toEqual([]);
	});

	test('SQLite: tables after FROM, no routine query, the empty-schema mark and semantic marks after the pause', async () => {
		const { page, folder } = bench;
		const path = join(folder, 'shop.db');
		writeFileSync(path, '');
		const profile = await prepareProfile(page, sqliteRequest('Lite', path));
		const before = (await routineQueries(page)).length;
		await bindScratchTab(page, profile);
		// A connected tab with no tables: the schema button invites a retry, and nothing is marked.
		await typeAtEnd(page, 'SELECT 1');
		await page.waitForFunction(() => document.getElementById('schema-btn')!.classList.contains('schema-missing'));
		expect(await page.getAttribute('#schema-btn', 'title')).toBe('Schema not loaded — click to retry loading it');

		await runSetup(page, profile.id, ['CREATE TABLE parts (id INTEGER PRIMARY KEY, label TEXT, weight REAL)']);
		await refreshSchema(page, 1);
		await page.waitForFunction(() => !document.getElementById('schema-btn')!.classList.contains('schema-missing'));
		expect(await page.getAttribute('#schema-btn', 'title')).toBe('Refresh schema for the active connection');

		await typeAtEnd(page, 'SELECT label FROM pa');
		// SQLite names no schema: the detail starts with the empty schema name.
		expect((await suggest(page))[0]).toEqual({ label: 'parts', detail: ' · table (3 cols)' });
		await page.keyboard.press('Enter');
		await page.keyboard.type(' p WHERE p.weight > 1 AND id');
		await page.waitForFunction(() => document.querySelectorAll('#editor-container .view-lines .semantic-column').length >= 3);
		expect((await marked(page, 'semantic-column')).join(' ')).toMatch(/^label p ?\. ?weight id$|^label p\.weight id$/);
		const color = await page.$eval('#editor-container .view-lines .semantic-column', el => getComputedStyle(el).color);
		expect(color).toBe('rgb(152, 118, 170)');
		expect((await routineQueries(page)).length).toBe(before);
		expect(page.problems).toEqual([]);
	});

	test('semantic marks follow edits: the changed marks are replaced, the others stay as they are', async () => {
		const { page, folder } = bench;
		const path = join(folder, 'marks.db');
		writeFileSync(path, '');
		const profile = await prepareProfile(page, sqliteRequest('Marks', path));
		await runSetup(page, profile.id, ['CREATE TABLE parts (id INTEGER PRIMARY KEY, label TEXT, weight REAL)']);
		await bindScratchTab(page, profile);
		await refreshSchema(page, 1);
		/** The marks on the model in text order: id, class and the text they cover. */
		const marks = () => page.evaluate(() => {
			const model = (window as any).ostrafelTest.editor().getModel();
			return model.getAllDecorations()
				.filter((d: any) => d.options.inlineClassName?.startsWith('semantic-'))
				.sort((a: any, b: any) => model.getOffsetAt(a.range.getStartPosition()) - model.getOffsetAt(b.range.getStartPosition()))
				.map((d: any) => ({ id: d.id as string, mark: `${d.options.inlineClassName.slice(9)}:${model.getValueInRange(d.range)}` }));
		});
		const settled = async (expected: string[]) => {
			await page.waitForFunction(want => {
				const model = (window as any).ostrafelTest.editor().getModel();
				const shown = model.getAllDecorations()
					.filter((d: any) => d.options.inlineClassName?.startsWith('semantic-'))
					.sort((a: any, b: any) => model.getOffsetAt(a.range.getStartPosition()) - model.getOffsetAt(b.range.getStartPosition()))
					.map((d: any) => `${d.options.inlineClassName.slice(9)}:${model.getValueInRange(d.range)}`);
				return JSON.stringify(shown) === JSON.stringify(want);
			}, expected);
			return marks();
		};
		const edit = (startLine: number, startColumn: number, endLine: number, endColumn: number, text: string) => page.evaluate(([range, t]) => {
			(window as any).ostrafelTest.editor().executeEdits('test', [{ range, text: t }]);
		}, [{ startLineNumber: startLine, startColumn, endLineNumber: endLine, endColumn }, text] as const);
		const caretAt = (lineNumber: number, column: number) => page.evaluate(([l, c]) => {
			const editor = (window as any).ostrafelTest.editor();
			editor.setPosition({ lineNumber: l, column: c });
			editor.focus();
		}, [lineNumber, column]);

		await typeAtEnd(page, 'SELECT label, weight FROM parts;\nSELECT id FROM parts p WHERE p.weight > 1;');
		const first = await settled(['column:label', 'column:weight', 'column:id', 'column:p.weight']);

		// A letter typed after a marked name makes it unknown: a mark does not grow over text typed at its edge,
		// so the stale mark must go. The marks of the second statement are the same marks as before.
		await caretAt(1, 13);
		await page.keyboard.type('x');
		await closeSuggest(page);
		const unknown = await settled(['column:weight', 'column:id', 'column:p.weight']);
		expect(unknown.map(m => m.id)).toEqual(first.slice(1).map(m => m.id));
		await page.keyboard.press('Backspace');
		const retyped = await settled(['column:label', 'column:weight', 'column:id', 'column:p.weight']);
		expect(retyped.slice(1).map(m => m.id)).toEqual(first.slice(1).map(m => m.id));

		// A statement put in front: every mark moves with its text and stays; the new statement gets its own.
		await edit(1, 1, 1, 1, 'SELECT weight\n\n  , x FROM parts;\n');
		const moved = await settled(['column:weight', 'column:label', 'column:weight', 'column:id', 'column:p.weight']);
		expect(moved.slice(1).map(m => m.id)).toEqual(retyped.map(m => m.id));

		// A line comment that swallows a statement's end joins it to the next: its marks go, and come back.
		await edit(4, 1, 4, 1, '-- ');
		await settled(['column:weight', 'column:id', 'column:p.weight']);
		await edit(4, 1, 4, 4, '');
		await settled(['column:weight', 'column:label', 'column:weight', 'column:id', 'column:p.weight']);
		expect(page.problems).toEqual([]);
	});

	test('SQL Server through the stand-in: @@ROWCOUNT, routines of a schema, catalog colouring, multi-line calls', async ctx => {
		await withStandIn(ctx, bench.browser, {}, async ({ port, page: sqlPage }) => {
			watchRoutineQueries(sqlPage);
			const profile: Profile = await prepareProfile(sqlPage, standInRequest('MSSQL', port));
			await bindScratchTab(sqlPage, profile);
			await sqlPage.waitForFunction(() => ((window as any).routineQueries ?? []).length === 1);

			await typeAtEnd(sqlPage, 'SELECT @@R');
			expect((await suggest(sqlPage))[0]).toEqual({ label: '@@ROWCOUNT', detail: 'function · system' });
			await sqlPage.keyboard.press('Enter');
			expect(await editorText(sqlPage)).toBe('SELECT @@ROWCOUNT');

			// The routine list reaches completion once its load has finished.
			await typeAtEnd(sqlPage, 'EXEC dbo.');
			await sqlPage.waitForFunction(() => ((window as any).ostrafelTest.tabs().active.routines ?? []).length > 0);
			expect(await suggest(sqlPage)).toEqual([
				{ label: 'customers', detail: 'dbo · table (3 cols)' },
				{ label: 'orders', detail: 'dbo · table (4 cols)' },
				{ label: 'ufn_order_total', detail: 'dbo · function' },
				{ label: 'usp_refresh_totals', detail: 'dbo · procedure' },
			]);
			await closeSuggest(sqlPage);

			const tokens = await sqlPage.evaluate(() => {
				const test = (window as any).ostrafelTest;
				return {
					language: test.tabs().active.model.getLanguageId(),
					alone: test.tokenize('STRING_AGG', 'velno-tsql')[0].map((t: { type: string }) => t.type),
					trim: test.tokenize('TRIM(x)', 'velno-tsql')[0][0].type,
					mysql: test.tokenize('STRING_AGG', 'velno-mysql')[0][0].type,
				};
			});
			expect(tokens).toEqual({ language: 'velno-tsql', alone: ['predefined.sql'], trim: 'predefined.sql', mysql: 'identifier.sql' });

			await typeAtEnd(sqlPage, 'SELECT o.total, dbo.ufn_order_total\n\n  (o.id)\nFROM dbo.orders o');
			await sqlPage.waitForFunction(() => document.querySelectorAll('#editor-container .view-lines .semantic-function').length > 0);
			expect((await marked(sqlPage, 'semantic-function')).join('')).toBe('dbo.ufn_order_total');
			expect((await marked(sqlPage, 'semantic-column')).join('')).toBe('o.totalo.id');
			expect(sqlPage.problems).toEqual([]);
		});
	});
	test('SQL Server: a Stop during the routine load keeps nothing, and the next completion loads the routines again', async ctx => {
		// The routine list comes slowly, so that a Stop can catch its load.
		await withStandIn(ctx, bench.browser, {
			replies: [{
				sql: routineListSql.sqlserver,
				tokens: [
					{ t: 'sleep', seconds: 6 },
					{ t: 'colmetadata', columns: [{ name: 'routine_schema', type: 'nvarchar(128)' }, { name: 'routine_name', type: 'nvarchar(128)' },
						{ name: 'routine_kind', type: 'char(2)' }] },
					{ t: 'row', values: ['dbo', 'usp_slow_job', 'P '] },
					{ t: 'done', count: 1 },
				],
			}, {
				// The routine list is read beside the user's session: the run is slow itself, so that Stop finds it.
				sql: 'SELECT 1 AS a',
				tokens: [
					{ t: 'sleep', seconds: 6 },
					{ t: 'colmetadata', columns: [{ name: 'a', type: 'int' }] },
					{ t: 'row', values: [1] },
					{ t: 'done', count: 1 },
				],
			}],
		}, async ({ port, page: sqlPage }) => {
			watchRoutineQueries(sqlPage);
			const profile = await prepareProfile(sqlPage, standInRequest('Slow', port));
			await bindScratchTab(sqlPage, profile);
			await sqlPage.waitForFunction(() => ((window as any).routineQueries ?? []).length === 1);
			// A run on the same connection; Stop cancels every run of the connection, the routine load included.
			await setEditorText(sqlPage, 'SELECT 1 AS a');
			await sqlPage.keyboard.press('Control+Enter');
			await sqlPage.waitForFunction(() => !(document.getElementById('stop-btn') as HTMLButtonElement).disabled);
			await sqlPage.click('#stop-btn');
			await sqlPage.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled, undefined, { timeout: 20_000 });
			expect(await sqlPage.evaluate(() => (window as any).ostrafelTest.tabs().active.routines)).toEqual([]);

			// Nothing was kept for the connection: the next completion asks again, and the routine is offered once it is in.
			await typeAtEnd(sqlPage, 'EXEC dbo.usp_');
			await suggestLabels(sqlPage);
			await closeSuggest(sqlPage);
			await sqlPage.waitForFunction(() => ((window as any).routineQueries ?? []).length === 2);
			await sqlPage.waitForFunction(() => ((window as any).ostrafelTest.tabs().active.routines ?? []).length > 0, undefined, { timeout: 30_000 });
			expect((await suggest(sqlPage))[0]).toEqual({ label: 'usp_slow_job', detail: 'dbo · procedure' });
			await closeSuggest(sqlPage);
			expect(await routineQueries(sqlPage)).toEqual([routineListSql.sqlserver, routineListSql.sqlserver]);
			expect(sqlPage.problems).toEqual([]);
		});
	});
});

describe('snippets', () => {
	const bench = useWorkbench('ostrafel-snippets-');

	async function fillForm(abbreviation: string, description: string, expansion: string): Promise<void> {
		const { page } = bench;
		await page.fill('#snippet-abbr', abbreviation);
		await page.fill('#snippet-desc', description);
		await page.fill('#snippet-expansion', expansion);
		await page.click('#snippet-save');
	}

	async function rows(): Promise<string[]> {
		return bench.page.$$eval('#snippet-list .snippet-row', r => r.map(x => `${x.querySelector('.snippet-abbr')!.textContent}: ${x.querySelector('.snippet-desc')!.textContent}`));
	}

	test('create with a validation error, expand with Tab, delete with and without confirmation', async () => {
		const { page } = bench;
		await page.click('#new-tab');
		await page.click('.menu > button >> nth=0');
		await page.click('#snippets-btn');
		await page.waitForSelector('#snippets-dialog[open]');
		expect(await page.textContent('#snippet-list')).toBe('No snippets yet.Click + Add snippet to create your first abbreviation.');

		await page.click('#snippet-add');
		expect(await page.textContent('#snippet-form-title')).toBe('New snippet');
		await fillForm('1sel', 'first rows', 'SELECT ${1:*} FROM ${2:table}$0');
		await page.waitForFunction(() => document.getElementById('snippet-error')!.textContent !== '');
		expect(await page.textContent('#snippet-error')).toBe('abbreviation must start with a letter or underscore, followed by letters, digits, _ # or $');
		expect(await page.isVisible('#snippet-form-view')).toBe(true);

		await clearToast(page);
		await fillForm('selx', 'first rows', 'SELECT ${1:*} FROM ${2:table}$0');
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Snippet "selx" saved — type it in the editor and press Tab');
		await clearToast(page);
		await page.click('#snippet-add');
		await fillForm('sel', '', 'SELECT 1');
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await rows()).toEqual(['sel: (no description)', 'selx: first rows']);
		await page.click('#snippet-close');

		await typeAtEnd(page, '');
		await page.keyboard.type('SE');
		// Upper-case SE offers both snippets, in their list order.
		const snippetsOffered = (await suggest(page)).filter(item => item.label.startsWith('sel'));
		expect(snippetsOffered).toEqual([{ label: 'sel', detail: 'snippet' }, { label: 'selx', detail: 'first rows' }]);
		await closeSuggest(page);
		await page.keyboard.type('lx');
		await page.waitForSelector('.suggest-widget.visible .monaco-list-row');
		await page.keyboard.press('Tab');
		expect(await editorText(page)).toBe('SELECT * FROM table');
		// Typing in a tab stop opens the suggestions; Escape closes them and keeps the tab stops.
		await page.keyboard.type('id');
		await page.waitForSelector('.suggest-widget.visible');
		await closeSuggest(page);
		await page.keyboard.press('Tab');
		await page.keyboard.type('parts');
		expect(await editorText(page)).toBe('SELECT id FROM parts');

		// Inside a string literal no snippet is offered.
		await typeAtEnd(page, "SELECT 'sel");
		expect(await suggestLabels(page)).not.toContain('selx');
		await closeSuggest(page);

		// Confirmation on (the default): Cancel keeps it, Delete removes it.
		await page.click('#snippets-btn');
		await page.waitForSelector('#snippets-dialog[open] .snippet-row');
		await page.click('#snippet-list .snippet-row >> nth=1 >> button.danger');
		await page.waitForSelector('#confirm-dialog[open]');
		expect(await page.textContent('#confirm-dialog h3')).toBe('Delete snippet "selx"?');
		await page.click('#confirm-dialog button:not(.danger)');
		expect(await rows()).toEqual(['sel: (no description)', 'selx: first rows']);
		await clearToast(page);
		await page.click('#snippet-list .snippet-row >> nth=1 >> button.danger');
		await page.click('#confirm-dialog button.danger');
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Snippet "selx" deleted');
		expect(await rows()).toEqual(['sel: (no description)']);
		await page.click('#snippet-close');

		// Confirmation off: deleted at once.
		await page.click('#settings-btn');
		await page.uncheck('#settings-confirm-delete');
		await page.click('#settings-save');
		await page.click('#snippets-btn');
		await page.waitForSelector('#snippets-dialog[open] .snippet-row');
		await clearToast(page);
		await page.click('#snippet-list .snippet-row >> nth=0 >> button.danger');
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Snippet "sel" deleted');
		expect(await page.$('#confirm-dialog')).toBeNull();
		expect(await rows()).toEqual([]);
		expect(page.problems).toEqual([]);
	});
});
