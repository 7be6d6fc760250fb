// Benchmark of the result exports (not a test), in headless Chromium and in
// the application window (WebKitGTK under Xvfb; BENCH_ENGINES picks).
//
//   node bench/page/export-bench.mjs          (after scripts/build; OSTRAFEL_BUILD_DIR picks the build)
//
// A 100,000-row × 10-column result shown in the page, exported to each text
// format and to an Excel workbook. Per format (medians of a few runs):
// - download_ms: what the user waits for a download, from the click on the
//   menu entry (for INSERTs: on the dialog's OK) until the file is handed to
//   the shell;
// - copy_ms: from the click on the Copy menu's entry until the text is on
//   the clipboard (the toast says so);
// - text_ms: building the format's text as one string alone, with the JS
//   heap that holds it in Chromium;
// each with the page's main-thread CPU time beside it (on a shared, loaded
// machine the wall time also holds the waits for a core).
// The same rows are written with openpyxl (Debian's python3-openpyxl) in the
// same run; the Excel figure is reported as a ratio against it. Figures go
// to stdout as JSON lines.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { benchEngines, median, report, round, startBenchPage } from './page-host.mjs';

const ROWS = 100_000;
const RUNS = 3;
const scratch = mkdtempSync(join(tmpdir(), 'ostrafel-export-bench-'));
// Ten columns as the back end delivers them: integers, a 64-bit integer,
// floats, texts with quotes and commas, decimals and dates as text, booleans, nulls.
function rowText(i) {
	return `[${i},${9007199254740993n + BigInt(i)},${(i * 1.25).toFixed(2)},"name ${i}, \\"quoted\\"","${(i % 1000) / 100}",`
		+ `"2024-05-${String(1 + (i % 28)).padStart(2, '0')} 13:45:09",${i % 2 === 0},${i % 7 === 0 ? 'null' : i % 100},"note ${i % 13}","Zürich ✓ ${i}"]`;
}
const columns = ['id', 'big', 'price', 'name', 'amount', 'at', 'flag', 'maybe', 'note', 'city'];
const rows = Array.from({ length: ROWS }, (_, i) => rowText(i));
const reply = `[{"columns":${JSON.stringify(columns)},"rows":[${rows.join(',')}],"duration_ms":1,"rows_affected":null,"messages":[]}]`;

const FORMATS = [
	['csv', 'CSV'], ['tsv', 'TSV (Excel paste)'], ['markdown', 'Markdown table'], ['json', 'JSON'], ['html', 'HTML table'], ['inserts', 'SQL INSERTs'],
];

/** Marks in the page: the last click on a menu entry or the dialog's OK, the file handed to the shell, the toast. */
function installMarks() {
	const marks = { clickAt: null, handedAt: null, handedBytes: null, toastAt: null, toast: null };
	window.exportBenchMarks = marks;
	document.addEventListener('click', event => {
		if (event.target.closest?.('.menu > button, #inserts-ok')) {
			marks.clickAt = event.timeStamp;
		}
	}, true);
	const createObjectURL = URL.createObjectURL;
	URL.createObjectURL = blob => {
		marks.handedAt = performance.now();
		marks.handedBytes = blob.size;
		return createObjectURL.call(URL, blob);
	};
	const toast = document.getElementById('toast');
	new MutationObserver(() => {
		marks.toastAt = performance.now();
		marks.toast = toast.textContent;
	}).observe(toast, { childList: true, characterData: true, subtree: true });
}

/** Names the menu entry with this label for the next click. */
function pickEntry(label) {
	document.querySelectorAll('[data-bench-entry]').forEach(b => b.removeAttribute('data-bench-entry'));
	const entry = Array.from(document.querySelectorAll('.menu > button')).find(b => b.textContent.startsWith(label));
	entry?.setAttribute('data-bench-entry', '');
	return entry !== undefined;
}

