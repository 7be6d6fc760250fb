// Benchmark of the results grid (not a test), in headless Chromium and in the
// application's own engine, the WebKitGTK window of a test build driven
// through WebKitWebDriver under Xvfb.
//
//   node bench/page/grid-bench.mjs            (after scripts/build; OSTRAFEL_BUILD_DIR picks the build,
//                                              BENCH_ENGINES=chromium or webkit picks one engine)
//
// A 100,000-row × 10-column result (the row limit's maximum): time from the
// reply text to the first rows painted, read as a run reads its reply (and,
// beside it, parsed whole and drawn at once), and until all rows are drawn; frame times while scrolling top to
// bottom (against a plain 5,000-row table scrolled the same way), a column
// sort, filter keystrokes. A 1,000,000-row reply: parse time (ours against
// the engine's JSON.parse on the same text, with and without 64-bit
// integers) and page memory. Figures go to stdout as JSON lines, each naming
// its engine.

import { benchEngines, median, percentile, report as reportFigures, round, startBenchPage } from './page-host.mjs';

for (const engine of benchEngines()) {
	const page = await startBenchPage(engine);
	try {
		await measureGrid(page);
	} finally {
		await page.close();
	}
}

async function measureGrid(page) {
	const report = (name, figures) => reportFigures(name, { engine: page.engine, ...figures });
	if (process.env.GRID_BENCH_ONLY === 'sort-1m') {
		// A scratch tab, as below: the grid in its pane, as high as a user sees it.
		await page.evaluate(() => {
			window.ostrafelTest.setRowLimit(100000);
			window.ostrafelTest.tabs().openScratchTab();
		});
		await measureBigSorts(page, report);
		return;
	}
	await page.evaluate(() => {
		window.ostrafelTest.setRowLimit(100000);
		window.ostrafelTest.tabs().openScratchTab();
	});

	// A reply as the back end writes it: ints, floats, texts, decimals as text, dates, nulls, booleans.
	await page.evaluate(() => {
		const rows = [];
		for (let i = 0; i < 100_000; i++) {
			rows.push(`[${i},${(i * 7919) % 100_003},"name ${i % 977}",${(i % 1000) / 8},"${(i % 10_000) / 100}.25",`
				+ `"2024-01-${String(1 + (i % 28)).padStart(2, '0')} 10:00:00",${i % 13 === 0 ? 'null' : `"${'x'.repeat(i % 40)}"`},`
				+ `${i % 2 === 0},${i * 3},"0x${(i & 0xffff).toString(16).toUpperCase().padStart(4, '0')}"]`);
		}
		window.benchReply = `[{"columns":["id","k","name","f","dec","at","pad","flag","n3","bin"],"rows":[${rows.join(',')}],`
			+ `"duration_ms":1,"rows_affected":null,"messages":[]}]`;
		window.benchEnvelope = `{"ok":true,"value":{"results":${window.benchReply},"error":null}}`;
	});

	// The product's way, alternated with the whole text parsed and drawn at once: the
	// reply read in slices between frames, its first rows drawn while the rest is read,
	// then the whole result. Painted = the frame after the rows are in the page.
	const firstPaint = [];
	const allDrawn = [];
	const earlyRows = [];
	const syncPaint = [];
	for (let run = 0; run < 10; run++) {
		if (run % 2 === 1) {
			syncPaint.push(await page.evaluate(async () => {
				const t0 = performance.now();
				window.ostrafelTest.showResults(window.benchReply);
				await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
				return performance.now() - t0;
			}));
			continue;
		}
		const times = await page.evaluate(async () => {
			const container = document.getElementById('results-container');
			container.replaceChildren();
			const painted = () => new Promise(done => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)));
			let first = null;
			let rows = 0;
			const observer = new MutationObserver(() => {
				const shown = window.ostrafelTest.shownRowCount();
				if (first === null && shown > 0) {
					rows = shown;
					first = painted();
					observer.disconnect();
				}
			});
			observer.observe(container, { childList: true, subtree: true });
			const t0 = performance.now();
			await window.ostrafelTest.showReply(window.benchEnvelope);
			const all = await painted();
			observer.disconnect();
			return { first: (await (first ?? all)) - t0, all: all - t0, rows };
		});
		firstPaint.push(times.first);
		allDrawn.push(times.all);
		earlyRows.push(times.rows);
	}
	// Peer in the same run: the engine's JSON.parse of the same text and a plain table of the
	// first 80 rows put where the grid goes, until the next frame.
	const peerPaint = [];
	for (let run = 0; run < 5; run++) {
		peerPaint.push(await page.evaluate(async () => {
			const container = document.getElementById('results-container');
			const t0 = performance.now();
			const [result] = JSON.parse(window.benchReply);
			const table = document.createElement('table');
			table.className = 'grid';
			for (const row of result.rows.slice(0, 80)) {
				const tr = table.insertRow();
				for (const value of row) {
					tr.insertCell().textContent = value === null ? 'NULL' : String(value);
				}
			}
			container.replaceChildren(table);
			await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
			return performance.now() - t0;
		}));
	}
	report('first-paint-100k', {
		rows: 100_000, columns: 10, median_ms: round(median(firstPaint)), runs_ms: firstPaint.map(round), target_ms: 200,
		first_rows_drawn: earlyRows, all_rows_drawn_median_ms: round(median(allDrawn)), all_rows_drawn_ms: allDrawn.map(round),
		peer_plain_table_median_ms: round(median(peerPaint)), ratio_to_peer: round(median(firstPaint) / median(peerPaint)),
	});
	report('first-paint-100k-parsed-whole', {
		rows: 100_000, columns: 10, median_ms: round(median(syncPaint)), runs_ms: syncPaint.map(round),
		peer_plain_table_median_ms: round(median(peerPaint)), ratio_to_peer: round(median(syncPaint) / median(peerPaint)),
	});

	await page.evaluate(async () => {
		window.ostrafelTest.showResults(window.benchReply);
		// Let the background preparation of the filter text finish before measuring frames.
		await new Promise(done => setTimeout(done, 3000));
	});

	// Frame times while scrolling: a scroll-bar drag from top to bottom in 300 frames (every
	// frame a new window), and wheel-sized steps of 120 px. The yardstick, scrolled the same way
	// in the same run: a plain static table of the first 5,000 rows in the same container.
	const scrollFrames = (steps, stride) => page.evaluate(async ([steps, stride]) => {
			const container = document.getElementById('results-container');
			container.scrollTop = 0;
			await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
			const step = stride ?? (container.scrollHeight - container.clientHeight) / steps;
			const deltas = [];
			await new Promise(done => {
				let last = 0;
				let n = 0;
				const frame = now => {
					if (last) {
						deltas.push(now - last);
					}
					last = now;
					if (n++ >= steps) {
						done();
						return;
					}
					container.scrollTop = Math.round(n * step);
					requestAnimationFrame(frame);
				};
				requestAnimationFrame(frame);
			});
			const lastNumber = Array.from(document.querySelectorAll('#results-container td.grid-num')).pop()?.textContent;
			return { deltas, lastNumber };
		}, [steps, stride]);
	const showPlainTable = () => page.evaluate(() => {
		const [result] = JSON.parse(window.benchReply);
		const table = document.createElement('table');
		table.className = 'grid';
		const head = table.createTHead().insertRow();
		for (const name of ['#', ...result.columns]) {
			head.appendChild(document.createElement('th')).textContent = name;
		}
		const body = table.createTBody();
		result.rows.slice(0, 5000).forEach((row, i) => {
			const tr = body.insertRow();
			tr.insertCell().textContent = String(i + 1);
			for (const value of row) {
				tr.insertCell().textContent = value === null ? 'NULL' : String(value);
			}
		});
		document.getElementById('results-container').replaceChildren(table);
	});
	for (const [name, steps, stride] of [['scroll-100k-drag', 300, null], ['scroll-100k-wheel', 300, 120]]) {
		await page.evaluate(async () => {
			window.ostrafelTest.showResults(window.benchReply);
			await new Promise(done => setTimeout(done, 1000));
		});
		const frames = await scrollFrames(steps, stride);
		await showPlainTable();
		const plain = await scrollFrames(steps, stride);
		const p95 = percentile(frames.deltas, 0.95);
		const plainP95 = percentile(plain.deltas, 0.95);
		report(name, {
			frames: frames.deltas.length, p50_ms: round(percentile(frames.deltas, 0.5)), p95_ms: round(p95),
			max_ms: round(Math.max(...frames.deltas)), last_row_number: frames.lastNumber, target_p95_ms: 16.7,
			peer_plain_5000_p50_ms: round(percentile(plain.deltas, 0.5)), peer_plain_5000_p95_ms: round(plainP95),
			ratio_p95_to_peer: round(p95 / plainP95),
		});
	}

	// Clicked in the task that showed the result (which also pays for collecting the garbage of
	// reading it and of the sections before), and a second later, as a user reaches the header.
	const sorts = await page.evaluate(async () => {
		const times = {};
		for (const [name, column] of [['text column', 3], ['number column', 2], ['number column again (cached)', 2],
			['text column, a second after the result', 3], ['number column, a second after the result', 2]]) {
			// Two clicks on a fresh sort: ascending, then (for the cached case) back to it.
			const th = () => document.querySelector(`#results-container thead th:nth-child(${column + 1})`);
			window.ostrafelTest.showResults(window.benchReply);
			if (name.includes('second after')) {
				await new Promise(done => setTimeout(done, 1000));
			}
			if (name.includes('cached')) {
				th().click();
				th().click();
				th().click();
			}
			const t0 = performance.now();
			th().click();
			await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
			times[name] = performance.now() - t0;
		}
		return times;
	});
	const sortPeer = await page.evaluate(() => {
		// Peer: the engine's sort of the same rows by the same text column with one collator.
		const [result] = JSON.parse(window.benchReply);
		const collator = new Intl.Collator();
		const t0 = performance.now();
		result.rows.slice().sort((a, b) => collator.compare(String(a[2]), String(b[2])));
		return performance.now() - t0;
	});
	report('sort-100k', {
		...Object.fromEntries(Object.entries(sorts).map(([k, v]) => [k, round(v)])), target_ms: 300,
		peer_array_sort_text_ms: round(sortPeer), ratio_text_to_peer: round(sorts['text column'] / sortPeer),
	});

	const filters = await page.evaluate(async () => {
		const box = document.getElementById('results-filter');
		const type = text => {
			box.value = text;
			box.dispatchEvent(new Event('input'));
		};
		const frame = () => new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
		// A second later, as a user reaches the box:
		window.ostrafelTest.showResults(window.benchReply);
		await new Promise(done => setTimeout(done, 1000));
		const times = [];
		for (const text of ['n', 'na', 'nam', 'name 9', 'name 97', 'name 97', 'name 9', 'name 9', '9', '97', '971']) {
			const t0 = performance.now();
			type(text);
			await frame();
			times.push(performance.now() - t0);
		}
		const meta = document.getElementById('results-meta').textContent;
		// Right after the result appears, before the filter text is prepared in the background; the
		// yardstick is the same frame without the keystroke (the result's own first frame). Alternated.
		const immediate = [];
		const firstFrame = [];
		// The keystroke draws the matches it finds in its own time; the rest come in later steps.
		const allFound = [];
		type('');
		for (let run = 0; run < 6; run++) {
			window.ostrafelTest.showResults(window.benchReply);
			const typed = run % 2 === 0;
			const t0 = performance.now();
			if (typed) {
				type('n');
			}
			await frame();
			(typed ? immediate : firstFrame).push(performance.now() - t0);
			if (typed) {
				while (window.ostrafelTest.filterUnfinished?.()) {
					await frame();
				}
				allFound.push(performance.now() - t0);
			}
			type('');
			await frame();
		}
		return { times, immediate, firstFrame, allFound, meta };
	});
	const filterPeer = await page.evaluate(() => {
		// Peer: a plain filter over the same rows, every cell turned to lower-case text each time.
		const [result] = JSON.parse(window.benchReply);
		const t0 = performance.now();
		result.rows.filter(row => row.some(v => (v === null ? 'null' : String(v).toLowerCase()).includes('name 97')));
		return performance.now() - t0;
	});
	report('filter-keystroke-100k', {
		peer_plain_filter_ms: round(filterPeer),
		first_right_after_result_ms: round(median(filters.immediate)), right_after_result_ms: filters.immediate.map(round),
		right_after_result_all_found_ms: filters.allFound.map(round),
		peer_first_frame_without_keystroke_ms: round(median(filters.firstFrame)), first_frame_ms: filters.firstFrame.map(round),
		first_ms: round(filters.times[0]), later_median_ms: round(median(filters.times.slice(1))), max_ms: round(Math.max(...filters.times)),
		all_ms: filters.times.map(round), meta: filters.meta, target_ms: 100,
	});

	await page.evaluate(() => { delete window.benchReply; delete window.benchEnvelope; window.ostrafelTest.showResults('[]'); });

	// Chromium: the script heap after collecting garbage; WebKit: the web process's resident memory.
	const heap = async () => (await page.heapBytes()) ?? (await page.webProcessRss());
	// A big reply is read in the pieces it arrives in: the test host's are 512 KiB, the
	// shell's 2 MiB. Alternated with the engine's JSON.parse of the whole text and with
	// our parse of the whole text at once (the path of replies under 1 Mi characters).
	const pieceChars = page.engine === 'webkit' ? 2 << 20 : 512 << 10;
	for (const withBigInts of [false, true]) {
		const parse = await page.evaluate(async ({ withBigInts, pieceChars }) => {
			const rows = [];
			for (let i = 0; i < 1_000_000; i++) {
				const big = withBigInts ? `${9_007_199_254_740_993n + BigInt(i)}` : `${i * 3}`;
				rows.push(`[${i},${big},"name ${i % 977}",${(i % 1000) / 8},"${(i % 10_000) / 100}.25","2024-01-02",null,${i % 2 === 0},"t${i}","0xAB"]`);
			}
			window.benchBig = `{"ok":true,"value":{"results":[{"columns":["a","b","c","d","e","f","g","h","i","j"],"rows":[${rows.join(',')}],`
				+ `"duration_ms":1,"rows_affected":null,"messages":[]}],"error":null}}`;
			const pieces = [];
			for (let at = 0; at < window.benchBig.length; at += pieceChars) {
				pieces.push(window.benchBig.slice(at, at + pieceChars));
			}
			const ours = [];
			const whole = [];
			const engine = [];
			// Alternated, the order reversed every other run: a parse also pays for collecting the garbage of the one before.
			const parses = [[ours, () => window.ostrafelTest.readReplyPieces(pieces)], [engine, () => JSON.parse(window.benchBig)],
				[whole, () => window.ostrafelTest.parseJson(window.benchBig)]];
			for (let run = 0; run < 6; run++) {
				for (const [times, parse] of run % 2 === 0 ? parses : [...parses].reverse()) {
					const t0 = performance.now();
					await parse();
					times.push(performance.now() - t0);
				}
			}
			return { ours, whole, engine, mib: window.benchBig.length / 1048576 };
		}, { withBigInts, pieceChars });
		const oursMedian = median(parse.ours);
		const engineMedian = median(parse.engine);
		report(withBigInts ? 'parse-1m-bigint' : 'parse-1m', {
			rows: 1_000_000, text_mib: round(parse.mib), piece_kib: pieceChars / 1024, ours_median_ms: round(oursMedian), json_parse_median_ms: round(engineMedian),
			ratio_to_json_parse: round(oursMedian / engineMedian),
			// Each run's parses are next to each other: on a loaded machine their ratio swings less than the medians do.
			ratio_to_json_parse_per_run_median: Math.round(median(parse.ours.map((ms, run) => ms / parse.engine[run])) * 100) / 100,
			ours_ms: parse.ours.map(round), json_parse_ms: parse.engine.map(round),
			whole_text_median_ms: round(median(parse.whole)), whole_text_ratio_to_json_parse: round(median(parse.whole) / engineMedian),
			whole_text_ms: parse.whole.map(round),
		});
		await page.evaluate(() => { delete window.benchBig; });
	}

	// Page memory with a 1,000,000-row result shown in the grid (the reply text released).
	const baseline = await heap();
	await page.evaluate(() => {
		const rows = [];
		for (let i = 0; i < 1_000_000; i++) {
			rows.push(`[${i},${i * 3},"name ${i % 977}",${(i % 1000) / 8},"${(i % 10_000) / 100}.25","2024-01-02",null,${i % 2 === 0},"t${i}","0xAB"]`);
		}
		const text = `[{"columns":["a","b","c","d","e","f","g","h","i","j"],"rows":[${rows.join(',')}],"duration_ms":1,"rows_affected":null,"messages":[]}]`;
		window.ostrafelTest.showResults(text);
	});
	const shown = await heap();
	report('memory-1m-shown', {
		measure: page.engine === 'webkit' ? 'web process resident' : 'script heap',
		baseline_mib: round(baseline / 1048576), with_result_mib: round(shown / 1048576), result_mib: round((shown - baseline) / 1048576),
	});
	await measureBigSorts(page, report);
}

