// Start-up in two steps: the workbench is drawn before the editor library
// and what its buttons do have arrived, takes no input until then, and is
// whole once they have.

import { describe, expect, test } from 'vitest';
import { openPage } from './harness';
import { useWorkbench } from './steps';

describe('start-up', () => {
	const bench = useWorkbench('ostrafel-startup-');

	test('the workbench is drawn while the editor library and its wiring are held back, and works once they arrive', async () => {
		let release = () => { };
		const held = new Promise<void>(done => { release = done; });
		const heldBack = { library: /\/assets\/edcore\.main-[^/]*\.js$/, wiring: /\/assets\/wiring-[^/]*\.js$/ };
		const requested = new Set<string>();
		let allAsked = () => { };
		const asked = new Promise<void>(done => { allAsked = done; });
		for (const [name, chunk] of Object.entries(heldBack)) {
			await bench.browser.context.route(chunk, async route => {
				requested.add(name);
				if (requested.size === Object.keys(heldBack).length) {
					allAsked();
				}
				await held;
				await route.continue();
			}, { times: 1 });
		}
		const watched = await openPage(bench.browser, bench.host.url);
		await watched.waitForFunction(() => (window as { ostrafelWorkbenchDrawn?: boolean }).ostrafelWorkbenchDrawn === true);
		const early = await watched.evaluate(() => ({
			parts: ['sidebar', 'tabbar', 'workbench-empty', 'status-left'].map(id => document.getElementById(id) !== null),
			status: document.getElementById('status-left')?.textContent,
			inert: document.querySelector<HTMLElement>('.app')?.inert,
			editor: document.querySelector('.monaco-editor') !== null,
			hooks: 'ostrafelTest' in window,
		}));
		expect(early).toEqual({ parts: [true, true, true, true], status: 'Not connected', inert: true, editor: false, hooks: false });
		// Both are asked for once the first frame is out, and the workbench waits for them.
		await asked;
		expect(await watched.evaluate(() => document.querySelector<HTMLElement>('.app')?.inert)).toBe(true);

		release();
		await watched.waitForFunction(() => 'ostrafelTest' in window);
		expect(await watched.evaluate(() => document.querySelector<HTMLElement>('.app')?.inert)).toBe(false);
		await watched.click('#new-tab');
		await watched.click('.menu > button');
		await watched.waitForSelector('#editor-container .monaco-editor .view-lines');
		expect(await watched.evaluate(() => document.querySelectorAll('#tabs .tab').length)).toBe(1);
		expect(watched.problems).toEqual([]);
		await watched.close();
	});
});
