// Go to definition by Ctrl+click against real catalogs: a table, a view and a
// routine on PostgreSQL, MariaDB and the SQL Server stand-in; a table, a view
// and a trigger in a SQLite file. The definition opens in a read-only tab,
// and a Ctrl+click never adds a second cursor.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { invokeInPage, nextFrames } from './harness';
import { mariaDbRequest, postgresRequest, sqliteRequest, standInRequest } from './profiles';
import { bindScratchTab, prepareProfile, type Profile, setEditorText, useWorkbench, withStandIn } from './steps';

interface Opened {
	title: string;
	text: string;
	readOnly: boolean;
	connection: boolean;
}

/** Ctrl+clicks the middle of `word` on the editor's first line, or `past` pixels after the line's end. */
async function ctrlClickWord(page: Page, word: string, past?: number): Promise<void> {
	const point = await page.evaluate(([w, beyond]) => {
		const editor = (window as any).ostrafelTest.editor();
		const line: string = editor.getModel().getLineContent(1);
		const column = beyond === null ? line.indexOf(w) + 1 + Math.floor(w.length / 2) : line.length + 1;
		// A wide definition shown before may have left the view scrolled sideways.
		editor.setScrollPosition({ scrollLeft: 0, scrollTop: 0 });
		editor.layout();
		// Relative to the editor's corner, the gutter included.
		const at = editor.getScrolledVisiblePosition({ lineNumber: 1, column });
		const box = editor.getDomNode().getBoundingClientRect();
		return { x: box.left + at.left + 1 + (beyond ?? 0), y: box.top + at.top + at.height / 2 };
	}, [word, past ?? null] as const);
	await page.keyboard.down('Control');
	await page.mouse.click(point.x, point.y);
	await page.keyboard.up('Control');
}

/** Ctrl+clicks `word` in `text` and waits for the definition tab, or for the status to end the lookup. */
async function definitionOf(page: Page, text: string, word: string): Promise<Opened | string> {
	await setEditorText(page, text, { lineNumber: 1, column: 1 });
	// The tab bar and the editor settle after a switch of tabs before the point is measured.
	await nextFrames(page);
	const before = await page.evaluate(() => (window as any).ostrafelTest.tabs().active.id);
	await ctrlClickWord(page, word);
	await page.waitForFunction(id => (window as any).ostrafelTest.tabs().active.id !== id
		|| /^No definition found|^No identifier/.test(document.getElementById('status-right')!.textContent ?? ''), before);
	const opened = await page.evaluate(id => {
		const tabs = (window as any).ostrafelTest.tabs();
		const tab = tabs.active;
		if (tab.id === id) {
			return null;
		}
		const editor = (window as any).ostrafelTest.editor();
		return { title: tab.title, text: tab.model.getValue(), readOnly: tab.readOnly === true && editor.getRawOptions().readOnly === true, connection: !!tab.connection };
	}, before);
	if (!opened) {
		return (await page.textContent('#status-right')) ?? '';
	}
	// Back to the tab that was clicked: it still has one cursor.
	await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), before);
	expect(await page.evaluate(() => (window as any).ostrafelTest.editor().getSelections().length)).toBe(1);
	return opened;
}

function header(name: string, label: string): string {
	return `-- Definition of ${name} (${label})\n\n`;
}

