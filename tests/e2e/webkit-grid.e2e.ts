// A 100,000-row result in the real application window (WebKitGTK under
// Xvfb): a header click sorts it, the scroll reaches the last row, typing in
// the filter box narrows it, and no cell is cut at any step, also where the
// widest texts lie far down. A reply of as many rows, read as a run reads
// it, draws its first rows while the rest is read, then the whole result.
// Screenshots of each step are artefacts, not assertions.

import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, openAppWindow, pollUntil as waitFor, saveScreenshot, SHELL_BRIDGE_BUILT, type WebDriverSession, WORKBENCH_READY } from './webdriver';

// Rows of every cell kind; the longest texts of two columns come near the end.
const SHOW_100K = `
	window.ostrafelTest.setRowLimit(100000);
	const rows = [];
	for (let i = 0; i < 100000; i++) {
		const name = i === 99990 ? 'the longest name of them all, far down' : i === 99995 ? '漢字の名前漢字の名前漢字' : 'name ' + (i % 977);
		rows.push(JSON.stringify([i, (i * 7919) % 100003, name, (i % 1000) / 8, (i % 10000) / 100 + '.25', i % 13 === 0 ? null : 'x'.repeat(i % 40), i % 2 === 0]));
	}
	window.ostrafelTest.showResults('[{"columns":["id","k","name","f","dec","pad","flag"],"rows":[' + rows.join(',') + '],"duration_ms":1,"rows_affected":null,"messages":[]}]');`;

// Every draw of the grid is noted (its row count and the meta line's mark) while the reply is read.
const READ_100K = `
	const test = window.ostrafelTest;
	test.setRowLimit(100000);
	const filter = document.getElementById('results-filter');
	filter.value = '';
	filter.dispatchEvent(new Event('input'));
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

/** The shown rows' cells (row number first), and the texts of cells too narrow for them. */
const SHOWN = `
	const rows = Array.from(document.querySelectorAll('#results-container tbody tr:not(.grid-spacer)'));
	return {
		rows: rows.map(tr => Array.from(tr.cells).map(td => td.textContent)),
		cut: rows.flatMap(tr => Array.from(tr.cells)).filter(td => td.scrollWidth > td.clientWidth).map(td => td.textContent),
	};`;

interface Shown {
	rows: string[][];
	cut: string[];
}

describe.skipIf(!SHELL_BRIDGE_BUILT)('a large result in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	const script = <T>(code: string) => session.execute<T>(code);
	const shown = () => script<Shown>(SHOWN);

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE);
		({ session } = app);
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('100,000 rows: sort by a header click, scroll to the end, filter; no cell is cut', async () => {
		await waitFor('the workbench', () => script(WORKBENCH_READY));
		await script('window.ostrafelTest.tabs().openScratchTab()');
		await script(SHOW_100K);
		const first = await waitFor('the grid', async () => {
			const now = await shown();
			return now.rows.length > 0 ? now : null;
		});
		expect(first.rows[0]).toEqual(['1', '0', '0', 'name 0', '0', '0.25', 'NULL', 'true']);
		expect(first.cut).toEqual([]);

		// To the end: the last row number is 100,000, and the long texts far down fit.
		await script('const c = document.getElementById("results-container"); c.scrollTop = c.scrollHeight;');
		const bottom = await waitFor('the last rows', async () => {
			const now = await shown();
			return now.rows.at(-1)?.[0] === '100000' ? now : null;
		});
		expect(bottom.rows.map(r => r[3])).toEqual(expect.arrayContaining(['the longest name of them all, far down', '漢字の名前漢字の名前漢字']));
		expect(bottom.cut).toEqual([]);
		await saveScreenshot(session, 'webkit-grid-100k-bottom.png');

		// Back at the top, a real click on the header "k" sorts ascending: its smallest values first.
		await script('document.getElementById("results-container").scrollTop = 0;');
		// (With the pointer: the driver's own click calls the sticky header cell not shown.)
		await session.performActions([{
			type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
				{ type: 'pointerMove', origin: await session.elementOrigin('#results-container thead th:nth-child(3) .col-label'), x: 0, y: 0 },
				{ type: 'pointerDown', button: 0 },
				{ type: 'pointerUp', button: 0 },
			],
		}]);
		await waitFor('the sort', () => script('return document.querySelector("#results-container thead th:nth-child(3) .col-label").textContent === "k ▲"'));
		const sorted = await shown();
		expect(sorted.rows.slice(0, 3).map(r => r.slice(0, 3))).toEqual([['1', '0', '0'], ['2', '47318', '1'], ['3', '94636', '2']]);
		expect(sorted.cut).toEqual([]);
		await saveScreenshot(session, 'webkit-grid-100k-sorted.png');

		// Typing in the filter box, in the sorted order.
		await session.type('#results-filter', 'name 97');
		const meta = await waitFor('the filter', async () => {
			const text = await script<string>('return document.getElementById("results-meta").textContent');
			// A count is final once the ✓ is there; before, the filter still looks for rows.
			return text.startsWith('✓') && text.includes('match') ? text : null;
		});
		expect(meta.replace(/[^\d a-z"]/g, '')).toBe(' 817 of 100000 rows match "name 97"  1 ms');
		const filtered = await shown();
		expect(filtered.rows.every(r => r[3].startsWith('name 97'))).toBe(true);
		expect(filtered.rows.slice(0, 3).map(r => r[0])).toEqual(['1', '2', '3']);
		const ks = filtered.rows.map(r => Number(r[2]));
		expect(ks).toEqual([...ks].sort((a, b) => a - b));
		expect(filtered.cut).toEqual([]);
		await saveScreenshot(session, 'webkit-grid-100k-filtered.png');

		// One key more narrows it; taking the text away key by key gives every row back, in the sorted order.
		const metaReads = (wanted: string) => waitFor(`the meta line "${wanted}"`, async () => {
			const text = await script<string>('return document.getElementById("results-meta").textContent');
			return text.replace(/[^\d a-z"]/g, '') === wanted ? text : null;
		});
		await session.type('#results-filter', '1');
		await metaReads(' 102 of 100000 rows match "name 971"  1 ms');
		const narrower = await shown();
		expect(narrower.rows.length).toBeGreaterThan(0);
		expect(narrower.rows.every(r => r[3] === 'name 971')).toBe(true);
		expect(narrower.rows.map(r => r[0])).toEqual(narrower.rows.map((_, i) => String(i + 1)));
		await saveScreenshot(session, 'webkit-grid-100k-narrower.png');
		await session.type('#results-filter', '\uE003'.repeat('name 971'.length));
		await metaReads(' 100000 rows  1 ms');
		const cleared = await shown();
		expect(cleared.rows.slice(0, 3).map(r => r.slice(0, 3))).toEqual(sorted.rows.slice(0, 3).map(r => r.slice(0, 3)));
		expect(cleared.cut).toEqual([]);
		await saveScreenshot(session, 'webkit-grid-100k-cleared.png');
	});

	test('100,000 rows: the first screen of them while the rest is read, then all; no cell is cut', async () => {
		await script(READ_100K);
		await waitFor('the whole result', () => script('return window.readDone'));
		await saveScreenshot(session, 'webkit-arrival-100k-whole.png');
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
		await saveScreenshot(session, 'webkit-arrival-100k-bottom.png');
	});
});
