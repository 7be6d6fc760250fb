// What the page benchmarks share: the loopback test host with a fresh config
// folder, Debian's Chromium driven by playwright-core, the real application
// window (WebKitGTK) driven through WebKitWebDriver, and the figures'
// helpers. Figures go to stdout as JSON lines.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export function report(name, figures) {
	console.log(JSON.stringify({ bench: name, ...figures }));
}

export const percentile = (values, p) => {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};
export const median = values => percentile(values, 0.5);
export const round = n => Math.round(n * 10) / 10;

/** Starts the test host and the browser; `close` stops both and removes their folders. */
export async function startBenchBrowser() {
	const { chromium } = await import(join(repo, 'web/node_modules/playwright-core/index.mjs'));
	const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repo, 'build');
	const configHome = mkdtempSync(join(tmpdir(), 'ostrafel-bench-'));
	const host = spawn(join(buildDir, 'tools/testhost/ostrafel-testhost'), [], {
		env: { ...process.env, XDG_CONFIG_HOME: configHome }, stdio: ['ignore', 'pipe', 'inherit'],
	});
	const { port, token } = JSON.parse(await new Promise(done => createInterface({ input: host.stdout }).once('line', done)));
	const profile = mkdtempSync(join(tmpdir(), 'ostrafel-bench-profile-'));
	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
			'--disable-component-update', '--disable-sync'],
		viewport: { width: 1360, height: 860 },
	});
	// Figures on a shared machine swing with its load; the peers measured in the same run do not.
	report('machine', { cores: cpus().length, load_average_1m: round(loadavg()[0]) });
	return {
		context,
		url: `http://127.0.0.1:${port}/index.html#bridge-token=${token}`,
		async close() {
			report('machine-after', { load_average_1m: round(loadavg()[0]) });
			await context.close();
			host.kill();
			rmSync(profile, { recursive: true, force: true });
			rmSync(configHome, { recursive: true, force: true });
		},
	};
}

/**
 * A page to measure in, in either engine: `evaluate(fn, arg)` runs `fn(arg)`
 * in the page (a self-contained function; its promise is awaited) and
 * answers its JSON value; `click(selector)` clicks an element as the user's
 * pointer does (a user action: the page may write the clipboard). `engine` is "chromium" (headless, the test host)
 * or "webkit" (the application window under Xvfb, a test build).
 * `webProcessRss()` gives the page process's resident memory in bytes;
 * `mainThreadCpuMs()` the CPU time the page's main thread has used so far
 * (on a loaded machine the wall time also holds the waits for a core).
 */
export async function startBenchPage(engine) {
	if (engine === 'webkit') {
		return startWebKitPage();
	}
	const bench = await startBenchBrowser();
	const page = await bench.context.newPage();
	await page.goto(bench.url);
	await page.waitForFunction(() => 'ostrafelTest' in window);
	const cdp = await bench.context.newCDPSession(page);
	await bench.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(bench.url).origin });
	return {
		engine: 'chromium',
		evaluate: (fn, arg) => page.evaluate(fn, arg),
		click: selector => page.click(selector),
		cdp,
		mainThreadCpuMs: async () => (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'ThreadTime').value * 1000,
		async heapBytes() {
			await cdp.send('HeapProfiler.collectGarbage');
			await cdp.send('HeapProfiler.collectGarbage');
			return (await cdp.send('Runtime.getHeapUsage')).usedSize;
		},
		webProcessRss: async () => null,
		close: () => bench.close(),
	};
}

/** The engines named by BENCH_ENGINES (a comma-separated list), default both. */
export function benchEngines() {
	return (process.env.BENCH_ENGINES ?? 'chromium,webkit').split(',').map(e => e.trim()).filter(Boolean);
}

async function freePort() {
	const server = createServer();
	server.listen(0, '127.0.0.1');
	await once(server, 'listening');
	const { port } = server.address();
	server.close();
	return port;
}

async function startXvfb() {
	if (process.env.DISPLAY) {
		return { display: process.env.DISPLAY, stop() { } };
	}
	const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
	const number = await new Promise((done, fail) => {
		let text = '';
		xvfb.once('exit', code => fail(new Error(`Xvfb exited (${code})`)));
		xvfb.stdio[3].on('data', chunk => {
			text += chunk;
			if (text.includes('\n')) {
				done(text.trim());
			}
		});
	});
	return { display: `:${number}`, stop: () => xvfb.kill() };
}

