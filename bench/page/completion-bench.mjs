// Benchmark of completion and semantic highlighting in headless Chromium (not a test).
//
//   node bench/page/completion-bench.mjs      (after scripts/build; OSTRAFEL_BUILD_DIR picks the build)
//
// A schema of 2,000 tables × 30 columns and a 5,000-line script in the real
// editor. Per keystroke: the completion provider's time (context, the
// unranked list — rebuilt only when the context's kind, qualifier, table
// references or GROUP BY items change, not for each new statement text —
// ranking and the editor's items) while a word is typed
// in a column context that names no table (every column of every table),
// in a column context after FROM, and in a member context; then the time of
// one semantic refresh of the whole script with its decorations after a
// keystroke, after a schema reload and with every mark placed afresh, and the
// analysis alone of every statement.
// Figures go to stdout as JSON lines: median and p95 in ms, with the
// machine's load.

import { percentile, report, round, startBenchBrowser } from './page-host.mjs';

const summary = times => ({ runs: times.length, median_ms: round(percentile(times, 0.5)), p95_ms: round(percentile(times, 0.95)) });
const bench = await startBenchBrowser();

try {
	const page = await bench.context.newPage();
	await page.goto(bench.url);
	await page.waitForFunction(() => 'ostrafelTest' in window);
	await page.evaluate(() => window.ostrafelTest.tabs().openScratchTab());
	await page.waitForFunction(() => window.ostrafelTest.editor() !== null);

	// The schema: 2,000 tables of 30 columns; a third of the column names are shared by many tables (id, name, ...).
	await page.evaluate(() => {
		const common = ['id', 'name', 'created_at', 'updated_at', 'status', 'owner_id', 'amount', 'code', 'note', 'kind'];
		const types = ['int', 'nvarchar', 'datetime2', 'decimal', 'bit'];
		const schema = [];
		for (let t = 0; t < 2000; t++) {
			const columns = [];
			for (let c = 0; c < 30; c++) {
				columns.push({ name: c < 10 ? common[c] : `t${t}_col${c}`, data_type: types[(t + c) % types.length], nullable: c % 3 !== 0 });
			}
			schema.push({ schema: t % 4 === 0 ? 'sales' : 'dbo', name: `table_${String(t).padStart(4, '0')}`, columns });
		}
		const routines = Array.from({ length: 500 }, (_, i) => ({ schema: 'dbo', name: `usp_job_${i}`, routineKind: i % 2 ? 'function' : 'procedure' }));
		window.benchSchema = schema;
		window.ostrafelTest.setCompletionInputs(schema, 'sqlserver', routines);

		// The script: 5,000 lines of statements that read the schema's tables.
		const lines = [];
		for (let i = 0; lines.length < 5000; i++) {
			const t = `table_${String(i % 2000).padStart(4, '0')}`;
			lines.push(`SELECT a.id, a.name, a.t${i % 2000}_col12, b.amount`, `FROM dbo.${t} a`, `JOIN dbo.${t} b ON b.owner_id = a.id`,
				`WHERE a.status = 'open' -- note ${i}`, '  AND b.created_at > GETDATE();');
		}
		window.ostrafelTest.editor().setValue(lines.join('\n'));
	});

	/** Puts `prefix + suffix` on a line and types a word between them, timing the provider after each character. */
	async function typeWord(prefix, suffix, word) {
		return page.evaluate(async ([before, after, w]) => {
			const editor = window.ostrafelTest.editor();
			const model = editor.getModel();
			const lineNumber = 2500;
			model.applyEdits([{ range: { startLineNumber: lineNumber, startColumn: 1, endLineNumber: lineNumber, endColumn: model.getLineMaxColumn(lineNumber) }, text: before + after }]);
			const times = [];
			let rebuilt = 0;
			let suggestions = 0;
			let column = before.length + 1;
			for (const ch of w) {
				// Keystrokes come some 60 ms apart at the fastest typing.
				await new Promise(done => setTimeout(done, 60));
				model.applyEdits([{ range: { startLineNumber: lineNumber, startColumn: column, endLineNumber: lineNumber, endColumn: column }, text: ch }]);
				column++;
				const t0 = performance.now();
				const result = window.ostrafelTest.completeAt(lineNumber, column);
				times.push(performance.now() - t0);
				rebuilt += result.rebuilt ? 1 : 0;
				suggestions = result.suggestions;
			}
			return { times, rebuilt, suggestions };
		}, [prefix, suffix, word]);
	}

	// Line 2500 ends a statement of the script; the leading ";" ends that statement, so the typed one stands alone.
	const scenarios = [
		['column-no-table', '; SELECT ', ';', 'owner_status_code'],
		['column-with-from', '; SELECT a.id, ', ' FROM dbo.table_0042 a;', 'created_amount'],
		['member-of-alias', '; SELECT a.', ' FROM dbo.table_0042 a;', 't42_col1'],
	];
	for (const [name, prefix, suffix, word] of scenarios) {
		const times = [];
		let rebuilt = 0;
		let keystrokes = 0;
		let suggestions = 0;
		for (let round_ = 0; round_ < 6; round_++) {
			const run = await typeWord(prefix, suffix, word);
			if (round_ > 0) { // the first round warms the engine up
				times.push(...run.times);
				rebuilt += run.rebuilt;
				keystrokes += run.times.length;
				suggestions = run.suggestions;
			}
		}
		report(`completion-${name}`, { ...summary(times), keystrokes_rebuilt: `${rebuilt}/${keystrokes}`, suggestions });
	}

	// The same caret asked twice without an edit: the memo is reused.
	const reused = await page.evaluate(() => {
		const times = [];
		let rebuilt = 0;
		for (let i = 0; i < 40; i++) {
			const t0 = performance.now();
			const result = window.ostrafelTest.completeAt(2500, 1);
			times.push(performance.now() - t0);
			rebuilt += result.rebuilt ? 1 : 0;
		}
		return { times: times.slice(1), rebuilt };
	});
	report('completion-same-caret-again', { ...summary(reused.times), rebuilt_after_first: reused.rebuilt - 1 });

	// Semantic refreshes as they come while typing: one keystroke in a statement (a column name made
	// unknown, then known again), then the refresh; and the refreshes that follow a schema reload (every
	// statement scanned afresh) and a tab switch (every mark placed afresh).
	// A refresh comes after the pause in typing (350 ms), never back to back: each one here follows a 100 ms pause.
	const semantic = await page.evaluate(async () => {
		const pause = () => new Promise(done => setTimeout(done, 100));
		const test = window.ostrafelTest;
		const model = test.editor().getModel();
		const lineNumber = 2496;
		const column = model.getLineContent(lineNumber).indexOf('a.name,') + 7;
		const refresh = (schema, fresh = false) => test.semanticRefresh(schema, 'sqlserver', fresh);
		refresh(window.benchSchema);
		const keystroke = [];
		const reload = [];
		const switched = [];
		let marks = 0;
		for (let i = 0; i < 41; i++) {
			const typed = i % 2 === 0;
			model.applyEdits([{
				range: { startLineNumber: lineNumber, startColumn: column, endLineNumber: lineNumber, endColumn: typed ? column : column + 1 },
				text: typed ? 'x' : '',
			}]);
			await pause();
			const run = refresh(window.benchSchema);
			keystroke.push(run.ms);
			marks = run.marks;
		}
		for (let i = 0; i < 11; i++) {
			window.benchSchema = [...window.benchSchema];
			await pause();
			reload.push(refresh(window.benchSchema).ms);
		}
		for (let i = 0; i < 11; i++) {
			// What switching tabs does: the marks are cleared before the model is shown again.
			await pause();
			switched.push(refresh(window.benchSchema, true).ms);
		}
		return { keystroke: keystroke.slice(1), reload: reload.slice(1), switched: switched.slice(1), marks };
	});
	report('semantic-refresh-after-keystroke-5000-lines', { ...summary(semantic.keystroke), marks: semantic.marks });
	report('semantic-refresh-after-schema-reload-5000-lines', summary(semantic.reload));
	report('semantic-refresh-all-marks-placed-5000-lines', summary(semantic.switched));
	const analysis = await page.evaluate(() => {
		const times = [];
		for (let i = 0; i < 21; i++) {
			const t0 = performance.now();
			window.ostrafelTest.semanticAnalysis(window.benchSchema, 'sqlserver');
			times.push(performance.now() - t0);
		}
		return times.slice(1);
	});
	report('semantic-analysis-only-5000-lines', summary(analysis));
	await page.close();
} finally {
	await bench.close();
}
