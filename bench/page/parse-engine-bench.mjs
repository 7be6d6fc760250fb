// Benchmark of the bridge's reply parser in the application's own engine
// library, outside the window (not a test): a bare JavaScriptCore context
// (jsc_host.cpp) runs the parser on a 1,000,000-row × 10-column reply, with
// and without 64-bit integers, against the engine's JSON.parse of the same
// text, alternated and each after a full collection. Beside them, the
// engine's JSON.parse called once per row, the rows' places found
// beforehand: the least that a reading which hands the engine one row at a
// time pays.
//
//   node bench/page/parse-engine-bench.mjs
//
// Wall times swing here as in the window: on an 8-core machine at load 0.3,
// JSON.parse of the same 200,000 rows took 176-556 ms between runs. So
// PARSE_BENCH_INSTRUCTIONS=1 counts instructions instead, under valgrind's
// callgrind, each parse in a process of its own, all at once (200,000 rows
// unless PARSE_BENCH_ROWS says; no hardware counters on this kind of machine):
// the same code gives the same count within about 0.1%. Under valgrind the
// script runs about 50 times slower, so what depends on the clock (the
// parser's turns, the collector's timers) happens more often than at full speed.
// PARSE_BENCH_RUNS (default 8, 3 when counting) sets the measured runs of each parse.
// Figures go to stdout as JSON lines.

import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median, report, round } from './page-host.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const instructions = process.env.PARSE_BENCH_INSTRUCTIONS === '1';
const rows = Number(process.env.PARSE_BENCH_ROWS ?? (instructions ? 200_000 : 1_000_000));
const runs = Number(process.env.PARSE_BENCH_RUNS ?? (instructions ? 3 : 8));
const kinds = ['json_parse', 'ours_pieces', 'ours_whole', 'json_parse_per_row'];
// The shell's pieces (the window's path).
const pieceChars = 2 << 20;

// No page here: a turn of the parser's slices is a promise job, and its clock is the host's.
const prelude = `
globalThis.performance = { now };
globalThis.MessageChannel = class {
	constructor() {
		const port1 = { onmessage: null, close() { } };
		this.port1 = port1;
		this.port2 = { postMessage() { Promise.resolve().then(() => port1.onmessage?.({})); } };
	}
};`;

const scratch = mkdtempSync(join(tmpdir(), 'ostrafel-parse-bench-'));
try {
	const host = join(scratch, 'jsc_host');
	const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'javascriptcoregtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
	execFileSync('g++', ['-std=c++20', '-O2', join(here, 'jsc_host.cpp'), '-o', host, ...flags], { stdio: 'inherit' });
	const script = join(scratch, 'parse-engine.js');
	execFileSync(join(repo, 'web/node_modules/.bin/rolldown'), [join(here, 'parse-engine-entry.ts'), '--format', 'iife', '--file', script],
		{ stdio: ['ignore', 'ignore', 'inherit'] });

	report('machine', { cores: cpus().length, load_average_1m: round(loadavg()[0]) });
	for (const bigInts of [false, true]) {
		const name = bigInts ? 'parse-engine-bigint' : 'parse-engine';
		if (instructions) {
			await countInstructions(name, host, script, bigInts);
		} else {
			await time(name, host, script, bigInts);
		}
	}
	report('machine-after', { load_average_1m: round(loadavg()[0]) });
} finally {
	rmSync(scratch, { recursive: true, force: true });
}

async function runHost(command, args, options) {
	const child = spawn(command, [...args, `${prelude}\nbenchMain(${JSON.stringify(options)}).catch(error => print(\`error: \${error}\`));`], { stdio: ['ignore', 'pipe', 'inherit'] });
	let out = '';
	child.stdout.on('data', chunk => { out += chunk; });
	const [code] = await once(child, 'exit');
	const last = out.trim().split('\n').at(-1) ?? '';
	if (code !== 0 || !last.startsWith('{')) {
		throw new Error(`parse-engine-bench: ${command} exited with ${code}: ${last}`);
	}
	return JSON.parse(last);
}

async function time(name, host, script, bigInts) {
	const { mib, times } = await runHost(host, [script], { rows, bigInts, pieceChars, runs, warmUps: 1, kinds });
	const engine = times.json_parse;
	const figures = { engine: 'webkit (JavaScriptCore, no window)', rows, text_mib: round(mib), piece_kib: pieceChars / 1024, json_parse_median_ms: round(median(engine)) };
	for (const kind of kinds.slice(1)) {
		figures[`${kind}_median_ms`] = round(median(times[kind]));
		figures[`${kind}_ratio_to_json_parse`] = round2(median(times[kind]) / median(engine));
		// Each run's parses are next to each other: their ratio swings less than the medians do.
		figures[`${kind}_ratio_to_json_parse_per_run_median`] = round2(median(times[kind].map((ms, run) => ms / engine[run])));
	}
	for (const kind of kinds) {
		figures[`${kind}_ms`] = times[kind].map(round);
	}
	report(name, figures);
}

async function countInstructions(name, host, script, bigInts) {
	if (!existsSync('/usr/bin/valgrind')) {
		throw new Error('parse-engine-bench: counting instructions needs valgrind (scripts/setup installs it)');
	}
	const counts = await Promise.all(kinds.map(async kind => {
		const out = join(scratch, `callgrind.${name}.${kind}`);
		await runHost('valgrind', ['--tool=callgrind', '--collect-atstart=no', `--callgrind-out-file=${out}`, '--log-file=/dev/null', host, script],
			{ rows, bigInts, pieceChars, runs, warmUps: 1, kinds: [kind] });
		const totals = readFileSync(out, 'utf8').match(/^(?:summary|totals): (\d+)/m);
		return [kind, Number(totals[1]) / runs];
	}));
	const per = Object.fromEntries(counts);
	const figures = { engine: 'webkit (JavaScriptCore, no window)', measure: 'instructions under callgrind, a parse', rows };
	for (const kind of kinds) {
		figures[`${kind}_instructions_per_row`] = Math.round(per[kind] / rows);
		if (kind !== 'json_parse') {
			figures[`${kind}_ratio_to_json_parse`] = round2(per[kind] / per.json_parse);
		}
	}
	report(name, figures);
}

function round2(n) {
	return Math.round(n * 100) / 100;
}
