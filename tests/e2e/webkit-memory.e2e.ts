// In the real application window (WebKitGTK under Xvfb, a test build whose
// page can force a full collection of its heap): a big result the pane no
// longer shows is collected, and the heap shrinks back, once another result
// or an empty pane takes its place.

import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, openAppWindow, pollUntil as waitFor, SHELL_BRIDGE_BUILT, type WebDriverSession, WORKBENCH_READY } from './webdriver';

// 100,000 rows of distinct texts, shown as a finished run shows them; the result is watched weakly.
const SHOW_BIG = `
	const rows = [];
	for (let i = 0; i < 100000; i++) {
		rows.push(JSON.stringify([i, 'name ' + i, 'text of row ' + i]));
	}
	window.ostrafelTest.showResults('[{"columns":["id","name","text"],"rows":[' + rows.join(',') + '],"duration_ms":1,"rows_affected":null,"messages":[]}]');
	window.watchedResult = new WeakRef(window.ostrafelTest.shownResult());`;

/** The heap's size after a full collection (each script runs in a task of its own). */
const COLLECTED_HEAP = 'return window.ostrafelCollectGarbage().heapSize';
const WATCHED_LIVES = 'return window.watchedResult.deref() !== undefined';

describe.skipIf(!SHELL_BRIDGE_BUILT)('memory in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	const script = <T>(code: string) => session.execute<T>(code);

	/** Shows the big result and filters it, as a user would. */
	const showBigFiltered = async () => {
		await script(SHOW_BIG);
		await waitFor('the grid', () => script('return document.querySelector("#results-container tbody tr:not(.grid-spacer)") !== null'));
		// The filter's texts are kept per result as well.
		await session.type('#results-filter', 'name 9');
		await waitFor('the filter', () => script('return document.getElementById("results-meta").textContent.includes("match")'));
	};
	const clearFilter = () => script('const f = document.getElementById("results-filter"); f.value = ""; f.dispatchEvent(new Event("input"));');

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE, { OSTRAFEL_TEST_COLLECT_GARBAGE: '1' });
		({ session } = app);
		await waitFor('the workbench', () => script(WORKBENCH_READY));
		await script('window.ostrafelTest.tabs().openScratchTab()');
		// Once before anything is measured: what the page loads and compiles
		// the first time it shows a big result stays for the page's life, and
		// is not the result's.
		await showBigFiltered();
		await clearFilter();
		await script('window.ostrafelTest.showResults("[]")');
		await waitFor('the first big result collected', () => script('window.ostrafelCollectGarbage(); return window.watchedResult.deref() === undefined'));
	});
	afterAll(async () => {
		await app?.stop();
	});

	const cases = [
		{ name: 'another result in its place', next: 'window.ostrafelTest.showResults(\'[{"columns":["a"],"rows":[[1]],"duration_ms":1,"rows_affected":null,"messages":[]}]\')' },
		{ name: 'an empty pane', next: 'window.ostrafelTest.showResults("[]")' },
	];

	test.each(cases)('a shown 100,000-row result is collected once $name', async ({ next }) => {
		const empty = await script<number>(COLLECTED_HEAP);
		await showBigFiltered();
		const holding = await script<number>(COLLECTED_HEAP);
		expect(await script(WATCHED_LIVES)).toBe(true);

		await clearFilter();
		await script(next);
		// What the page queued for the old grid lets go of it once it has seen the grid is gone.
		await waitFor('the old result collected', () => script('window.ostrafelCollectGarbage(); return window.watchedResult.deref() === undefined'));
		const released = await script<number>(COLLECTED_HEAP);
		expect(await script(WATCHED_LIVES)).toBe(false);
		// The rows took more than 10 MB; what stays is about what the page held before them.
		expect(holding - empty).toBeGreaterThan(8 * 1048576);
		expect(released - empty).toBeLessThan((holding - empty) / 4);
	});
});
