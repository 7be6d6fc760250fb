// The stored session across restarts of the real program (WebKitGTK under
// Xvfb), in one home that outlives each window: a clean file of 2.3 MB comes
// back from the file itself, unmarked, and a file of 20 MB with an unsaved
// edit comes back with its whole edited text, both after a first and after a
// second restart. The texts are compared in full (their length and two hashes
// over every character, computed alike here and in the page).

import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, EDITOR_INPUT, Keys, openAppWindow, reloadAppPage, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';

// The same function runs here and, as text, in the page.
const DIGEST = `(text) => {
	let a = 0x811c9dc5, b = 0;
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		a = Math.imul(a ^ c, 16777619);
		b = (Math.imul(b, 31) + c) | 0;
	}
	return text.length + ':' + (a >>> 0) + ':' + (b >>> 0);
}`;
const digest = new Function(`return ${DIGEST}`)() as (text: string) => string;

/** A text of about `bytes` bytes, in numbered lines. */
function sqlText(bytes: number, tag: string): string {
	const lines: string[] = [];
	let size = 0;
	for (let i = 1; size < bytes; i++) {
		const line = `SELECT ${i} AS ${tag}_line, 'padding to make the line a little longer' AS filler;\n`;
		lines.push(line);
		size += line.length;
	}
	return lines.join('');
}

/** The label and the text's digest of every tab, in bar order. */
async function shownTabs(session: WebDriverSession): Promise<{ label: string; path: string | null; digest: string }[]> {
	return session.execute(`const digest = ${DIGEST};
		const labels = [...document.querySelectorAll('#tabs .tab .tab-label')].map(el => el.textContent);
		return window.ostrafelTest.tabs().all.map((tab, i) => ({ label: labels[i], path: tab.filePath, digest: digest(tab.model.getValue()) }));`);
}

/** As `waitFor`, with room for reading and drawing some 40 MB of text on a loaded machine (up to 3 minutes). */
async function waitForBig(session: WebDriverSession, what: string, script: string): Promise<void> {
	for (let attempt = 0; attempt < 1800; attempt++) {
		if (await session.execute<boolean>(script)) {
			return;
		}
		await new Promise(done => setTimeout(done, 100));
	}
	throw new Error(`gave up waiting for ${what}`);
}

/** Writes the session as the window's closing would, and closes the window. */
async function closeWindow(app: AppWindow): Promise<void> {
	await app.session.executeAsync('window.ostrafelFlushBeforeClose().then(() => done(true), e => done(String(e)))');
	await app.stop();
}

