// A 100,000-row reply read in the real application window (WebKitGTK under
// Xvfb) as a run reads it: its first rows are drawn while the rest is read,
// then the whole result, whose columns fit the widest texts far down too.
// Screenshots are artefacts, not assertions.

import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openAppWindow, pollUntil as waitFor, type AppWindow, type WebDriverSession, WORKBENCH_READY } from './webdriver';

const repoRoot = resolve(__dirname, '../..');
const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repoRoot, 'build');
const executable = join(buildDir, 'src/ostrafel');
const shellBridgeBuilt = existsSync(join(repoRoot, 'src/platform/shell/bridge.cpp'));

// Every draw of the grid is noted (its row count and the meta line's mark) while the reply is read.
const READ_100K = `
	const test = window.ostrafelTest;
	test.setRowLimit(100000);
	const rows = [];
	for (let i = 1; i <= 100000; i++) {
		const name = i === 99990 ? 'the longest name of them all, far down' : 'name ' + (i % 977);
		rows.push(JSON.stringify([i, name, 'x'.repeat(i % 40), i % 2 === 0]));
	}
	const reply = '{"ok":true,"value":{"results":[{"columns":["id","name","pad","flag"],"rows":[' + rows.join(',')
		+ '],"duration_ms":1,"rows_affected":null,"messages":[]}],"error":null}}';
	const container = document.getElementById('results-container');
	window.draws = [];
	new MutationObserver(() => {
		const rows = test.shownRowCount();
		const mark = document.getElementById('results-meta').textContent.slice(0, 1);
		const last = window.draws.at(-1);
		if (rows > 0 && (last?.rows !== rows || last?.mark !== mark)) {
			window.draws.push({ rows, mark });
		}
	}).observe(container, { childList: true, subtree: true });
	window.readDone = false;
	test.showReply(reply).then(() => { window.readDone = true; });`;

const CUT = `return Array.from(document.querySelectorAll('#results-container tbody td'))
	.filter(td => td.scrollWidth > td.clientWidth).map(td => td.textContent);`;

describe.skipIf(!shellBridgeBuilt)('a large reply arriving in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	const artifacts = process.env.OSTRAFEL_ARTIFACTS ?? join(repoRoot, '.artifacts');
	const script = <T>(code: string) => session.execute<T>(code);

	beforeAll(async () => {
		app = await openAppWindow(executable);
		({ session } = app);
		mkdirSync(artifacts, { recursive: true });
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('100,000 rows: the first screen of them while the rest is read, then all; no cell is cut', async () => {
		await waitFor('the workbench', () => script(WORKBENCH_READY));
		await script('window.ostrafelTest.tabs().openScratchTab()');
		await script(READ_100K);
		await waitFor('the whole result', () => script('return window.readDone'));
		writeFileSync(join(artifacts, 'webkit-arrival-100k-whole.png'), await session.screenshot());
		const draws = await script<{ rows: number; mark: string }[]>('return window.draws');
		expect(draws[0].mark).toBe('⟳');
		expect(draws[0].rows).toBeLessThan(1000);
		expect(draws.at(-1)).toEqual({ rows: 100000, mark: '✓' });
		// The first rows, then the whole result: the grid is not drawn in between.
		expect(draws.map(d => d.rows)).toEqual([draws[0].rows, 100000]);
		expect(await script(CUT)).toEqual([]);

		await script('const c = document.getElementById("results-container"); c.scrollTop = c.scrollHeight;');
		await waitFor('the last rows', () => script('return Array.from(document.querySelectorAll("#results-container tbody tr:not(.grid-spacer)")).pop()?.cells[0].textContent === "100000"'));
		expect(await script<string[]>('return Array.from(document.querySelectorAll("#results-container tbody td:nth-child(3)")).map(td => td.textContent)'))
			.toContain('the longest name of them all, far down');
		expect(await script(CUT)).toEqual([]);
		writeFileSync(join(artifacts, 'webkit-arrival-100k-bottom.png'), await session.screenshot());
	});
});