function descendants(pid) {
	const found = [];
	const file = `/proc/${pid}/task/${pid}/children`;
	for (const child of existsSync(file) ? readFileSync(file, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number) : []) {
		found.push(child, ...descendants(child));
	}
	return found;
}

function processName(pid) {
	try {
		return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
	} catch {
		return '';
	}
}

function rssBytes(pid) {
	try {
		const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find(l => l.startsWith('VmRSS:'));
		return Number(line.split(/\s+/)[1]) * 1024;
	} catch {
		return null;
	}
}

/** User and system time of a process's main thread, from its stat line (in clock ticks of 10 ms). */
function mainThreadCpuMs(pid) {
	try {
		const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
		return (Number(fields[11]) + Number(fields[12])) * 10;
	} catch {
		return null;
	}
}

/** The application window of a test build, driven by WebKitWebDriver; the page's test hooks are on under automation. */
async function startWebKitPage() {
	const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repo, 'build');
	const executable = join(buildDir, 'src/ostrafel');
	const display = await startXvfb();
	const home = mkdtempSync(join(tmpdir(), 'ostrafel-bench-webkit-'));
	const port = await freePort();
	const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
		env: {
			...process.env, DISPLAY: display.display, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'),
			XDG_CACHE_HOME: join(home, '.cache'), GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1', OSTRAFEL_TEST_AUTOMATION: '1',
		},
		stdio: 'ignore',
	});
	const base = `http://127.0.0.1:${port}`;
	for (let attempt = 0; ; attempt++) {
		try {
			if ((await fetch(`${base}/status`)).ok) {
				break;
			}
		} catch {
			// not listening yet
		}
		if (attempt > 600) {
			throw new Error('WebKitWebDriver did not start');
		}
		await new Promise(done => setTimeout(done, 50));
	}
	const call = async (method, path, body) => {
		const response = await fetch(`${base}${path}`, {
			method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
		});
		const reply = await response.json();
		if (!response.ok) {
			throw new Error(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
		}
		return reply.value;
	};
	const { sessionId } = await call('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: executable, args: [] } } } });
	const session = `/session/${sessionId}`;
	await call('POST', `${session}/timeouts`, { script: 600_000 });
	const evaluate = (fn, arg) => call('POST', `${session}/execute/async`, {
		script: `const done = arguments[arguments.length - 1];
			Promise.resolve().then(() => (${fn.toString()})(arguments[0]))
				.then(value => done({ ok: true, value }), error => done({ ok: false, error: String(error && error.stack || error) }));`,
		args: [arg ?? null],
	}).then(reply => {
		if (!reply.ok) {
			throw new Error(reply.error);
		}
		return reply.value;
	});
	for (let attempt = 0; !(await evaluate(() => 'ostrafelTest' in window)); attempt++) {
		if (attempt > 600) {
			throw new Error('the window\'s page did not start');
		}
		await new Promise(done => setTimeout(done, 100));
	}
	report('machine', { cores: cpus().length, load_average_1m: round(loadavg()[0]) });
	const webProcess = () => descendants(driver.pid).find(pid => processName(pid).startsWith('WebKitWebProces'));
	return {
		engine: 'webkit',
		evaluate,
		async click(selector) {
			const found = await call('POST', `${session}/element`, { using: 'css selector', value: selector });
			await call('POST', `${session}/element/${Object.values(found)[0]}/click`, {});
		},
		heapBytes: async () => null,
		webProcessRss: async () => {
			const pid = webProcess();
			return pid ? rssBytes(pid) : null;
		},
		mainThreadCpuMs: async () => {
			const pid = webProcess();
			return pid ? mainThreadCpuMs(pid) : null;
		},
		screenshot: async () => Buffer.from(await call('GET', `${session}/screenshot`), 'base64'),
		async close() {
			report('machine-after', { load_average_1m: round(loadavg()[0]) });
			const windows = descendants(driver.pid);
			await call('DELETE', session).catch(() => { });
			for (let attempt = 0; attempt < 100 && windows.some(pid => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z')); attempt++) {
				await new Promise(done => setTimeout(done, 50));
			}
			driver.kill();
			display.stop();
			rmSync(home, { recursive: true, force: true });
		},
	};
}