describe.skipIf(!SHELL_BRIDGE_BUILT)('the session across restarts of the program', () => {
	const home = mkdtempSync(join(tmpdir(), 'ostrafel-webkit-session-'));
	let app: AppWindow | null = null;
	afterAll(async () => {
		await app?.stop();
		rmSync(home, { recursive: true, force: true });
	});

	test('a clean 2.3 MB file and a 20 MB file with an unsaved edit come back whole, twice', async () => {
		const work = join(home, 'work');
		mkdirSync(work, { recursive: true });
		const clean = join(work, 'two_mb.sql');
		const big = join(work, 'big.sql');
		const cleanText = sqlText(2_300_000, 'clean');
		const bigText = sqlText(20_000_000, 'big');
		writeFileSync(clean, cleanText);
		writeFileSync(big, bigText);

		app = await openAppWindow(APP_EXECUTABLE, {}, undefined, home);
		let session = app.session;
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		await session.execute(`localStorage.setItem("ostrafel.fileExplorer.v1", ${JSON.stringify(JSON.stringify({ rootPath: work, expanded: [work], collapsed: false }))})`);
		await reloadAppPage(session);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		for (const [path, name] of [[clean, 'two_mb.sql'], [big, 'big.sql']]) {
			const row = `#file-explorer .fe-row[data-path="${path}"]`;
			await waitFor(session, `the row of ${name}`, `return document.querySelector(${JSON.stringify(row)}) !== null`);
			await session.click(row);
			await waitForBig(session, `the tab of ${name}`, `return document.querySelector("#tabs .tab.active .tab-label")?.textContent === ${JSON.stringify(name)}`);
		}
		await waitFor(session, 'the editor', 'return document.querySelector("#editor-container .view-lines") !== null');
		await session.click('#editor-container .view-lines');
		// Ctrl+Home, Ctrl let go, then the line: one sequence of keys.
		const typed = '-- edited before the first line';
		await session.type(EDITOR_INPUT, `${Keys.control}\uE011${Keys.control}${typed}\uE007`);
		// The driver answers once it has sent the keys, not once the page has taken them all:
		// under load the last ones reach the 20 MB text later.
		const firstLine = bigText.slice(0, bigText.indexOf('\n'));
		await waitForBig(session, 'the typed line above the first one', `const model = window.ostrafelTest.editor().getModel();
			return model.getLineContent(1) === ${JSON.stringify(typed)} && model.getLineContent(2) === ${JSON.stringify(firstLine)}`);
		await waitFor(session, 'the unsaved mark', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "• big.sql"');
		const editedText = `${typed}\n${bigText}`;
		const expected = (tabs: { label: string; path: string | null; digest: string }[]) => tabs
			.filter(tab => tab.path === clean || tab.path === big)
			.map(tab => [tab.label, tab.digest]);
		const want = [['two_mb.sql', digest(cleanText)], ['• big.sql', digest(editedText)]];
		expect(expected(await shownTabs(session))).toEqual(want);
		await closeWindow(app);
		app = null;

		for (const restart of [1, 2]) {
			app = await openAppWindow(APP_EXECUTABLE, {}, undefined, home);
			session = app.session;
			await waitFor(session, 'the workbench', WORKBENCH_READY);
			await waitForBig(session, 'the restored tabs', 'return [...document.querySelectorAll("#tabs .tab .tab-label")].some(el => el.textContent === "• big.sql")');
			expect(expected(await shownTabs(session)), `restart ${restart}`).toEqual(want);
			await saveScreenshot(session, `webkit-session-restart-${restart}.png`);
			await closeWindow(app);
			app = null;
		}

		// The snapshot itself stays small: the long unsaved text is kept beside it, the clean one not at all.
		const store = join(home, '.config', 'ostrafel');
		expect(statSync(join(store, 'session.json')).size).toBeLessThan(4 << 20);
		const beside = readdirSync(store).filter(name => name.startsWith('session-tab-') && name.endsWith('.txt'));
		expect(beside.map(name => statSync(join(store, name)).size)).toEqual([Buffer.byteLength(editedText)]);
	}, 600_000);
});

// The big scratch tab's lines: about 20 MB.
const BIG_LINES = Number(process.env.OSTRAFEL_TEST_BIG_LINES ?? 900_000);

describe.skipIf(!SHELL_BRIDGE_BUILT)('typing while the session is restored', () => {
	const home = mkdtempSync(join(tmpdir(), 'ostrafel-webkit-restore-typing-'));
	let app: AppWindow | null = null;
	afterAll(async () => {
		await app?.stop();
		rmSync(home, { recursive: true, force: true });
	});

	test('keys typed into the first tab shown land there whole, and no other tab changes', async () => {
		const work = join(home, 'work');
		mkdirSync(work, { recursive: true });
		const files = [join(work, 'first.sql'), join(work, 'second.sql')];
		files.forEach((path, i) => writeFileSync(path, sqlText(3_000 * (i + 1), `file${i}`)));
		// Five scratch tabs, the fourth of 20 MB, and two file tabs, stored as the window's closing stores them.
		app = await openAppWindow(APP_EXECUTABLE, {}, undefined, home);
		let session = app.session;
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		await session.execute(`const tabs = window.ostrafelTest.tabs();
			for (let i = 0; i < 5; i++) tabs.markDirty(tabs.restoreScratchTab(i === 3 ? 'SELECT 1 AS big_line;\\n'.repeat(Number(arguments[1])) : 'SELECT ' + i + ' AS scratch;\\n').id);
			for (const [path, text] of arguments[0]) tabs.openFileTab(path, text);`, files.map(path => [path, readFileSync(path, 'utf8')]), BIG_LINES);
		const before = await shownTabs(session);
		expect(before).toHaveLength(7);
		await closeWindow(app);
		app = null;

		app = await openAppWindow(APP_EXECUTABLE, {}, undefined, home);
		session = app.session;
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		// As soon as a tab is shown, the user types into it.
		const typedInto = await waitFor<string>(session, 'a restored tab', 'return window.ostrafelTest.tabs().active?.id ?? null');
		const marker = 'zqxtypedherezqx';
		// Keys as the keyboard sends them to the focused editor (Ctrl+Home first, so the marker goes before the first line).
		await session.performActions([{
			type: 'key', id: 'keyboard', actions: [
				{ type: 'keyDown', value: Keys.control }, { type: 'keyDown', value: '\uE011' }, { type: 'keyUp', value: '\uE011' }, { type: 'keyUp', value: Keys.control },
				...[...marker].flatMap(value => [{ type: 'keyDown', value }, { type: 'keyUp', value }]),
			],
		}]);
		const total = before.reduce((sum, tab) => sum + Number(tab.digest.split(':')[0]), 0) + marker.length;
		await waitForBig(session, 'every restored tab and every typed key', `const tabs = window.ostrafelTest.tabs().all;
			return tabs.length === 7 && tabs.reduce((sum, tab) => sum + tab.model.getValueLength(), 0) === ${total}`).catch(async error => {
			console.log(JSON.stringify({ before, total, now: await session.execute('return window.ostrafelTest.tabs().all.map(t => [t.filePath, t.model.getValueLength(), t.model.getValue().slice(0, 700)])') }));
			throw error;
		});
		await saveScreenshot(session, 'webkit-session-typed-during-restore.png');
		const after = await shownTabs(session);
		const typedIndex = await session.execute<number>(`return window.ostrafelTest.tabs().all.findIndex(tab => tab.id === ${JSON.stringify(typedInto)})`);
		expect(typedIndex).toBeGreaterThanOrEqual(0);
		const typed = await session.execute<{ head: string; rest: string }>(`const digest = ${DIGEST};
			const text = window.ostrafelTest.tabs().all[${typedIndex}].model.getValue();
			return { head: text.slice(0, ${marker.length}), rest: digest(text.slice(${marker.length})) };`);
		expect(typed).toEqual({ head: marker, rest: before[typedIndex].digest });
		// Every other tab holds what it held; the typed one its text after the marker; the active tab is still the one typed into.
		expect(after.map((tab, i) => i === typedIndex ? tab.path : tab.digest)).toEqual(before.map((tab, i) => i === typedIndex ? tab.path : tab.digest));
		expect(await session.execute<string>('return window.ostrafelTest.tabs().active?.id')).toBe(typedInto);
		await closeWindow(app);
		app = null;
	}, 600_000);
});
