// Go to definition by Ctrl+click against real catalogs: a table, a view and a
// routine on PostgreSQL, MariaDB and the SQL Server stand-in; a table, a view
// and a trigger in a SQLite file. The definition opens in a read-only tab,
// and a Ctrl+click never adds a second cursor.

import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
	invokeInPage, launchBrowser, nextFrames, openWorkbench, startStandIn, startTestHost, type Browser, type PageProblems, type TestHost,
} from './harness';
import { bindScratchTab, prepareProfile, setEditorText, type Profile } from './steps';

type TestPage = Page & PageProblems;

interface Opened {
	title: string;
	text: string;
	readOnly: boolean;
	connection: boolean;
}

/** Ctrl+clicks the middle of `word` on the editor's first line. */
async function ctrlClickWord(page: Page, word: string): Promise<void> {
	const point = await page.evaluate(w => {
		const editor = (window as any).ostrafelTest.editor();
		const line: string = editor.getModel().getLineContent(1);
		const column = line.indexOf(w) + 1 + Math.floor(w.length / 2);
		// A wide definition shown before may have left the view scrolled sideways.
		editor.setScrollPosition({ scrollLeft: 0, scrollTop: 0 });
		editor.layout();
		const at = editor.getScrolledVisiblePosition({ lineNumber: 1, column });
		const box = editor.getDomNode().getBoundingClientRect();
		const layout = editor.getLayoutInfo();
		return { x: box.left + layout.contentLeft + at.left + 1, y: box.top + at.top + at.height / 2 };
	}, word);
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
	let host: TestHost;
	let browser: Browser;
	let page: TestPage;
	let folder: string;

	beforeAll(async () => {
		folder = mkdtempSync(join(tmpdir(), 'ostrafel-defs-'));
		host = await startTestHost();
		browser = await launchBrowser();
		page = await openWorkbench(browser, host.url);
	});
	afterAll(async () => {
		await browser?.stop();
		await host?.stop();
		rmSync(folder, { recursive: true, force: true });
	});

	test('PostgreSQL: a table, a view and a function', async () => {
		if (!process.env.PGHOST) {
			throw new Error('the PostgreSQL test server is not set up (source the test-env file)');
		}
		const pg = await prepareProfile(page, {
			name: 'PG', kind: 'postgres', host: process.env.PGHOST, port: Number(process.env.PGPORT), database: process.env.PGDATABASE ?? 'postgres',
			username: process.env.PGUSER ?? 'postgres', password: process.env.PGPASSWORD ?? '',
		});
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
		if (!process.env.MYSQL_HOST) {
			throw new Error('the MariaDB test server is not set up (source the test-env file)');
		}
		const my = await prepareProfile(page, {
			name: 'Maria', kind: 'mysql', host: process.env.MYSQL_HOST, port: Number(process.env.MYSQL_TCP_PORT), database: process.env.MYSQL_DB ?? 'testdb',
			username: process.env.MYSQL_USER ?? 'test', password: process.env.MYSQL_PWD ?? '',
		});
		const run = (sql: string) => invokeInPage(page, 'execute_query', { id: my.id, sql });
		await run('DROP VIEW IF EXISTS def_view');
		await run('DROP TABLE IF EXISTS def_table');
		await run('DROP PROCEDURE IF EXISTS def_proc');
		await run('CREATE TABLE def_table (id int)');
		await run('CREATE VIEW def_view AS SELECT id FROM def_table');
		await run('CREATE PROCEDURE def_proc() SELECT 1');
		try {
			await bindScratchTab(page, my);
			const table = await definitionOf(page, 'SELECT * FROM def_table', 'def_table') as Opened;
			expect(table.text).toMatch(/^-- Definition of def_table \(table\)\n\nCREATE TABLE `def_table` \(\n  `id` int\(11\) DEFAULT NULL\n\)/);
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, my));
			const view = await definitionOf(page, 'SELECT * FROM `def_view`', 'def_view') as Opened;
			expect(view.text).toMatch(/^-- Definition of def_view \(table\)\n\nCREATE .*VIEW `def_view` AS select/);
			await page.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(page, my));
			const proc = await definitionOf(page, 'DROP PROCEDURE def_proc', 'def_proc') as Opened;
			expect(proc.text).toMatch(/^-- Definition of def_proc \(procedure\)\n\nCREATE .*PROCEDURE `def_proc`\(\)\s+SELECT 1\n$/);
		} finally {
			await run('DROP VIEW def_view');
			await run('DROP TABLE def_table');
			await run('DROP PROCEDURE def_proc');
		}
		expect(page.problems).toEqual([]);
	});

	test('SQLite: a table, a view and a trigger', async () => {
		const filePath = join(folder, 'defs.db');
		writeFileSync(filePath, '');
		const lite = await prepareProfile(page, { name: 'Lite', kind: 'sqlite', host: '', database: '', username: '', password: '', filePath });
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
		expect(page.problems).toEqual([]);
	});

	test('SQL Server through the stand-in: a table script, a view and a procedure', async ctx => {
		const server = resolve(__dirname, '../tds_server/server.py');
		if (!existsSync(server)) {
			ctx.skip('the TDS stand-in is not in this tree');
		}
		const standIn = await startStandIn(server, { login: { accept: { user: 'sa', password: 'Stand-in-pw1' } }, replies: sqlServerCatalogReplies() });
		const sqlHost = await startTestHost({ SSL_CERT_FILE: standIn.ca });
		const sqlPage = await openWorkbench(browser, sqlHost.url) as TestPage;
		try {
			const profile = await prepareProfile(sqlPage, {
				name: 'MSSQL', kind: 'sqlserver', host: '127.0.0.1', port: standIn.port, database: 'master', username: 'sa',
				password: 'Stand-in-pw1', encrypt: true,
			});
			await bindScratchTab(sqlPage, profile);
			const table = await definitionOf(sqlPage, 'SELECT * FROM [dbo].[Orders]', 'Orders') as Opened;
			expect(table).toMatchObject({ title: 'dbo.Orders', readOnly: true });
			expect(table.text).toBe(`${header('dbo.Orders', 'table')}CREATE TABLE [dbo].[Orders] (\n    [id] int IDENTITY(1,1) NOT NULL,\n    [note] nvarchar(50) NULL,\n`
				+ '    CONSTRAINT [PK_Orders] PRIMARY KEY CLUSTERED ([id] ASC)\n);\nGO\n'
				+ 'ALTER TABLE [dbo].[Orders] ADD CONSTRAINT [FK_Orders_Customers] FOREIGN KEY ([id]) REFERENCES [dbo].[Customers] ([id]) ON DELETE CASCADE;\n');
			for (const [text, word, body] of [
				['SELECT * FROM dbo.v_orders', 'v_orders', 'CREATE VIEW dbo.v_orders AS SELECT id FROM dbo.Orders'],
				["EXEC [O'Brien]", "O'Brien", "CREATE PROCEDURE dbo.[O'Brien] AS SELECT 1"],
			]) {
				await sqlPage.evaluate(id => (window as any).ostrafelTest.tabs().focusTab(id), await boundTab(sqlPage, profile));
				const opened = await definitionOf(sqlPage, text, word) as Opened;
				const name = word === 'v_orders' ? 'dbo.v_orders' : word;
				expect(opened.text).toBe(`${header(name, 'routine')}${body}\n`);
			}
			expect(sqlPage.problems).toEqual([]);
		} finally {
			await sqlPage.close();
			await sqlHost.stop();
			await standIn.stop();
		}
	});
});

