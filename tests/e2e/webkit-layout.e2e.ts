// The workbench fits the application window (WebKitGTK under Xvfb) at its
// smallest size and at larger ones: every control of the sidebar, the tab
// bar, the results toolbar, the result tabs and the status bar is drawn
// whole, inside the window, and on top where it is (nothing covers or cuts
// it), and no two of them overlap. The explorer's empty state is checked the
// same way. The window gets an X screen of its own, larger than the largest
// size. The screenshots are artefacts, looked at by people.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, callBridge, openAppWindow, saveScreenshot, SHELL_BRIDGE_BUILT, waitFor, type WebDriverSession, WORKBENCH_READY } from './webdriver';
import { sqliteRequest } from './profiles';

const SCREEN = '2000x1200';

/**
 * Groups of controls: each control must be drawn whole, inside the window and
 * on top at its centre and near its corners; the controls of all groups must
 * not overlap one another.
 */
const CONTROLS = [
	'.sidebar-header > *', '#connection-list .conn-item', '.fe-header > *:not(:empty)', '.fe-empty > *',
	'#tabs .tab', '#tabbar > button',
	'.results-toolbar > :not(.toolbar-spacer)', '#result-tabs > *',
	'#status-left', '#status-right',
];
/** Areas that must not overlap one another, and each be on top at its centre. */
const AREAS = ['#sidebar', '#tabbar', '.editor-pane', '.results-toolbar', '#result-tabs', '#results-container', '.statusbar'];

/** Runs in the page: what does not fit, as readable lines; none when all fits. */
const LAYOUT_PROBLEMS = `
const controls = ${JSON.stringify(CONTROLS)};
const areas = ${JSON.stringify(AREAS)};
const problems = [];
const name = el => el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + (el.className || '').toString().split(' ').join('.')
	+ (el.textContent ? ' "' + el.textContent.trim().slice(0, 24) + '"' : '');
const shown = el => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'; };
const width = innerWidth, height = innerHeight;
const onTop = (el, points) => {
	for (const [x, y] of points) {
		const hit = document.elementFromPoint(x, y);
		if (!hit || !(hit === el || el.contains(hit))) {
			problems.push(name(el) + ' is covered at (' + Math.round(x) + ', ' + Math.round(y) + ') by ' + (hit ? name(hit) : 'nothing'));
			return;
		}
	}
};
const inWindow = (el, r) => {
	if (r.left < -0.5 || r.top < -0.5 || r.right > width + 0.5 || r.bottom > height + 0.5) {
		problems.push(name(el) + ' leaves the window: ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
	}
};
const boxes = [];
for (const selector of controls) {
	for (const el of document.querySelectorAll(selector)) {
		if (!shown(el)) continue;
		const r = el.getBoundingClientRect();
		inWindow(el, r);
		const inset = Math.min(2, r.width / 4, r.height / 4);
		onTop(el, [[(r.left + r.right) / 2, (r.top + r.bottom) / 2], [r.left + inset, r.top + inset], [r.right - inset, r.top + inset],
			[r.left + inset, r.bottom - inset], [r.right - inset, r.bottom - inset]]);
		boxes.push([el, r]);
	}
}
const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
for (let i = 0; i < boxes.length; i++) {
	for (let j = i + 1; j < boxes.length; j++) {
		const [a, ra] = boxes[i], [b, rb] = boxes[j];
		if (!a.contains(b) && !b.contains(a) && overlap(ra, rb)) problems.push(name(a) + ' overlaps ' + name(b));
	}
}
const areaBoxes = [];
for (const selector of areas) {
	const el = document.querySelector(selector);
	if (!el || !shown(el)) continue;
	const r = el.getBoundingClientRect();
	inWindow(el, r);
	onTop(el, [[(r.left + r.right) / 2, (r.top + r.bottom) / 2]]);
	areaBoxes.push([el, r]);
}
for (let i = 0; i < areaBoxes.length; i++) {
	for (let j = i + 1; j < areaBoxes.length; j++) {
		const [a, ra] = areaBoxes[i], [b, rb] = areaBoxes[j];
		if (!a.contains(b) && !b.contains(a) && overlap(ra, rb)) problems.push(name(a) + ' overlaps ' + name(b));
	}
}
if (document.documentElement.scrollWidth > width || document.documentElement.scrollHeight > height) {
	problems.push('the page scrolls: ' + document.documentElement.scrollWidth + ' x ' + document.documentElement.scrollHeight);
}
return problems;`;

