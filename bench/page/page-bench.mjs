// What the page benchmarks share: the loopback test host on a fresh config
// folder (the real back end), Debian's Chromium through playwright-core, and
// figures as JSON lines on stdout.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const { chromium } = await import(join(repo, 'web/node_modules/playwright-core/index.mjs'));
const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repo, 'build');

/** Starts the host and the browser; `stop` ends both and removes their folders. */
export async function startPageBench() {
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
	return {
		context,
		port,
		token,
		url: `http://127.0.0.1:${port}/index.html#bridge-token=${token}`,
		async stop() {
			await context.close();
			host.kill();
			rmSync(profile, { recursive: true, force: true });
			rmSync(configHome, { recursive: true, force: true });
		},
	};
}

export function report(name, figures) {
	console.log(JSON.stringify({ bench: name, ...figures }));
}

export const round = n => Math.round(n * 10) / 10;
