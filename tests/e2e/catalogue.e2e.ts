// The page's own catalogue queries (the routine list of completion, the
// lookups of go to definition) go by their own command, beside the user's
// session: while the user's statement on the connection waits for a lock
// that another profile holds, binding a tab loads the routine list and a
// Ctrl+click opens a routine's definition, and the user's statement is still
// waiting; it ends once the lock is let go. Against the real PostgreSQL and
// MariaDB.

import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { invokeInPage, nextFrames } from './harness';
import { mariaDbRequest, postgresRequest } from './profiles';
import { bindScratchTab, prepareProfile, setEditorText, useWorkbench, type Profile } from './steps';
import { definitionLookups } from '../../web/src/common/definitionLookups';
import { routineListSql } from '../../web/src/common/routineList';

interface Sent {
	cmd: string;
	sql: string;
}

/** Records the command and text of every call the page sends with a text. */
function watchCalls(page: Page): Sent[] {
	const sent: Sent[] = [];
	page.on('request', request => {
		if (!request.url().endsWith('/invoke')) {
			return;
		}
		const message = JSON.parse(request.postData() ?? '{}');
		if (typeof message.args?.sql === 'string') {
			sent.push({ cmd: message.cmd, sql: message.args.sql });
		}
	});
	return sent;
}

interface KindCase {
	name: string;
	request: (name: string) => Record<string, unknown>;
	kind: 'postgres' | 'mysql';
	setup: string[];
	teardown: string[];
	/** A text that names the routine, and the routine's name in it. */
	call: string;
	routine: string;
	/** The name's parts as go to definition looks them up. */
	parts: string[];
	/** What the definition tab begins with after its header. */
	definition: RegExp;
	/** Counts the sessions running exactly a text, as the server sees them. */
	running: (sql: string) => string;
}

const cases: KindCase[] = [
	{
		name: 'PostgreSQL',
		request: postgresRequest,
		kind: 'postgres',
		setup: [
			'DROP SCHEMA IF EXISTS cat_e2e CASCADE',
			'CREATE SCHEMA cat_e2e',
			'CREATE TABLE cat_e2e.held (id integer PRIMARY KEY, n integer)',
			'INSERT INTO cat_e2e.held VALUES (1, 0)',
			'CREATE FUNCTION cat_e2e.doubled(n integer) RETURNS integer LANGUAGE sql AS $$ SELECT n * 2 $$',
		],
		teardown: ['DROP SCHEMA cat_e2e CASCADE'],
		call: 'SELECT cat_e2e.doubled(2)',
		routine: 'doubled',
		parts: ['cat_e2e', 'doubled'],
		definition: /^-- Definition of cat_e2e\.doubled \(function\)\n\nCREATE OR REPLACE FUNCTION cat_e2e\.doubled\(n integer\)/,
		running: sql => `SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '${sql}'`,
	},
	{
		name: 'MariaDB',
		request: mariaDbRequest,
		kind: 'mysql',
		setup: [
			'DROP TABLE IF EXISTS cat_e2e_held',
			'DROP PROCEDURE IF EXISTS cat_e2e_proc',
			'CREATE TABLE cat_e2e_held (id int PRIMARY KEY, n int)',
			'INSERT INTO cat_e2e_held VALUES (1, 0)',
			'CREATE PROCEDURE cat_e2e_proc() SELECT 1',
		],
		teardown: ['DROP TABLE cat_e2e_held', 'DROP PROCEDURE cat_e2e_proc'],
		call: 'CALL cat_e2e_proc()',
		routine: 'cat_e2e_proc',
		parts: ['cat_e2e_proc'],
		definition: /^-- Definition of cat_e2e_proc \(procedure\)\n\nCREATE .*PROCEDURE `cat_e2e_proc`\(\)\s+SELECT 1\n$/,
		running: sql => `SELECT COUNT(*) FROM information_schema.processlist WHERE info = '${sql}'`,
	},
];