async function measureFormat(page, format, label) {
	const reset = () => page.evaluate(() => {
		Object.assign(window.exportBenchMarks, { clickAt: null, handedAt: null, handedBytes: null, toastAt: null, toast: null });
	});
	const waitFor = key => page.evaluate(async k => {
		const marks = window.exportBenchMarks;
		for (let i = 0; i < 1200 && marks[k] === null; i++) {
			await new Promise(done => setTimeout(done, 50));
		}
		return { ...marks };
	}, key);
	const pause = () => page.evaluate(() => new Promise(done => setTimeout(done, 300)));
	const clickEntry = async (button, entry) => {
		await page.click(button);
		if (!await page.evaluate(pickEntry, entry)) {
			throw new Error(`no menu entry ${entry}`);
		}
		await page.click('[data-bench-entry]');
		if (format === 'inserts') {
			await page.click('#inserts-ok');
		}
	};
	const download = [];
	const copy = [];
	const downloadCpu = [];
	const copyCpu = [];
	let bytes = 0;
	for (let run = 0; run < RUNS; run++) {
		await pause();
		await reset();
		let cpu = await page.mainThreadCpuMs();
		await clickEntry('#export-btn', `Export as ${label}`);
		const handed = await waitFor('handedAt');
		downloadCpu.push(await page.mainThreadCpuMs() - cpu);
		download.push(handed.handedAt - handed.clickAt);
		bytes = handed.handedBytes;
		await pause();
		await reset();
		cpu = await page.mainThreadCpuMs();
		await clickEntry('#copy-btn', `Copy as ${label}`);
		const copied = await waitFor('toastAt');
		copyCpu.push(await page.mainThreadCpuMs() - cpu);
		if (!copied.toast?.startsWith('Copied as')) {
			throw new Error(`copy as ${label}: ${copied.toast}`);
		}
		copy.push(copied.toastAt - copied.clickAt);
	}
	return {
		download_ms: round(median(download)), download_main_thread_cpu_ms: round(median(downloadCpu)),
		copy_ms: round(median(copy)), copy_main_thread_cpu_ms: round(median(copyCpu)), bytes,
	};
}

let excelFigures = null;
for (const engine of benchEngines()) {
	const page = await startBenchPage(engine);
	try {
		await page.evaluate(() => { window.ostrafelTest.tabs().openScratchTab(); });
		await page.evaluate(text => { window.ostrafelTest.showResults(text); }, reply);
		await page.evaluate(installMarks);
		if (page.cdp) {
			await page.cdp.send('Performance.enable');
		}
		const threadTime = () => page.mainThreadCpuMs();
		const measureText = async format => {
			await page.evaluate(() => { window.ostrafelTest.dropExport(); });
			const baseline = await page.heapBytes();
			const times = [];
			const cpu = [];
			let size = 0;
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
			const held = await page.heapBytes();
			const rss = await page.webProcessRss();
			await page.evaluate(() => { window.ostrafelTest.dropExport(); });
			return {
				ms: median(times), cpuMs: median(cpu), size,
				heldMiB: baseline === null ? null : (held - baseline) / 1048576, baselineMiB: baseline === null ? null : baseline / 1048576,
				rssMiB: rss === null ? null : rss / 1048576,
			};
		};

		for (const [format, label] of FORMATS) {
			const user = await measureFormat(page, format, label);
			const m = await measureText(format);
			report(`export-${format}`, {
				engine, rows: ROWS, columns: 10, ...user, text_ms: round(m.ms), text_main_thread_cpu_ms: m.cpuMs === null ? null : round(m.cpuMs), chars: m.size,
				held_mib: m.heldMiB === null ? null : round(m.heldMiB), page_heap_mib: m.baselineMiB === null ? null : round(m.baselineMiB),
				web_process_rss_mib: m.rssMiB === null ? null : round(m.rssMiB),
			});
		}

		const excel = await measureText('xlsx');
		excelFigures ??= peerFigures();
		const peer = excelFigures;
		report('export-xlsx', {
			engine, rows: ROWS, columns: 10, median_ms: round(excel.ms), main_thread_cpu_ms: excel.cpuMs === null ? null : round(excel.cpuMs), bytes: excel.size,
			openpyxl_ms: round(peer.ms), openpyxl_bytes: peer.bytes, ratio_to_openpyxl: Math.round(excel.ms / peer.ms * 100) / 100,
		});
	} finally {
		await page.close();
	}
}
rmSync(scratch, { recursive: true, force: true });

function peerFigures() {
	// The same cells written by openpyxl: numbers, booleans and empty cells typed, the rest text.
	const cells = JSON.parse(reply)[0].rows.map(row => row.map(v => typeof v === 'number' && Number.isSafeInteger(v) && Math.abs(v) >= 1e15 ? String(v) : v));
	const data = join(scratch, 'rows.json');
	writeFileSync(data, JSON.stringify({ columns, rows: cells }));
	return JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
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
}