/**
 * Header clicks on the 1,000,000-row result above (its texts of 977
 * distinct values, its 1,000,000 distinct texts, its integers): from the click to the sorted rows
 * painted, and the longest frame meanwhile. The peer, in the same page and
 * run: a plain Array.prototype.sort of the same rows by the same cells, with
 * one Intl.Collator of the page's locale for texts (and by numeric
 * difference for the integers). The grid's rows must be that sort's first
 * rows, in its order.
 */
async function measureBigSorts(page, report) {
	await page.evaluate(() => {
		const rows = [];
		for (let i = 0; i < 1_000_000; i++) {
			rows.push(`[${i},${i * 3},"name ${i % 977}",${(i % 1000) / 8},"${(i % 10_000) / 100}.25","2024-01-02",null,${i % 2 === 0},"t${i}","0xAB"]`);
		}
		window.benchSortReply = `[{"columns":["a","b","c","d","e","f","g","h","i","j"],"rows":[${rows.join(',')}],"duration_ms":1,"rows_affected":null,"messages":[]}]`;
	});
	const load = (await import('node:os')).loadavg().map(l => Math.round(l * 10) / 10);
	if (page.cdp) {
		await page.cdp.send('Performance.enable');
	}
	for (const [name, column, kind] of [['text-977-distinct', 2, 'text'], ['text-1m-distinct', 8, 'text'], ['integer', 0, 'number']]) {
		// The result shown (and its garbage collected) before the sort is timed.
		await page.evaluate(async () => {
			// One result for all columns: each column's sort is a new one, and no result is left for the collector.
			if (!window.ostrafelTest.shownResult()) {
				window.ostrafelTest.showResults(window.benchSortReply);
				await new Promise(done => setTimeout(done, 3000));
			}
		});
		// The main thread's CPU time of our sort and of the peer's, each in a call of its own: waits
		// for frames take none, so their ratio does not swing with the machine's load as the wall times do.
		const cpu0 = await page.mainThreadCpuMs();
		const figures = await page.evaluate(async ([column]) => {
			const longTasks = [];
			const observer = typeof PerformanceObserver === 'function' && PerformanceObserver.supportedEntryTypes?.includes('longtask')
				? new PerformanceObserver(list => list.getEntries().forEach(e => longTasks.push(Math.round(e.duration)))) : null;
			observer?.observe({ type: 'longtask' });
			// Frames while the sort runs, from the click to the frame after the sorted rows are drawn.
			const frames = [];
			let running = true;
			let last = performance.now();
			const frame = now => {
				frames.push(now - last);
				last = now;
				if (running) {
					requestAnimationFrame(frame);
				}
			};
			requestAnimationFrame(frame);
			await new Promise(done => requestAnimationFrame(() => done()));
			const t0 = performance.now();
			last = t0;
			frames.length = 0;
			document.querySelector(`#results-container thead th:nth-child(${column + 2})`).click();
			while (window.ostrafelTest.sortUnfinished()) {
				await new Promise(done => setTimeout(done, 0));
			}
			await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
			const ms = performance.now() - t0;
			running = false;
			observer?.disconnect();
			const label = document.querySelector(`#results-container thead th:nth-child(${column + 2}) .col-label`).textContent;
			return { ms, longestFrame: Math.max(...frames), frames: frames.length, label, longTasks: observer ? longTasks : null };
		}, [column]);
		const cpu1 = await page.mainThreadCpuMs();
		const peer = await page.evaluate(([column, kind]) => {
			// The peer, over the same rows.
			const result = window.ostrafelTest.shownResult();
			const collator = new Intl.Collator();
			const p0 = performance.now();
			const plain = result.rows.slice().sort(kind === 'text' ? (x, y) => collator.compare(x[column], y[column]) : (x, y) => x[column] - y[column]);
			const peerMs = performance.now() - p0;
			window.benchPeerOrder = plain;
			return { peerMs, locale: collator.resolvedOptions().locale };
		}, [column, kind]);
		const cpu2 = await page.mainThreadCpuMs();
		const check = await page.evaluate(kind => {
			const result = window.ostrafelTest.shownResult();
			const plain = window.benchPeerOrder;
			delete window.benchPeerOrder;
			let textPeerMs = null;
			if (kind === 'number') {
				const collator = new Intl.Collator();
				const t = performance.now();
				result.rows.slice().sort((x, y) => collator.compare(x[8], y[8]));
				textPeerMs = performance.now() - t;
			}
			const shown = window.ostrafelTest.gridRows();
			let same = shown.length === Math.min(100000, plain.length);
			for (let k = 0; same && k < shown.length; k++) {
				same = shown[k] === plain[k];
			}
			return { textPeerMs, same };
		}, kind);
		Object.assign(figures, peer, check, { cpuMs: cpu1 - cpu0, peerCpuMs: cpu2 - cpu1 });
		report(`sort-1m-${name}`, {
			rows: 1_000_000, load_before: load, locale: figures.locale, header: figures.label, sorted_ms: round(figures.ms),
			peer_array_sort_ms: round(figures.peerMs), ratio_to_peer: round(figures.ms / figures.peerMs),
			...(figures.textPeerMs === null ? {} : { peer_text_sort_ms: round(figures.textPeerMs), ratio_to_text_peer: round(figures.ms / figures.textPeerMs) }),
			target_ratio: kind === 'text' ? 0.5 : 0.3, longest_frame_ms: round(figures.longestFrame), target_frame_ms: 100, frames: figures.frames,
			order_same_as_peer: figures.same, ...(figures.longTasks ? { long_tasks_ms: figures.longTasks } : {}),
			main_thread_cpu_ms: round(figures.cpuMs), peer_main_thread_cpu_ms: round(figures.peerCpuMs), cpu_ratio_to_peer: round(figures.cpuMs / figures.peerCpuMs),
		});
	}
	await page.evaluate(() => { delete window.benchSortReply; window.ostrafelTest.showResults('[]'); });
}
