// Benchmark of a big plan's whole display (not a test): "Show plan" on a
// statement whose estimated plan has 20,000 SHOWPLAN_ALL operators, answered
// by the SQL Server stand-in, from the click until the dialog is on the screen
// with the operators in view drawn; in the application's own engine, the
// WebKitGTK window of a test build under Xvfb, and in headless Chromium. The
// list draws only the blocks near its view, so "every operator on the screen"
// is checked as the user sees it: after each timed run, the first block in
// view is the plan's first operator, and scrolling the list to its end draws
// the plan's last operator, whole, at the bottom of the view, with the texts
// that operator's block carries. Beside it, in the same page, the same plan
// fetched alone (the back end's showplan run and the reply read, nothing
// shown): what the stand-in and the round trip cost. Beside the wall times,
// the CPU time of the page's main thread for each, which a loaded machine
// lengthens less.
//
//   node bench/page/plan-window-bench.mjs     (after scripts/build; BENCH_ENGINES, PLAN_BENCH_OPERATORS)
//
// Figures go to stdout as JSON lines, each naming its engine.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { benchEngines, median, report as reportFigures, round, startBenchPage } from './page-host.mjs';
import { showplanResults } from './plan-shapes.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const operators = Number(process.env.PLAN_BENCH_OPERATORS ?? 20_000);
const statement = 'SELECT * FROM dbo.Big b JOIN dbo.Other o ON o.id = b.id';

const [set] = showplanResults(operators);
const rows = set.rows.slice(1).map(row => Object.fromEntries(set.columns.map((c, i) => [c, row[i]]).filter(([c]) => c !== 'StmtText' && c !== 'StmtId')));
const dir = mkdtempSync(join(tmpdir(), 'ostrafel-plan-bench-'));
writeFileSync(join(dir, 'scenario.json'), JSON.stringify({ login: { accept: { user: 'sa', password: 'Stand-in-pw1' } }, plans: { [statement]: rows } }));
const standIn = spawn('python3', [join(repo, 'tests/tds_server/server.py'), '--port', '0', '--exit-on-stdin-close', '--scenario', join(dir, 'scenario.json'), '--cert-dir', dir],
	{ stdio: ['pipe', 'pipe', 'inherit'] });
const { port, ca } = JSON.parse(await new Promise(done => createInterface({ input: standIn.stdout }).once('line', done)));
process.env.SSL_CERT_FILE = ca;

try {
	for (const engine of benchEngines()) {
		const page = await startBenchPage(engine);
		try {
			await measurePlan(page);
		} finally {
			await page.close();
		}
	}
} finally {
	standIn.stdin.end();
	rmSync(dir, { recursive: true, force: true });
}

async function measurePlan(page) {
	await page.evaluate(async ({ port, statement }) => {
		const t = window.ostrafelTest;
		const profile = await t.invoke('save_connection', { req: {
			name: 'Stand-in', kind: 'sqlserver', host: '127.0.0.1', port, database: 'master', username: 'sa', password: 'Stand-in-pw1', encrypt: true,
		} });
		const schema = await t.invoke('open_connection', { id: profile.id });
		const tab = t.tabs().openScratchTab();
		t.tabs().assignConnection(tab.id, profile, schema);
		t.editor().getModel().setValue(statement);
		window.benchProfile = profile;
	}, { port, statement });
	const shown = [];
	const fetched = [];
	if (page.cdp) {
		await page.cdp.send('Performance.enable');
	}
	const shownCpu = [];
	const fetchedCpu = [];
	for (let run = 0; run < 4; run++) {
		const cpu0 = await page.mainThreadCpuMs();
		const ms = await page.evaluate(async () => {
			const dialog = document.getElementById('plan-dialog');
			if (dialog.open) {
				dialog.close();
			}
			document.getElementById('plan-operators').replaceChildren();
			await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
			const button = document.getElementById('plan-btn');
			const t0 = performance.now();
			button.click();
			await new Promise(done => {
				const check = () => (!button.disabled && dialog.open ? done() : setTimeout(check, 1));
				check();
			});
			await new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)));
			return performance.now() - t0;
		});
		const cpu1 = await page.mainThreadCpuMs();
		const seen = await page.evaluate(async () => {
			// What the user sees: the first operator at the top of the list, and the last one once scrolled to the end.
			const dialog = document.getElementById('plan-dialog');
			const list = document.getElementById('plan-operators');
			const inView = () => {
				const view = list.getBoundingClientRect();
				return Array.from(list.querySelectorAll('.plan-op')).map(op => ({ op, box: op.getBoundingClientRect() }))
					.filter(({ box }) => box.bottom > view.top && box.top < view.bottom)
					.map(({ op, box }) => ({
						texts: ['name', 'cost', 'detail'].map(part => op.querySelector(`.plan-op-${part}`).textContent),
						top: box.top - view.top, bottom: box.bottom - view.top,
					}));
			};
			const textsOf = index => {
				const texts = window.ostrafelTest.planOperatorTexts(index);
				return [texts.name, texts.cost, texts.detail];
			};
			const first = inView()[0];
			const firstShown = first !== undefined && Math.abs(first.top) < 1 && JSON.stringify(first.texts) === JSON.stringify(textsOf(0));
			list.scrollTop = list.scrollHeight;
			await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
			const last = inView().at(-1);
			const lastShown = last !== undefined && Math.abs(last.bottom - list.clientHeight) < 1 && JSON.stringify(last.texts) === JSON.stringify(textsOf(-1));
			const meta = document.getElementById('plan-meta').textContent;
			dialog.close();
			return { open: true, firstShown, lastShown, meta };
		});
		if (!seen.meta.includes(` ${operators} operators `) || !seen.firstShown || !seen.lastShown) {
			throw new Error(`the dialog does not show the plan's ${operators} operators as it should: ${JSON.stringify(seen)}`);
		}
		// The peer: the same plan fetched alone, as the button's action asks for it, and not shown.
		const cpu2 = await page.mainThreadCpuMs();
		const peer = await page.evaluate(async statement => {
			const t1 = performance.now();
			await window.ostrafelTest.invoke('execute_query_raw', { id: window.benchProfile.id, sql: statement, showplan: true });
			return performance.now() - t1;
		}, statement);
		const cpu3 = await page.mainThreadCpuMs();
		if (run > 0) {
			shown.push(ms);
			fetched.push(peer);
			if (cpu0 !== null && cpu3 !== null) {
				shownCpu.push(cpu1 - cpu0);
				fetchedCpu.push(cpu3 - cpu2);
			}
		}
	}
	reportFigures('plan-display', {
		engine: page.engine, operators, click_to_drawn_ms: round(median(shown)), fetch_alone_ms: round(median(fetched)),
		shown_less_fetch_ms: round(median(shown) - median(fetched)), target_ms: 1000,
		// The page's main thread's CPU time, which waits for a core do not lengthen (10 ms ticks in the window).
		page_cpu_shown_ms: shownCpu.length ? round(median(shownCpu)) : null, page_cpu_fetch_alone_ms: fetchedCpu.length ? round(median(fetchedCpu)) : null,
		load_average_1m: round(loadavg()[0]),
	});
}