describe('go to definition', () => {
	const bench = useWorkbench('ostrafel-defs-');

	test('PostgreSQL: a table, a view and a function', async () => {
		const { page } = bench;
		const pg = await prepareProfile(page, postgresRequest('PG'));
		const run = (sql: string) => invokeInPage(page, 'execute_query', { id: pg.id, sql });
		await run('DROP SCHEMA IF EXISTS defs CASCADE');
		await run('CREATE SCHEMA defs');
		await run('CREATE TABLE defs.items (id integer, label text)');
		await run('CREATE VIEW defs.item_ids AS SELECT id FROM defs.items');
		await run('CREATE FUNCTION defs.twice(n integer) RETURNS integer LANGUAGE sql AS $$ SELECT n * 2 $$');
		try {
			await bindScratchTab(page, pg);
			expect(await definitionOf(page, 'SELECT * FROM defs.items', 'items')).toEqual({
				title: 'defs.items', text: `${header('defs.items', 'table')}-- Columns of items:\n--   id integer\n--   label text\n`, readOnly: true, connection: false,
			});
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, pg));
			const view = await definitionOf(page, 'SELECT * FROM defs.item_ids', 'item_ids') as Opened;
			expect(view.text).toBe(`${header('defs.item_ids', 'view')}SELECT items.id\n   FROM defs.items;\n`);
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, pg));
			const fn = await definitionOf(page, 'DROP FUNCTION defs.twice', 'twice') as Opened;
			expect(fn.text.startsWith(`${header('defs.twice', 'function')}CREATE OR REPLACE FUNCTION defs.twice(n integer)`)).toBe(true);
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, pg));
			expect(await definitionOf(page, 'SELECT * FROM defs.ITEMS', 'ITEMS')).toBe('No definition found for defs.ITEMS');
		} finally {
			await run('DROP SCHEMA defs CASCADE');
		}
		expect(page.problems).toEqual([]);
	});

	test('MariaDB: a table, a view (found by the first lookup) and a procedure', async () => {
		const { page } = bench;
		const my = await prepareProfile(page, mariaDbRequest('Maria'));
		const run = (sql: string) => invokeInPage(page, 'execute_query', { id: my.id, sql });
		await run('DROP VIEW IF EXISTS def_view');
		await run('DROP TABLE IF EXISTS def_table');
		await run('DROP PROCEDURE IF EXISTS def_proc');
		await run('CREATE TABLE def_table (id int)');
		await run('CREATE VIEW def_view AS SELECT id FROM def_table');
		await run('CREATE PROCEDURE def_proc() SELECT 1');
		await run('DROP DATABASE IF EXISTS def_other');
		await run('CREATE DATABASE def_other');
		await run('CREATE TABLE def_other.def_table (other_id int)');
		try {
			await bindScratchTab(page, my);
			const table = await definitionOf(page, 'SELECT * FROM def_table', 'def_table') as Opened;
			expect(table.text).toMatch(/^-- Definition of def_table \(table\)\n\nCREATE TABLE `def_table` \(\n  `id` int\(11\) DEFAULT NULL\n\)/);
			// A database written before the name is the one looked in.
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, my));
			const other = await definitionOf(page, 'SELECT * FROM def_other.def_table', 'def_table') as Opened;
			expect(other.title).toBe('def_other.def_table');
			expect(other.text).toMatch(/^-- Definition of def_other\.def_table \(table\)\n\nCREATE TABLE `def_table` \(\n  `other_id` int\(11\) DEFAULT NULL\n\)/);
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, my));
			const view = await definitionOf(page, 'SELECT * FROM `def_view`', 'def_view') as Opened;
			expect(view.text).toMatch(/^-- Definition of def_view \(table\)\n\nCREATE .*VIEW `def_view` AS select/);
			// A call: the name is directly followed by "(".
			for (const text of ['CALL def_proc()', 'DROP PROCEDURE def_proc']) {
				await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, my));
				const proc = await definitionOf(page, text, 'def_proc') as Opened;
				expect(proc.text).toMatch(/^-- Definition of def_proc \(procedure\)\n\nCREATE .*PROCEDURE `def_proc`\(\)\s+SELECT 1\n$/);
			}
		} finally {
			await run('DROP VIEW def_view');
			await run('DROP TABLE def_table');
			await run('DROP PROCEDURE def_proc');
			await run('DROP DATABASE def_other');
		}
		expect(page.problems).toEqual([]);
	});

	test('SQLite: a table, a view and a trigger', async () => {
		const { page, folder } = bench;
		const filePath = join(folder, 'defs.db');
		writeFileSync(filePath, '');
		const lite = await prepareProfile(page, sqliteRequest('Lite', filePath));
		const run = (sql: string) => invokeInPage(page, 'execute_query', { id: lite.id, sql });
		await run('CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)');
		await run('CREATE VIEW note_ids AS SELECT id FROM notes');
		await run('CREATE TRIGGER note_touch AFTER INSERT ON notes BEGIN SELECT 1; END');
		await bindScratchTab(page, lite);
		for (const [text, word, definition] of [
			['SELECT * FROM main.notes', 'notes', 'CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)'],
			['SELECT * FROM note_ids', 'note_ids', 'CREATE VIEW note_ids AS SELECT id FROM notes'],
			['DROP TRIGGER note_touch', 'note_touch', 'CREATE TRIGGER note_touch AFTER INSERT ON notes BEGIN SELECT 1; END'],
		]) {
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, lite));
			const name = text.startsWith('SELECT * FROM main.') ? `main.${word}` : word;
			expect(await definitionOf(page, text, word)).toEqual({ title: name, text: `${header(name, 'object')}${definition}\n`, readOnly: true, connection: false });
		}
		// Past the end of the line the pointer is over no name: the press only places the caret.
		await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, lite));
		await setEditorText(page, 'SELECT * FROM notes', { lineNumber: 1, column: 1 });
		await nextFrames(page);
		const status = await page.textContent('#status-right');
		const tab = await page.evaluate(() => (window as any).ostrafelTest.tabs().active.id);
		await ctrlClickWord(page, 'notes', 40);
		await nextFrames(page);
		expect(await page.evaluate(() => [(window as any).ostrafelTest.tabs().active.id, (window as any).ostrafelTest.editor().getPosition().column]))
			.toEqual([tab, 'SELECT * FROM notes'.length + 1]);
		expect(await page.textContent('#status-right')).toBe(status);
		expect(page.problems).toEqual([]);
	});

	test('SQL Server through the stand-in: a table script, a view and a procedure', async ctx => {
		await withStandIn(ctx, bench.browser, sqlServerCatalog(), async ({ port, page: sqlPage }) => {
			const profile = await prepareProfile(sqlPage, standInRequest('MSSQL', port));
			await bindScratchTab(sqlPage, profile);
			const table = await definitionOf(sqlPage, 'SELECT * FROM [dbo].[Orders]', 'Orders') as Opened;
			expect(table).toMatchObject({ title: 'dbo.Orders', readOnly: true });
			expect(table.text.split('\n')).toEqual([
				'-- Definition of dbo.Orders (table)',
				'',
				'CREATE TABLE [dbo].[Orders] (',
				'    [id] int IDENTITY(1,1) NOT NULL,',
				'    [customer_id] int NOT NULL,',
				'    [total] decimal(10,2) NOT NULL CONSTRAINT [DF_Orders_total] DEFAULT ((0)),',
				'    [double_total] AS ([total]*(2)) PERSISTED,',
				'    CONSTRAINT [PK_Orders] PRIMARY KEY CLUSTERED ([id] ASC),',
				'    CONSTRAINT [CK_Orders_total] CHECK ([total]>=(0))',
				');',
				'GO',
				'CREATE NONCLUSTERED INDEX [IX_Orders_customer] ON [dbo].[Orders] ([customer_id] ASC) INCLUDE ([total]);',
				'GO',
				'ALTER TABLE [dbo].[Orders] ADD CONSTRAINT [FK_Orders_Customers] FOREIGN KEY ([customer_id]) REFERENCES [dbo].[Customers] ([id]) ON DELETE CASCADE;',
				'',
			]);
			await sqlPage.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(sqlPage, profile));
			expect(await definitionOf(sqlPage, 'SELECT * FROM Customers', 'Customers')).toMatchObject({
				title: 'Customers', text: `${header('Customers', 'table')}CREATE TABLE [dbo].[Customers] (\n    [id] int NOT NULL\n);\n`,
			});
			for (const [text, word, name, body] of [
				['SELECT * FROM dbo.v_orders', 'v_orders', 'dbo.v_orders', 'CREATE VIEW dbo.v_orders AS SELECT id FROM dbo.Orders'],
				["EXEC [O'Brien]", "O'Brien", "O'Brien", "CREATE PROCEDURE dbo.[O'Brien] AS SELECT 1"],
				// A call: the name is directly followed by "(".
				['SELECT sales.order_total(1)', 'order_total', 'sales.order_total', 'CREATE FUNCTION sales.order_total(@id int) RETURNS int AS BEGIN RETURN 1 END'],
			]) {
				await sqlPage.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(sqlPage, profile));
				const opened = await definitionOf(sqlPage, text, word) as Opened;
				expect(opened.text).toBe(`${header(name, 'routine')}${body}\n`);
			}
			await sqlPage.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(sqlPage, profile));
			expect(await definitionOf(sqlPage, 'SELECT * FROM dbo.missing', 'missing')).toBe('No definition found for dbo.missing');
			expect(sqlPage.problems).toEqual([]);
		});
	});
});

