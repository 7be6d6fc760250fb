// Benchmark of a big result's arrival (not a test): 1,000,000 rows × 5
// columns from PostgreSQL, run with the Run button in the application window
// (WebKitGTK, a test build driven through WebKitWebDriver) and in headless
// Chromium on the test host. Measures Run → first rows painted, Run → the
// whole result shown, the longest frame while the reply arrives (after the
// back end's time; animation-frame gaps: a frozen page draws none), and in
// the window the web process's growth against the reply's size. Yardsticks in
// the same run: psql fetching the same rows, the back end's own time for the
// query (the result's duration), and the longest frame of the page left idle
// for 8 s just before and while it only waits for the back end (what the
// machine's load alone costs a frame). The growth's peak is sampled from Run
// until the run has ended; the settled growth is taken 3 s later. The query
// runs BIG_RESULT_RUNS times (default 3) in the same window, each run from the
// state the one before left: a second run must not need more memory than the
// first because the first result is still held.
//
// BIG_RESULT_COLLECT=1 (the window of a test build) tells what is held from
// what the collector has not yet freed: after each run has settled, a full
// garbage collection, and the JavaScript heap and the process after it; and
// before each later run, once the pane is emptied, another one, and whether
// the run before's result still lives. The next run then starts with its
// garbage gone, so these growth figures are not the plain ones.
//
//   eval "$(scripts/test-env start DIR)"; node bench/page/big-result-bench.mjs
//   (BENCH_ENGINES=webkit or chromium picks one engine; BIG_RESULT_ROWS changes the row count)

import { spawnSync } from 'node:child_process';
import { benchEngines, report as reportFigures, round, startBenchPage } from './page-host.mjs';

const rows = Number(process.env.BIG_RESULT_ROWS ?? 1_000_000);
const runs = Number(process.env.BIG_RESULT_RUNS ?? 3);
const collect = process.env.BIG_RESULT_COLLECT === '1';
if (collect) {
	process.env.OSTRAFEL_TEST_COLLECT_GARBAGE = '1';
}
const sql = `SELECT g AS id, g * 3 AS n, 'name ' || (g % 977) AS name, (g % 1000) / 8.0 AS amount, md5(g::text) AS hash`
	+ ` FROM generate_series(1, ${rows}) AS g`;
if (!process.env.PGHOST) {
	console.error('big-result-bench: no PostgreSQL (start scripts/test-env and take its exports)');
	process.exit(2);
}
const req = {
	name: 'Bench PG', kind: 'postgres', host: process.env.PGHOST, port: Number(process.env.PGPORT), database: process.env.PGDATABASE ?? 'postgres',
	username: process.env.PGUSER ?? 'postgres', password: process.env.PGPASSWORD ?? '',
};