/** The id of the first tab bound to the profile. */
async function boundTab(page: Page, profile: Profile): Promise<string> {
	return page.evaluate(id => (window as any).ostrafelTest.tabs().all.find((t: any) => t.connection?.id === id).id, profile.id);
}

type Cell = string | number | boolean | null;

/** One result set as stand-in tokens; `more` when another follows. */
function resultSet(columns: [string, string][], rows: Cell[][], more: boolean): unknown[] {
	return [
		{ t: 'colmetadata', columns: columns.map(([name, type]) => ({ name, type })) },
		{ t: 'rows', values: rows },
		{ t: 'done', status: more ? ['more', 'count'] : ['count'], count: rows.length },
	];
}

function routineReply(ref: string, definition: string | null): unknown {
	return { sql: `SELECT OBJECT_DEFINITION(${ref}) AS definition`, tokens: resultSet([['definition', 'nvarchar(max)']], [[definition]], false) };
}

/** The five catalog result sets of dbo.Orders, and OBJECT_DEFINITION answers. */
function sqlServerCatalogReplies(): unknown[] {
	const ref = "OBJECT_ID(N'[dbo].[Orders]')";
	const nv = 'nvarchar(128)';
	const columns: [string, string][] = [['column_id', 'int'], ['name', nv], ['type_name', nv], ['max_length', 'int'], ['precision', 'int'], ['scale', 'int'],
		['is_nullable', 'bit'], ['is_identity', 'bit'], ['seed_value', nv], ['increment_value', nv], ['is_computed', 'bit'], ['is_persisted', 'bit'],
		['computed_definition', 'nvarchar(max)'], ['default_name', nv], ['default_definition', 'nvarchar(max)']];
	const sets = [
		resultSet(columns, [
			[1, 'id', 'int', 4, 10, 0, false, true, '1', '1', false, null, null, null, null],
			[2, 'note', 'nvarchar', 100, 0, 0, true, false, null, null, false, null, null, null, null],
		], true),
		resultSet([['constraint_name', nv], ['kc_type', 'char(2)'], ['index_type', nv], ['key_ordinal', 'int'], ['column_name', nv], ['is_descending_key', 'bit']],
			[['PK_Orders', 'PK', 'CLUSTERED', 1, 'id', false]], true),
		resultSet([['index_name', nv], ['type_desc', nv], ['is_unique', 'bit'], ['has_filter', 'bit'], ['filter_definition', 'nvarchar(max)'], ['key_ordinal', 'int'],
			['is_included_column', 'bit'], ['column_name', nv], ['is_descending_key', 'bit']], [], true),
		resultSet([['fk_name', nv], ['parent_column', nv], ['ref_schema', nv], ['ref_table', nv], ['ref_column', nv], ['ordinal', 'int'],
			['delete_referential_action_desc', nv], ['update_referential_action_desc', nv]], [['FK_Orders_Customers', 'id', 'dbo', 'Customers', 'id', 1, 'CASCADE', 'NO_ACTION']], true),
		resultSet([['name', nv], ['definition', 'nvarchar(max)']], [], false),
	].flat();
	return [
		routineReply(ref, null),
		{ sql: tableQueries(ref), tokens: sets },
		routineReply("OBJECT_ID(N'[dbo].[v_orders]')", 'CREATE VIEW dbo.v_orders AS SELECT id FROM dbo.Orders'),
		routineReply("OBJECT_ID(N'[dbo].[O''Brien]')", "CREATE PROCEDURE dbo.[O'Brien] AS SELECT 1"),
	];
}