/** The id of the first tab bound to the profile. */
async function boundTab(page: Page, profile: Profile): Promise<string> {
	return page.evaluate(id => (window as any).ostrafelTest.tabs().all.find((t: any) => t.connection?.id === id).id, profile.id);
}

/** The stand-in's catalog: dbo.Orders with every part of a table script, a view and a procedure. */
function sqlServerCatalog(): Record<string, unknown> {
	return {
		schema: [{
			schema: 'dbo', table: 'Orders', columns: [
				{ name: 'id', type: 'int', nullable: false, identity: true },
				{ name: 'customer_id', type: 'int', nullable: false },
				{ name: 'total', type: 'decimal(10,2)', nullable: false, default: { name: 'DF_Orders_total', definition: '((0))' } },
				{ name: 'double_total', type: 'decimal(21,2)', computed: '([total]*(2))', persisted: true },
			],
			keys: [{ name: 'PK_Orders', type: 'PK', columns: ['id'] }],
			indexes: [{ name: 'IX_Orders_customer', columns: ['customer_id'], include: ['total'] }],
			foreign_keys: [{ name: 'FK_Orders_Customers', columns: ['customer_id'], ref_table: 'Customers', ref_columns: ['id'], on_delete: 'CASCADE' }],
			checks: [{ name: 'CK_Orders_total', definition: '([total]>=(0))' }],
		}, { schema: 'dbo', table: 'Customers', columns: [{ name: 'id', type: 'int', nullable: false }] }],
		views: [{ schema: 'dbo', name: 'v_orders', definition: 'CREATE VIEW dbo.v_orders AS SELECT id FROM dbo.Orders' }],
		routines: [
			{ schema: 'dbo', name: "O'Brien", type: 'P ', definition: "CREATE PROCEDURE dbo.[O'Brien] AS SELECT 1" },
			{ schema: 'sales', name: 'order_total', type: 'FN', definition: 'CREATE FUNCTION sales.order_total(@id int) RETURNS int AS BEGIN RETURN 1 END' },
		],
	};
}
