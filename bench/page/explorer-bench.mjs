// Benchmark of the folder explorer on a folder of 100,000 entries (not a
// test), in headless Chromium and in the application's own engine, the
// WebKitGTK window of a test build driven through WebKitWebDriver under Xvfb.
//
//   node bench/page/explorer-bench.mjs        (after scripts/build; OSTRAFEL_BUILD_DIR picks the build,
//                                              BENCH_ENGINES=chromium or webkit picks one engine,
//                                              EXPLORER_BENCH_ENTRIES the folder's size,
//                                              EXPLORER_BENCH_RUNS the folder openings measured)
//
// `list_dir` from the page (the back end's listing, its reply and its reading
// in the page) against Node's own readdir of the same folder in the same run;
// then a click on the closed root folder: the time until its first rows are
// on the screen and the longest frame from the click until a second after
// the whole listing is in; then frames while the tree is scrolled to its end.
// Beside the wall times, the CPU time the page's main thread used for each
// (less swayed by a loaded machine than the wall time).
// Figures go to stdout as JSON lines, each naming its engine.

import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { benchEngines, median, report as reportFigures, round, startBenchPage } from './page-host.mjs';

const entries = Number(process.env.EXPLORER_BENCH_ENTRIES ?? 100_000);
const runs = Number(process.env.EXPLORER_BENCH_RUNS ?? 3);
const folder = mkdtempSync(join(tmpdir(), 'ostrafel-explorer-bench-'));
const big = join(folder, 'big');
mkdirSync(big);
// One entry in a thousand a folder; names of mixed case, digits and kinds.
for (let i = 0; i < entries; i++) {
	const name = `${['report', 'Orders', 'q', 'migration_', 'Zeta'][i % 5]}-${(i * 7919) % entries}${['.sql', '.txt', '.SQL', ''][i % 4]}`;
	if (i % 1000 === 0) {
		mkdirSync(join(big, `dir ${name}`));
	} else {
		writeFileSync(join(big, name), '');
	}
}

try {
	for (const engine of benchEngines()) {
		const page = await startBenchPage(engine);
		try {
			await measureExplorer(page);
		} finally {
			await page.close();
		}
	}
} finally {
	rmSync(folder, { recursive: true, force: true });
}

async function waitForPage(page) {
	for (let attempt = 0; ; attempt++) {
		try {
			if (await page.evaluate(() => 'ostrafelTest' in window && !('benchOldPage' in window))) {
				return;
			}
		} catch {
			// the page is being replaced
		}
		if (attempt > 600) {
			throw new Error('the page did not come back');
		}
		await new Promise(done => setTimeout(done, 100));
	}
}

async function measureExplorer(page) {
	const report = (name, figures) => reportFigures(name, { engine: page.engine, load_average_1m: round(loadavg()[0]), ...figures });

	if (page.cdp) {
		await page.cdp.send('Performance.enable');
	}

	// The listing: the page's list_dir against Node's readdir of the same folder.
	const listDir = [];
	const listDirCpu = [];
	const readdir = [];
	for (let run = 0; run < 6; run++) {
		const t0 = performance.now();
		const found = readdirSync(big, { withFileTypes: true }).map(d => ({ name: d.name, path: join(big, d.name), isDir: d.isDirectory() }));
		readdir.push(performance.now() - t0);
		const cpuBefore = await page.mainThreadCpuMs();
		const { ms, count } = await page.evaluate(async path => {
			const t = performance.now();
			const listing = await window.ostrafelTest.invoke('list_dir', { path });
			return { ms: performance.now() - t, count: listing.length };
		}, big);
		if (count !== found.length) {
			throw new Error(`list_dir gave ${count} entries, readdir ${found.length}`);
		}
		listDir.push(ms);
		listDirCpu.push((await page.mainThreadCpuMs()) - cpuBefore);
	}
	report('explorer-list-dir', {
		entries, list_dir_ms: round(median(listDir.slice(1))), node_readdir_ms: round(median(readdir.slice(1))),
		ratio_to_readdir: round(median(listDir.slice(1)) / median(readdir.slice(1))), target_ms: 200,
		page_main_thread_cpu_ms: round(median(listDirCpu.slice(1))),
	});

	// The tree: the root folder shown closed at start, then opened with a click.
	const firstRows = [];
	const longest = [];
	const scrollLongest = [];
	const openCpu = [];
	const scrollCpu = [];
	for (let run = 0; run < runs; run++) {
		await page.evaluate(path => {
			localStorage.setItem('ostrafel.fileExplorer.v1', JSON.stringify({ rootPath: path, expanded: [], collapsed: false }));
			window.benchOldPage = true;
			// A reload is refused by the window (it would drop the open tabs); a load of the same address is not.
			setTimeout(() => location.assign(location.href), 0);
			return true;
		}, big);
		await waitForPage(page);
		const cpuBefore = await page.mainThreadCpuMs();
		const figures = await page.evaluate(async path => {
			const tree = document.querySelector('#file-explorer .fe-tree');
			const root = tree.querySelector(`.fe-row[data-path="${CSS.escape(path)}"]`);
			// Kept on the page for the scrolling that follows.
			const watch = window.benchFrames = { frames: [], watching: true };
			const frames = watch.frames;
			let last = performance.now();
			const frame = now => {
				frames.push(now - last);
				last = now;
				if (watch.watching) {
					requestAnimationFrame(frame);
				}
			};
			await new Promise(done => requestAnimationFrame(() => { last = performance.now(); done(); }));
			requestAnimationFrame(frame);
			const t0 = performance.now();
			const shown = new Promise(done => {
				const check = () => {
					if (tree.querySelectorAll('.fe-row').length > 1) {
						observer.disconnect();
						requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
					}
				};
				const observer = new MutationObserver(check);
				observer.observe(tree, { childList: true, subtree: true });
			});
			root.click();
			const drawn = await shown;
			await new Promise(done => setTimeout(done, 1000));
			return { first_rows_ms: drawn - t0, longest_frame_ms: Math.max(...frames) };
		}, big);
		const cpuOpened = await page.mainThreadCpuMs();
		const scrolled = await page.evaluate(async () => {
			const tree = document.querySelector('#file-explorer .fe-tree');
			const { frames } = window.benchFrames;
			// Scrolled to the end in 60 steps, a frame each.
			frames.length = 0;
			for (let step = 1; step <= 60; step++) {
				tree.scrollTop = (tree.scrollHeight - tree.clientHeight) * step / 60;
				await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
			}
			window.benchFrames.watching = false;
			const lastRow = [...tree.querySelectorAll('.fe-row')].pop()?.dataset.path ?? '';
			return { scroll_longest_frame_ms: Math.max(...frames), lastRow };
		});
		// From the click until a second after the first rows; then the scrolling.
		openCpu.push(cpuOpened - cpuBefore);
		scrollCpu.push((await page.mainThreadCpuMs()) - cpuOpened);
		firstRows.push(figures.first_rows_ms);
		longest.push(figures.longest_frame_ms);
		scrollLongest.push(scrolled.scroll_longest_frame_ms);
		if (run === 0) {
			report('explorer-last-row', { last_row: scrolled.lastRow.slice(big.length + 1) });
		}
	}
	report('explorer-open-folder', {
		entries, first_rows_ms: round(median(firstRows)), first_rows_target_ms: 1000,
		longest_frame_ms: round(Math.max(...longest)), scroll_longest_frame_ms: round(Math.max(...scrollLongest)), frame_target_ms: 200,
		open_page_main_thread_cpu_ms: round(median(openCpu)), scroll_page_main_thread_cpu_ms: round(median(scrollCpu)),
	});
}