/** Two result sets with messages, so that the result tabs show, and a few columns. */
const RESULTS = JSON.stringify([
	{ columns: ['id', 'first_name', 'last_name', 'email', 'created_at'], rows: Array.from({ length: 40 }, (_, i) => [i, `First ${i}`, `Last ${i}`, `user${i}@example.com`, '2024-03-05 10:00:00']), duration_ms: 12, rows_affected: null, messages: ['(40 rows affected)'] },
	{ columns: [], rows: [], duration_ms: 3, rows_affected: 3, messages: ['(3 rows affected)'] },
]);

describe.skipIf(!SHELL_BRIDGE_BUILT)('the workbench in the application window at every size', () => {
	let app: AppWindow;
	let session: WebDriverSession;

	const resize = async (width: number, height: number) => {
		await session.setWindowSize(width, height);
		await waitFor(session, `the page at ${width} x ${height}`, `return innerWidth === ${width} && innerHeight === ${height}`);
		// The compaction observers run in the frame after the size change; then a second frame is drawn.
		await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => done()))');
	};

	beforeAll(async () => {
		app = await openAppWindow(APP_EXECUTABLE, {}, SCREEN);
		session = app.session;
		await waitFor(session, 'the workbench', 'const app = document.querySelector(".app"); return app && !app.inert');
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('the explorer\'s empty state: its text and its button apart, neither cut', async () => {
		await resize(900, 600);
		expect(await session.execute('return document.querySelector("#file-explorer .fe-empty")?.textContent'))
			.toBe('No folder open. Pick one to browse your SQL files.📂 Open folder…');
		await saveScreenshot(session, 'webkit-layout-explorer-empty.png');
		expect(await session.execute(LAYOUT_PROBLEMS)).toEqual([]);
		// The text's last line ends clear of the button's border, descenders included.
		const { textBottom, buttonTop } = await session.execute<{ textBottom: number; buttonTop: number }>(`
			const text = document.querySelector("#file-explorer .fe-empty > div");
			const range = document.createRange();
			range.selectNodeContents(text);
			const lines = Array.from(range.getClientRects());
			return { textBottom: Math.max(...lines.map(r => r.bottom)), buttonTop: document.querySelector("#file-explorer .fe-open-btn").getBoundingClientRect().top };`);
		expect(buttonTop - textBottom).toBeGreaterThanOrEqual(4);
	}, 120_000);

	test.each<[number, number]>([[900, 600], [1360, 860], [1920, 1080]])('%i x %i: nothing covers or cuts anything', async (width, height) => {
		if (!(await session.execute<boolean>('return document.querySelectorAll("#tabs .tab").length > 0'))) {
			// A saved profile with a long name, three tabs and two result sets, one with messages.
			const database = join(app.home, 'layout.db');
			writeFileSync(database, '');
			await callBridge(session, 'save_connection', {
				req: sqliteRequest('Warehouse reporting (read-only)', database),
			});
			await session.execute('location.assign(location.href)');
			await waitFor(session, 'the saved profile', 'const app = document.querySelector(".app");'
				+ ' return app && !app.inert && document.querySelector("#connection-list .conn-item") !== null');
			await session.execute(`
				const tabs = window.ostrafelTest.tabs();
				for (let i = 0; i < 3; i++) tabs.openScratchTab();
				window.ostrafelTest.showResults(${JSON.stringify(RESULTS)});`);
			await waitFor(session, 'the tabs and results', 'return document.querySelectorAll("#tabs .tab").length === 3'
				+ ' && document.querySelectorAll("#result-tabs .result-tab").length === 3');
		}
		await resize(width, height);
		await saveScreenshot(session, `webkit-layout-${width}x${height}.png`);
		expect(await session.execute(LAYOUT_PROBLEMS)).toEqual([]);
	}, 120_000);
});

describe.skipIf(!SHELL_BRIDGE_BUILT)('the window on a screen of 1280 x 800', () => {
	let app: AppWindow;
	afterAll(async () => {
		await app?.stop();
	});

	test('opens at a size that fits the screen, the status bar and every control inside it', async () => {
		app = await openAppWindow(APP_EXECUTABLE, {}, '1280x800');
		const { session } = app;
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		await session.execute('window.ostrafelTest.tabs().openScratchTab()');
		await session.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => done()))');
		await saveScreenshot(session, 'webkit-layout-screen-1280x800.png');
		const size = await session.execute<{ width: number; height: number; statusBottom: number }>(
			'return { width: outerWidth, height: outerHeight, statusBottom: document.querySelector(".statusbar").getBoundingClientRect().bottom }');
		expect(size.width).toBeLessThanOrEqual(1280);
		expect(size.height).toBeLessThanOrEqual(800);
		expect(size.statusBottom).toBeLessThanOrEqual(800);
		expect(await session.execute(LAYOUT_PROBLEMS)).toEqual([]);
	}, 120_000);
});
