// Benchmark of the plan reader (not a test), in Node: SHOWPLAN_ALL rows and
// EXPLAIN JSON of 5,000, 20,000 and 40,000 operators read into the plan the
// dialog shows, with the time per operator (flat when the reader is linear),
// each against the peer measured in the same run: JSON.parse of the reply
// text that carries the same rows, what reading the answer costs anyway.
//
//   node bench/page/plan-bench.mjs            (PLAN_BENCH_RUNS sets the measured runs, default 7)
//
// Figures go to stdout as JSON lines.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { median, report, round } from './page-host.mjs';
import { explainText, showplanResults } from './plan-shapes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const runs = Number(process.env.PLAN_BENCH_RUNS ?? 7);
const sizes = [5_000, 20_000, 40_000];

const scratch = mkdtempSync(join(tmpdir(), 'ostrafel-plan-bench-'));
try {
	const module = join(scratch, 'plan.mjs');
	execFileSync(join(repo, 'web/node_modules/.bin/rolldown'), [join(repo, 'web/src/common/plan.ts'), '--format', 'esm', '--file', module],
		{ stdio: ['ignore', 'ignore', 'inherit'] });
	const { parseExplainJson, parseShowplanAll, operatorDetailText } = await import(pathToFileURL(module).href);

	report('machine', { cores: cpus().length, load_average_1m: round(loadavg()[0]) });
	// Wall time; on a loaded machine it holds the waits for a core as well.
	const time = fn => {
		const t0 = performance.now();
		fn();
		return performance.now() - t0;
	};
	for (const n of sizes) {
		const showplan = showplanResults(n);
		const showplanReply = JSON.stringify(showplan);
		const explain = explainText(n);
		const explainReply = JSON.stringify([{ columns: ['QUERY PLAN'], rows: [[explain]] }]);
		const explainResults = JSON.parse(explainReply);
		const figures = { sqlserver: [], sqlserver_peer: [], postgres: [], postgres_peer: [], detail_lines: [] };
		for (let run = -1; run < runs; run++) {
			// The first run warms the engine up and is not counted.
			const keep = run >= 0;
			const sqlserver = time(() => parseShowplanAll('SELECT 1', showplan));
			const sqlserverPeer = time(() => JSON.parse(showplanReply));
			let plan = null;
			const postgres = time(() => { plan = parseExplainJson('SELECT 1', explainResults); });
			const postgresPeer = time(() => JSON.parse(explainReply));
			const lines = time(() => plan.operators.forEach(op => operatorDetailText(op)));
			if (plan.operators.length !== n) {
				throw new Error(`read ${plan.operators.length} of ${n} operators`);
			}
			if (keep) {
				figures.sqlserver.push(sqlserver);
				figures.sqlserver_peer.push(sqlserverPeer);
				figures.postgres.push(postgres);
				figures.postgres_peer.push(postgresPeer);
				figures.detail_lines.push(lines);
			}
		}
		const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
		report('plan-reader', {
			operators: n,
			sqlserver_ms: round(m.sqlserver), sqlserver_us_per_operator: round(m.sqlserver / n * 1000),
			sqlserver_vs_json_parse: round(m.sqlserver / m.sqlserver_peer),
			postgres_ms: round(m.postgres), postgres_us_per_operator: round(m.postgres / n * 1000),
			postgres_vs_json_parse: round(m.postgres / m.postgres_peer),
			detail_lines_ms: round(m.detail_lines), detail_lines_us_per_operator: round(m.detail_lines / n * 1000),
			load_average_1m: round(loadavg()[0]),
		});
	}
} finally {
	rmSync(scratch, { recursive: true, force: true });
}
