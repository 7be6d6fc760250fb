// Benchmark of the result exports in headless Chromium (not a test).
//
//   node bench/page/export-bench.mjs          (after scripts/build; OSTRAFEL_BUILD_DIR picks the build)
//
// A 100,000-row × 10-column result shown in the page, exported to each text
// format and to an Excel workbook: build time (median of a few runs), the
// page's main-thread CPU time beside it (on a shared, loaded machine the wall
// time also holds the waits for a core), and the page's JS heap holding the
// built text (the workbook's bytes live outside the JS heap, so only their
// size is given). The same rows are written with openpyxl (Debian's
// python3-openpyxl) in the same run; the Excel figure is reported as a ratio
// against it. Figures go to stdout as JSON lines.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { median, report, round, startBenchBrowser } from './page-host.mjs';

const ROWS = 100_000;
const RUNS = 3;
const scratch = mkdtempSync(join(tmpdir(), 'ostrafel-export-bench-'));
const bench = await startBenchBrowser();
const { context, url } = bench;


// Ten columns as the back end delivers them: integers, a 64-bit integer,
// floats, texts with quotes and commas, decimals and dates as text, booleans, nulls.
function rowText(i) {
	return `[${i},${9007199254740993n + BigInt(i)},${(i * 1.25).toFixed(2)},"name ${i}, \\"quoted\\"","${(i % 1000) / 100}",`
		+ `"2024-05-${String(1 + (i % 28)).padStart(2, '0')} 13:45:09",${i % 2 === 0},${i % 7 === 0 ? 'null' : i % 100},"note ${i % 13}","Zürich ✓ ${i}"]`;
}
const columns = ['id', 'big', 'price', 'name', 'amount', 'at', 'flag', 'maybe', 'note', 'city'];
const rows = Array.from({ length: ROWS }, (_, i) => rowText(i));

try {
	const page = await context.newPage();
	await page.goto(url);
	await page.waitForFunction(() => 'ostrafelTest' in window);
	await page.evaluate(() => window.ostrafelTest.tabs().openScratchTab());
	const reply = `[{"columns":${JSON.stringify(columns)},"rows":[${rows.join(',')}],"duration_ms":1,"rows_affected":null,"messages":[]}]`;
	await page.evaluate(text => window.ostrafelTest.showResults(text), reply);

	const cdp = await context.newCDPSession(page);
	const heap = async () => {
		await cdp.send('HeapProfiler.collectGarbage');
		await cdp.send('HeapProfiler.collectGarbage');
		return (await cdp.send('Runtime.getHeapUsage')).usedSize;
	};
	// The page's main-thread CPU time: on a loaded machine the wall time also holds the waits for a core.
	await cdp.send('Performance.enable');
	const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'ThreadTime').value * 1000;
	const measure = async format => {
		await page.evaluate(() => window.ostrafelTest.dropExport());
		const baseline = await heap();
		const times = [];
		let size = 0;
		const cpu = [];
		for (let run = 0; run < RUNS; run++) {
			const before = await threadTime();
			const { ms, length } = await page.evaluate(async f => {
				const start = performance.now();
				const length = await window.ostrafelTest.buildExport(f);
				return { ms: performance.now() - start, length };
			}, format);
			cpu.push(await threadTime() - before);
			times.push(ms);
			size = length;
		}
		const held = await heap();
		await page.evaluate(() => window.ostrafelTest.dropExport());
		return { ms: median(times), cpuMs: median(cpu), size, heldMiB: (held - baseline) / 1048576, baselineMiB: baseline / 1048576 };
	};

	for (const format of ['csv', 'tsv', 'markdown', 'json', 'html', 'inserts']) {
		const m = await measure(format);
		report(`export-${format}`, { rows: ROWS, columns: 10, median_ms: round(m.ms), main_thread_cpu_ms: round(m.cpuMs), chars: m.size, held_mib: round(m.heldMiB), page_heap_mib: round(m.baselineMiB) });
	}

	const excel = await measure('xlsx');
	// The same cells written by openpyxl: numbers, booleans and empty cells typed, the rest text.
	const cells = JSON.parse(reply)[0].rows.map(row => row.map(v => typeof v === 'number' && Number.isSafeInteger(v) && Math.abs(v) >= 1e15 ? String(v) : v));
	const data = join(scratch, 'rows.json');
	writeFileSync(data, JSON.stringify({ columns, rows: cells }));
	const peer = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import io, json, sys, time, statistics, openpyxl
from openpyxl.styles import Font
d = json.load(open(sys.argv[1]))
def write():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Results"
    ws.append(d["columns"])
    for c in ws[1]:
        c.font = Font(bold=True)
    for row in d["rows"]:
        ws.append([str(v) if isinstance(v, int) and not isinstance(v, bool) and abs(v) >= 10**15 else v for v in row])
    q = wb.create_sheet("Query")
    q["A1"] = "SELECT 1"
    out = io.BytesIO()
    wb.save(out)
    return len(out.getvalue())
times = []
for _ in range(${RUNS}):
    start = time.perf_counter()
    size = write()
    times.append((time.perf_counter() - start) * 1000)
print(json.dumps({"ms": statistics.median(times), "bytes": size}))
`, data], { encoding: 'utf8', maxBuffer: 1 << 26 }));
	report('export-xlsx', {
		rows: ROWS, columns: 10, median_ms: round(excel.ms), main_thread_cpu_ms: round(excel.cpuMs), bytes: excel.size,
		openpyxl_ms: round(peer.ms), openpyxl_bytes: peer.bytes, ratio_to_openpyxl: Math.round(excel.ms / peer.ms * 100) / 100,
	});
} finally {
	await bench.close();
	rmSync(scratch, { recursive: true, force: true });
}
