// Benchmark of typing in a big file (not a test): letters typed at the end of
// a 20 MB script in the real editor, with a schema set so that completion
// answers each key as it does for a connected tab, in the application window
// (WebKitGTK, a test build driven through WebKitWebDriver) and in headless
// Chromium. Per key: the longest main-thread gap in the 250 ms after it (a
// task chain that measures how long the page could not run anything). Peer
// in the same run: the same keys in a 200 KB script. After the keys, the
// pause: one semantic refresh as a connected tab with the schema has it.
// Figures go to stdout as JSON lines, with the machine's load.
//
//   eval "$(scripts/test-env start DIR)"; node bench/page/typing-bench.mjs
//   (BENCH_ENGINES=webkit or chromium picks one engine; TYPING_BENCH_MB changes the big file's size)

import { benchEngines, report as reportFigures, round, startBenchPage } from './page-host.mjs';

const bigBytes = Number(process.env.TYPING_BENCH_MB ?? 20) * 1024 * 1024;
const word = 'SELECT owner_id FROM table_0042 WHERE amount > 10';

for (const engine of benchEngines()) {
	const page = await startBenchPage(engine);
	const report = (name, figures) => reportFigures(name, { engine: page.engine, ...figures });
	try {
		await page.evaluate(() => { window.ostrafelTest.tabs().openScratchTab(); });
		await page.evaluate(() => {
			const schema = [];
			for (let t = 0; t < 500; t++) {
				const columns = ['id', 'owner_id', 'amount', 'name'].map(name => ({ name, data_type: 'int', nullable: true }));
				schema.push({ schema: 'dbo', name: `table_${String(t).padStart(4, '0')}`, columns });
			}
			window.ostrafelTest.setCompletionInputs(schema, 'sqlserver', []);
			window.benchSchema = schema;
		});
		for (const [name, bytes] of [['small-200kb', 200 * 1024], ['big', bigBytes]]) {
			const measured = await page.evaluate(async ([size, typed]) => {
				const editor = window.ostrafelTest.editor();
				const line = "SELECT a.id, a.name FROM dbo.table_0001 a WHERE a.note = 'x; y' -- a comment\n";
				editor.setValue(line.repeat(Math.ceil(size / line.length)));
				const model = editor.getModel();
				editor.setPosition(model.getPositionAt(model.getValueLength()));
				editor.focus();
				// The longest gap between the steps of a task chain over a while.
				const longestGap = ms => new Promise(done => {
					const channel = new MessageChannel();
					const end = performance.now() + ms;
					let last = performance.now();
					let longest = 0;
					channel.port1.onmessage = () => {
						const now = performance.now();
						longest = Math.max(longest, now - last);
						last = now;
						if (now < end) {
							channel.port2.postMessage(0);
						} else {
							channel.port1.close();
							done(longest);
						}
					};
					channel.port2.postMessage(0);
				});
				const perKey = [];
				for (const ch of typed) {
					const watching = longestGap(250);
					editor.trigger('keyboard', 'type', { text: ch });
					perKey.push(await watching);
				}
				editor.trigger('keyboard', 'hideSuggestWidget', {});
				// The pause after the keys: a semantic refresh as a connected tab with this schema has it.
				const refresh = window.ostrafelTest.semanticRefresh(window.benchSchema, 'sqlserver');
				return { perKey, refresh };
			}, [bytes, word]);
			const { perKey: gaps, refresh } = measured;
			const sorted = [...gaps].sort((a, b) => a - b);
			report(`typing-${name}`, {
				keys: gaps.length,
				median_longest_gap_ms: round(sorted[Math.floor(sorted.length / 2)]),
				max_longest_gap_ms: round(sorted[sorted.length - 1]),
				keys_over_50ms: gaps.filter(g => g > 50).length,
				first_key_ms: round(gaps[0]),
				// Which keys, by their place in the typed text, and how long.
				slow_keys: gaps.flatMap((gap, k) => (gap > 50 ? [`${k}:${JSON.stringify(word[k])}:${round(gap)}`] : [])).join(' '),
				semantic_refresh_ms: round(refresh.ms),
				semantic_marks: refresh.marks,
			});
		}
	} finally {
		await page.close();
	}
}