function psqlMs() {
	const t0 = performance.now();
	const run = spawnSync('psql', ['-X', '-q', '-A', '-t', '-d', req.database, '-c', sql], { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
	if (run.status !== 0) {
		throw new Error('psql failed');
	}
	return performance.now() - t0;
}

for (const engine of benchEngines()) {
	const page = await startBenchPage(engine);
	const report = (name, figures) => reportFigures(name, { engine: page.engine, ...figures });
	try {
		await page.evaluate(async req => {
			const test = window.ostrafelTest;
			const profile = await test.invoke('save_connection', { req });
			const schema = await test.invoke('open_connection', { id: profile.id });
			test.tabs().openTab(profile, schema);
		}, req);
		const measured = [];
		for (let run = 0; run < runs; run++) {
			// Yardstick: the longest frame of the page left idle for a while, at the same load.
			const idle = await page.evaluate(async ms => {
				const gaps = [];
				let last = performance.now();
				const t0 = last;
				await new Promise(done => {
					const frame = now => {
						gaps.push(now - last);
						last = now;
						if (now - t0 < ms) {
							requestAnimationFrame(frame);
						} else {
							done();
						}
					};
					requestAnimationFrame(frame);
				});
				return { longest: Math.max(0, ...gaps), over200: gaps.filter(g => g > 200).length };
			}, 8000);
			const before = await page.webProcessRss();
			// (A weak reference is read in a later task than the collection: one read keeps its object for the task.)
			let previousAlive = null;
			if (collect && run > 0) {
				await page.evaluate(() => window.ostrafelTest.showResults('[]'));
				await page.evaluate(() => void window.ostrafelCollectGarbage());
				previousAlive = await page.evaluate(() => window.benchPreviousResult.deref() !== undefined);
			}
			let peak = before;
			let sampling = true;
			const sample = async () => {
				const rss = await page.webProcessRss();
				if (sampling && rss !== null && rss > peak) {
					peak = rss;
				}
			};
			const sampler = setInterval(sample, 100);
			const arrival = await page.evaluate(async sql => {
				const test = window.ostrafelTest;
				test.editor().setValue(sql);
				// The pane starts empty, so that the first rows seen are this run's.
				test.showResults('[]');
				const runButton = document.getElementById('run-btn');
				const frames = [];
				let t0 = performance.now();
				let last = t0;
				let watching = true;
				const frame = now => {
					frames.push([now - t0, now - last]);
					last = now;
					if (watching) {
						requestAnimationFrame(frame);
					}
				};
				requestAnimationFrame(frame);
				t0 = performance.now();
				runButton.click();
				const firstRows = await new Promise(done => {
					const check = () => {
						if (document.querySelector('#results-container tbody tr:not(.grid-spacer)')) {
							// The frame after the rows went in has drawn them.
							requestAnimationFrame(() => done(performance.now() - t0));
						} else {
							requestAnimationFrame(check);
						}
					};
					requestAnimationFrame(check);
				});
				while (runButton.disabled) {
					await new Promise(done => setTimeout(done, 20));
				}
				const ended = performance.now() - t0;
				watching = false;
				const result = test.shownResult();
				// A frame belongs to the arrival when it ends after the back end's time.
				const arriving = frames.filter(([end]) => end > result.duration_ms).map(([, length]) => length);
				const waiting = frames.filter(([end]) => end <= result.duration_ms).map(([, length]) => length);
				return {
					firstRows, ended, longestFrame: Math.max(0, ...arriving), framesOver200: arriving.filter(f => f > 200).length,
					// The five longest frames, each as [length, when it ended after Run].
					longestFrames: frames.filter(([end]) => end > result.duration_ms).sort((a, b) => b[1] - a[1]).slice(0, 5)
						.map(([end, length]) => [Math.round(length), Math.round(end)]),
					longestFrameWaiting: Math.max(0, ...waiting),
					backEndMs: result.duration_ms, shownRows: result.rows.length,
					meta: document.getElementById('results-meta').textContent,
				};
			}, sql);
			// The peak is the run's own: sampling stops before the figures below are taken in the page.
			await sample();
			sampling = false;
			clearInterval(sampler);
			// What stays once the page has settled: the result held, freed memory handed back.
			await new Promise(done => setTimeout(done, 3000));
			const settled = await page.webProcessRss();
			const collected = collect ? {
				heapBytes: await page.evaluate(() => window.ostrafelCollectGarbage().heapSize),
				previousAlive,
			} : null;
			if (collect) {
				await page.evaluate(() => { window.benchPreviousResult = new WeakRef(window.ostrafelTest.shownResult()); });
			}
			const afterCollection = collected ? await page.webProcessRss() : null;
			measured.push({ run, arrival, idle, before, peak, settled, collected, afterCollection, psql: psqlMs() });
		}
		// The reply's size, taken once the runs are over: its text is made in the page.
		const replyChars = await page.evaluate(() => JSON.stringify(window.ostrafelTest.shownResult(),
			(_key, value) => typeof value === 'bigint' ? value.toString() : value).length);
		for (const { run, arrival, idle, before, peak, settled, collected, afterCollection, psql } of measured) {
			report('big-result-1m-postgres', {
				run, rows, first_rows_painted_ms: round(arrival.firstRows), run_ended_ms: round(arrival.ended), target_first_rows_ms: 4000,
				longest_frame_ms: round(arrival.longestFrame), frames_over_200_ms: arrival.framesOver200, longest_frames_ms_ending_at: arrival.longestFrames,
				target_longest_frame_ms: 200,
				peer_longest_frame_idle_ms: round(idle.longest), peer_idle_frames_over_200_ms: idle.over200,
				peer_longest_frame_waiting_ms: round(arrival.longestFrameWaiting),
				back_end_duration_ms: round(arrival.backEndMs), peer_psql_ms: round(psql), ratio_first_rows_to_psql: round(arrival.firstRows / psql),
				reply_mib: round(replyChars / 1048576), shown_rows: arrival.shownRows, meta: arrival.meta,
				...(before === null ? {} : {
					web_process_before_mib: round(before / 1048576), web_process_peak_growth_mib: round((peak - before) / 1048576),
					growth_to_reply: round((peak - before) / replyChars), target_growth_to_reply: 4,
					settled_growth_to_reply: round(((settled ?? before) - before) / replyChars),
				}),
				...(collected ? {
					heap_after_collection_mib: round(collected.heapBytes / 1048576), heap_after_collection_to_reply: round(collected.heapBytes / replyChars),
					web_process_after_collection_mib: round(afterCollection / 1048576), previous_result_alive_when_pane_emptied: collected.previousAlive,
				} : {}),
			});
		}
	} finally {
		await page.close();
	}
}
