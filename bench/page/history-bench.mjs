// Benchmark of the query history in headless Chromium (not a test).
//
//   node bench/page/history-bench.mjs          (after scripts/build; OSTRAFEL_BUILD_DIR picks the build)
//
// A stored history of 500 entries of 100 KB of SQL each (about 50 MB), read
// by the page from the real back end: the time of one search keystroke in the
// history dialog (until the next frame, and until the list shows every match,
// which a long history draws in parts), and the main-thread time of the
// history write after a run (the new entry put in front of the stored log by
// the back end). Peers in the same run: a plain lower-cased substring scan of
// the same texts, and the engine's JSON.stringify of the same log (the least
// a write of the whole log costs the page). Target: under 50 ms each.

import { median, report, round, startBenchBrowser } from './page-host.mjs';

const bench = await startBenchBrowser();
const { context, url } = bench;

try {
	const page = await context.newPage();
	await page.goto(url);
	await page.waitForFunction(() => 'ostrafelTest' in window);
	// 500 entries of 100,000 characters, each with a word of its own near the end.
	await page.evaluate(async () => {
		// 1700 lines (96,900 characters) leave room for the marker within the 100,000 kept.
		const filler = 'SELECT col_a, col_b, col_c FROM some_table WHERE x = 1;\n'.repeat(1700);
		const entries = Array.from({ length: 500 }, (_, i) => ({
			id: `${1700000000000 + i}-${i}`, executedAt: new Date(1700000000000 + i * 1000).toISOString(),
			sql: `${filler}-- marker_${i}\n`.padEnd(100000, ' ').slice(0, 100000), truncated: true,
			connectionId: 'c', connectionName: `conn ${i % 7}`, durationMs: i, rows: i, rowsAffected: null, error: null,
		}));
		await window.ostrafelTest.invoke('write_history', { state: JSON.stringify({ version: 1, entries }) });
	});
	await page.goto('about:blank');
	await page.goto(url);
	await page.waitForFunction(() => 'ostrafelTest' in window);
	await page.click('#history-btn');
	await page.waitForFunction(() => document.querySelectorAll('#history-list .history-row').length === 500
		&& !document.getElementById('history-list').hasAttribute('aria-busy'), null, { timeout: 120000 });

	// Each keystroke: the input event, the list filtered and drawn, and the frame after it; then
	// until the list shows every match. Long tasks (50 ms and more) are counted throughout.
	const keystrokes = await page.evaluate(async () => {
		const longTasks = [];
		const observer = new PerformanceObserver(list => longTasks.push(...list.getEntries().map(e => e.duration)));
		observer.observe({ type: 'longtask', buffered: false });
		const field = document.getElementById('history-search');
		const list = document.getElementById('history-list');
		const frame = () => new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
		const times = [];
		for (const text of ['m', 'ma', 'mar', 'mark', 'marke', 'marker', 'marker_', 'marker_4', 'marker_49', 'marker_499', 'x', '']) {
			await frame();
			const start = performance.now();
			field.value = text;
			field.dispatchEvent(new Event('input'));
			await frame();
			const firstFrame = performance.now() - start;
			while (list.hasAttribute('aria-busy')) {
				await frame();
			}
			times.push({ text, firstFrame, complete: performance.now() - start, rows: list.querySelectorAll('.history-row').length });
		}
		observer.disconnect();
		return { times, longest: Math.max(0, ...longTasks) };
	});
	const peerScan = await page.evaluate(() => {
		const texts = Array.from({ length: 500 }, (_, i) => `${'SELECT col_a FROM t;\n'.repeat(5000)}-- marker_${i}`);
		const start = performance.now();
		let found = 0;
		for (const text of texts) {
			if (text.toLowerCase().includes('marker_49')) found++;
		}
		return { ms: performance.now() - start, found };
	});
	const firstFrames = keystrokes.times.map(t => t.firstFrame);
	const completes = keystrokes.times.map(t => t.complete);
	report('history search keystroke', {
		entries: 500, sql_chars_each: 100000,
		median_ms: round(median(firstFrames)), max_ms: round(Math.max(...firstFrames)),
		median_until_all_drawn_ms: round(median(completes)), max_until_all_drawn_ms: round(Math.max(...completes)),
		longest_task_ms: round(keystrokes.longest),
		each: keystrokes.times.map(t => `${t.text || '(empty)'}:${t.rows} rows ${round(t.firstFrame)}/${round(t.complete)} ms`).join(', '),
		peer_lowercase_scan_ms: round(peerScan.ms), ratio_to_peer: round(median(firstFrames) / peerScan.ms),
	});
	await page.click('#history-close');

	// The write after a run: main-thread time (long tasks, 50 ms and more, and the call itself) until the log is stored.
	// The same watch over an idle stretch of the same length shows what the machine's load alone adds.
	const write = await page.evaluate(async () => {
		// Time the main thread is held: a chain of zero timers shows every stall of more than 8 ms.
		const stalls = async finished => {
			let held = 0;
			let last = performance.now();
			let done = false;
			finished.then(() => { done = true; });
			while (!done) {
				await new Promise(r => setTimeout(r, 0));
				const now = performance.now();
				if (now - last > 8) {
					held += now - last;
				}
				last = now;
			}
			return held;
		};
		const runs = [];
		for (let i = 0; i < 5; i++) {
			const longTasks = [];
			const observer = new PerformanceObserver(list => longTasks.push(...list.getEntries().map(e => e.duration)));
			observer.observe({ type: 'longtask', buffered: false });
			const start = performance.now();
			window.ostrafelTest.recordHistory({ sql: 'SELECT 1;'.padEnd(100000, ' '), connectionId: 'c', connectionName: 'bench',
				durationMs: 3, rows: 1, rowsAffected: null, error: null });
			const call = performance.now() - start;
			const busy = await stalls(window.ostrafelTest.historyWritesDone());
			const total = performance.now() - start;
			observer.disconnect();
			const idle = await stalls(new Promise(done => setTimeout(done, total)));
			runs.push({ call, busy, total, idle, longest: Math.max(0, ...longTasks) });
		}
		const entries = Array.from({ length: 500 }, (_, i) => ({ id: String(i), sql: 'x'.repeat(100000) }));
		const start = performance.now();
		const text = JSON.stringify({ cmd: 'write_history', args: { state: JSON.stringify({ version: 1, entries }) } });
		return { runs, peer: performance.now() - start, size: text.length };
	});
	// The log as stored after the runs: the newest first, still 500 entries.
	const stored = await page.evaluate(async () => {
		const log = JSON.parse(await window.ostrafelTest.invoke('read_history', {}));
		return { count: log.entries.length, first: log.entries[0].sql.slice(0, 9), last: log.entries.at(-1).id };
	});
	report('history write after a run', {
		log_mb: round(write.size / 1e6),
		median_main_thread_ms: round(median(write.runs.map(r => r.call + r.busy))),
		median_call_ms: round(median(write.runs.map(r => r.call))),
		median_idle_stalls_ms: round(median(write.runs.map(r => r.idle))),
		median_longest_task_ms: round(median(write.runs.map(r => r.longest))),
		median_until_stored_ms: round(median(write.runs.map(r => r.total))),
		peer_json_stringify_ms: round(write.peer),
		ratio_to_peer: round(median(write.runs.map(r => r.call + r.busy)) / write.peer),
		stored_entries: stored.count, stored_first: stored.first, stored_oldest_id: stored.last,
	});
} finally {
	await bench.close();
}