/** The table lookup's text, as the stand-in matches it (trailing semicolon trimmed). */
function tableQueries(ref: string): string {
	return [
		`SELECT c.column_id, c.name, t.name AS type_name, c.max_length, c.precision, c.scale, c.is_nullable, c.is_identity, CAST(ic.seed_value AS NVARCHAR(128)) AS seed_value, CAST(ic.increment_value AS NVARCHAR(128)) AS increment_value, c.is_computed, cc.is_persisted, cc.definition AS computed_definition, dc.name AS default_name, dc.definition AS default_definition FROM sys.columns c JOIN sys.types t ON t.user_type_id = c.user_type_id LEFT JOIN sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = c.column_id LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = c.column_id LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id WHERE c.object_id = ${ref} ORDER BY c.column_id`,
		`SELECT kc.name AS constraint_name, kc.type AS kc_type, i.type_desc AS index_type, ic.key_ordinal, c.name AS column_name, ic.is_descending_key FROM sys.key_constraints kc JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = kc.unique_index_id JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id AND ic.key_ordinal > 0 JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE kc.parent_object_id = ${ref} ORDER BY kc.name, ic.key_ordinal`,
		`SELECT i.name AS index_name, i.type_desc, i.is_unique, i.has_filter, i.filter_definition, ic.key_ordinal, ic.is_included_column, c.name AS column_name, ic.is_descending_key FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id WHERE i.object_id = ${ref} AND i.type IN (1, 2) AND i.is_primary_key = 0 AND i.is_unique_constraint = 0 ORDER BY i.name, ic.key_ordinal`,
		`SELECT fk.name AS fk_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS parent_column, SCHEMA_NAME(ro.schema_id) AS ref_schema, ro.name AS ref_table, COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_column, fkc.constraint_column_id AS ordinal, fk.delete_referential_action_desc, fk.update_referential_action_desc FROM sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id JOIN sys.objects ro ON ro.object_id = fk.referenced_object_id WHERE fk.parent_object_id = ${ref} ORDER BY fk.name, fkc.constraint_column_id`,
		`SELECT name, definition FROM sys.check_constraints WHERE parent_object_id = ${ref} ORDER BY name`,
	].join(';\n');
}
