// The plan dialog and the comparison dialog in the real application window
// (WebKitGTK under Xvfb), each used through the page and kept as a
// screenshot artefact.

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, callBridge, EDITOR_INPUT, Keys, openAppWindow, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';
import { postgresRequest, sqliteRequest } from './profiles';

describe.skipIf(!SHELL_BRIDGE_BUILT)('plans and comparison in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	let home: string;

	/** A saved profile "PG" of the PostgreSQL test server. */
	const savePostgresProfile = async () => {
		return callBridge<{ id: string }>(session, 'save_connection', { req: postgresRequest('PG') });
	};

	/** A tab opened from the connection list, its text replaced by `sql`. */
	const openWith = async (name: string, sql: string) => {
		await reloadAppPage(session);
		await waitFor(session, 'the list', `return Array.from(document.querySelectorAll("#connection-list .conn-name")).some(e => e.textContent === ${JSON.stringify(name)})`);
		await session.execute(`Array.from(document.querySelectorAll("#connection-list .conn-name")).find(e => e.textContent === ${JSON.stringify(name)}).click()`);
		await waitFor(session, 'the bound tab', `return Array.from(document.querySelectorAll("#tabs .tab .tab-label")).some(e => e.textContent === ${JSON.stringify(name)})`);
		await waitFor(session, 'the editor', 'return document.querySelector("#editor-container .view-lines") !== null');
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, `${Keys.control}a`);
		await session.type(EDITOR_INPUT, sql);
		await waitFor(session, 'the typed text', `return document.querySelector("#editor-container .view-lines").textContent.replace(/\\u00a0/g, " ").includes(${JSON.stringify(sql.slice(-10))})`);
	};

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE);
		({ session, home } = app);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('an estimated PostgreSQL plan in its dialog', async () => {
		const pg = await savePostgresProfile();
		await openWith('PG', 'SELECT c.relname, count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace GROUP BY c.relname');
		await session.execute('document.getElementById("plan-btn").click()');
		const operators = await waitFor<string[]>(session, 'the plan', `
			return document.getElementById("plan-dialog").open
				? Array.from(document.querySelectorAll("#plan-operators .plan-op-name")).map(e => e.textContent) : null;`);
		expect(operators.length).toBeGreaterThan(2);
		expect(operators[0].startsWith('⚠ ')).toBe(true);
		await saveScreenshot(session, 'webkit-plan.png');
		await session.execute('document.getElementById("plan-close").click()');
		await callBridge(session, 'delete_connection', { id: pg.id });
	}, 120_000);

	test('a long PostgreSQL plan: the first operators drawn at the top, the last one whole at the bottom once scrolled to the end', async () => {
		const pg = await savePostgresProfile();
		// An Append over 800 branches, each a scan of its own: more operators than the dialog draws whole.
		const branches = Array.from({ length: 800 }, (_, i) => `SELECT relname FROM pg_class WHERE relpages > ${i}`);
		await openWith('PG', 'SELECT 1');
		await session.execute(`window.ostrafelTest.editor().getModel().setValue(${JSON.stringify(branches.join('\nUNION ALL\n'))})`);
		await session.execute('document.getElementById("plan-btn").click()');
		await waitFor(session, 'the plan', 'return document.getElementById("plan-dialog").open && !document.getElementById("plan-btn").disabled');
		const VIEW = `
			const list = document.getElementById("plan-operators");
			const view = list.getBoundingClientRect();
			const texts = op => ["name", "cost", "detail"].map(part => op.querySelector(".plan-op-" + part).textContent);
			const expected = i => { const t = window.ostrafelTest.planOperatorTexts(i); return [t.name, t.cost, t.detail]; };
			const shown = Array.from(list.querySelectorAll(".plan-op")).map(op => ({ op, box: op.getBoundingClientRect() }))
				.filter(({ box }) => box.bottom > view.top && box.top < view.bottom);`;
		const top = await session.execute<{ first: string[]; expected: string[]; at: number; drawn: number; meta: string }>(`${VIEW}
			return { first: texts(shown[0].op), expected: expected(0), at: shown[0].box.top - view.top, drawn: list.querySelectorAll(".plan-op").length,
				meta: document.getElementById("plan-meta").textContent };`);
		expect(Number(/ · (\d+) operators · /.exec(top.meta)?.[1])).toBeGreaterThan(800);
		expect(top.first).toEqual(top.expected);
		expect(top.first[0].startsWith('⚠ ')).toBe(true);
		expect(top.at).toBe(0);
		expect(top.drawn).toBeLessThan(200);
		await session.execute('const list = document.getElementById("plan-operators"); list.scrollTop = list.scrollHeight;');
		// The blocks at the end are drawn at the next frame.
		const end = await waitFor<{ last: string[]; expected: string[]; bottom: number; view: number }>(session, 'the end drawn', `${VIEW}
			const last = shown[shown.length - 1];
			if (!last) {
				return null;
			}
			const figures = { last: texts(last.op), expected: expected(-1), bottom: last.box.bottom - view.top, view: list.clientHeight };
			return JSON.stringify(figures.last) === JSON.stringify(figures.expected) ? figures : null;`);
		expect(end.bottom).toBeCloseTo(end.view, 0);
		await saveScreenshot(session, 'webkit-plan-long-end.png');
		await session.execute('document.getElementById("plan-close").click()');
		await callBridge(session, 'delete_connection', { id: pg.id });
	}, 120_000);

	test('two SQLite files compared in the dialog', async () => {
		const [one, two] = ['one.db', 'two.db'].map(f => join(home, f));
		execFileSync('sqlite3', [one, "CREATE TABLE fruit (id INTEGER, name TEXT); INSERT INTO fruit VALUES (1, 'Apple'), (2, 'Pear'), (3, 'Plum');"]);
		execFileSync('sqlite3', [two, "CREATE TABLE fruit (id INTEGER, name TEXT); INSERT INTO fruit VALUES (3, 'Plum'), (2, 'Pear'), (4, 'Kiwi');"]);
		const a = await callBridge<{ id: string }>(session, 'save_connection', { req: sqliteRequest('One', one) });
		const b = await callBridge<{ id: string }>(session, 'save_connection', { req: sqliteRequest('Two', two) });
		await openWith('One', 'SELECT id, name FROM fruit');
		await session.execute('document.getElementById("diff-btn").click()');
		await waitFor(session, 'the dialog', 'return document.getElementById("diff-dialog").open');
		await session.execute(`document.getElementById("diff-conn-b").value = ${JSON.stringify(b.id)}`);
		await session.execute('document.getElementById("diff-run").click()');
		const titles = await waitFor<string[]>(session, 'the report', `
			const t = Array.from(document.querySelectorAll("#diff-results .diff-section h3")).map(e => e.textContent);
			return t.length && document.querySelectorAll("#diff-results .diff-grid tbody tr:not(.grid-spacer)").length === 2 ? t : null;`);
		expect(titles).toEqual(['Only in A — One (1 row)', 'Only in B — Two (1 row)']);
		await saveScreenshot(session, 'webkit-diff.png');
		await session.execute('document.getElementById("diff-close").click()');
		await callBridge(session, 'delete_connection', { id: a.id });
		await callBridge(session, 'delete_connection', { id: b.id });
	}, 120_000);
});
