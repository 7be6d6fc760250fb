// What the page benchmarks share: the loopback test host with a fresh config
// folder, Debian's Chromium driven by playwright-core, and the figures'
// helpers. Figures go to stdout as JSON lines.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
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