/** Ctrl+clicks the middle of `word` on the editor's first line. */
async function ctrlClickWord(page: Page, word: string): Promise<void> {
	await nextFrames(page);
	const point = await page.evaluate(w => {
		const editor = (window as any).ostrafelTest.editor();
		const line: string = editor.getModel().getLineContent(1);
		editor.setScrollPosition({ scrollLeft: 0, scrollTop: 0 });
		editor.layout();
		const at = editor.getScrolledVisiblePosition({ lineNumber: 1, column: line.indexOf(w) + 1 + Math.floor(w.length / 2) });
		const box = editor.getDomNode().getBoundingClientRect();
		return { x: box.left + at.left + 1, y: box.top + at.top + at.height / 2 };
	}, word);
	await page.keyboard.down('Control');
	await page.mouse.click(point.x, point.y);
	await page.keyboard.up('Control');
}

async function firstCell(page: Page, profile: Profile, sql: string): Promise<unknown> {
	const reply = await invokeInPage<{ results: { rows: unknown[][] }[] }>(page, 'execute_query', { id: profile.id, sql });
	return reply.results[0].rows[0][0];
}

describe('catalogue queries beside the user\'s session', () => {
	const bench = useWorkbench('ostrafel-catalogue-');

	for (const c of cases) {
		test(`${c.name}: the routine list and a definition come while the user's statement waits for a lock`, async () => {
			const { page } = bench;
			const sent = watchCalls(page);
			const user = await prepareProfile(page, c.request(`${c.name} user`));
			const locker = await prepareProfile(page, c.request(`${c.name} locker`));
			const watcher = await prepareProfile(page, c.request(`${c.name} watcher`));
			const run = (profile: Profile, sql: string) => invokeInPage(page, 'execute_query', { id: profile.id, sql });
			for (const sql of c.setup) {
				await run(user, sql);
			}
			const held = c.kind === 'postgres' ? 'cat_e2e.held' : 'cat_e2e_held';
			const waiting = `UPDATE ${held} SET n = n + 1 WHERE id = 1`;
			try {
				await run(locker, 'BEGIN');
				await run(locker, `SELECT n FROM ${held} WHERE id = 1 FOR UPDATE`);
				// The user's statement, sent as the page sends a run; its reply is awaited at the end.
				await page.evaluate(([id, sql]) => {
					const w = window as any;
					w.userRun = w.ostrafelTest.invoke('execute_query', { id, sql }).then(() => 'ok', (e: unknown) => String(e));
				}, [user.id, waiting] as const);
				while (Number(await firstCell(page, watcher, c.running(waiting))) !== 1) {
					await nextFrames(page);
				}

				await bindScratchTab(page, user);
				await page.waitForFunction(name => ((window as any).ostrafelTest.tabs().active.routines ?? [])
					.some((r: { name: string }) => r.name === name), c.routine);
				await setEditorText(page, c.call, { lineNumber: 1, column: 1 });
				const before = await page.evaluate(() => (window as any).ostrafelTest.tabs().active.id);
				await ctrlClickWord(page, c.routine);
				await page.waitForFunction(id => (window as any).ostrafelTest.tabs().active.id !== id, before);
				expect(await page.evaluate(() => (window as any).ostrafelTest.tabs().active.model.getValue())).toMatch(c.definition);

				// The user's statement is still waiting where it was.
				expect(Number(await firstCell(page, watcher, c.running(waiting)))).toBe(1);
				await run(locker, 'COMMIT');
				expect(await page.evaluate(() => (window as any).userRun)).toBe('ok');
				expect(Number(await firstCell(page, watcher, `SELECT n FROM ${held} WHERE id = 1`))).toBe(1);
			} finally {
				await run(locker, 'ROLLBACK').catch(() => undefined);
				for (const sql of c.teardown) {
					await run(user, sql);
				}
			}

			// The page's catalogue texts went by their own command, and only by it.
			const routineList = routineListSql[c.kind];
			const lookups = new Set(definitionLookups(c.kind, c.parts).map(l => l.sql));
			expect(sent.filter(s => s.sql === routineList).map(s => s.cmd)).toEqual(['catalogue_query']);
			const looked = sent.filter(s => lookups.has(s.sql));
			expect(looked.length).toBeGreaterThan(0);
			expect(looked.filter(s => s.cmd !== 'catalogue_query')).toEqual([]);
			expect(page.problems).toEqual([]);
		});
	}
});
