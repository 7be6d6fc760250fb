// Shared set-up for the browser tests: the loopback test host (built page +
// real back end) in a private config folder, and Debian's Chromium driven by
// playwright-core. Every test collects console errors, page errors and
// content-policy violations; `expectCleanConsole` fails on any of them.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

const repoRoot = resolve(__dirname, '../..');

export const CHROMIUM_ARGS = [
	'--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
	'--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function testHostPath(): string {
	const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repoRoot, 'build');
	return join(buildDir, 'tools/testhost/ostrafel-testhost');
}

export interface TestHost {
	url: string;
	origin: string;
	token: string;
	configHome: string;
	/** Where the host saves the page's downloads (the user's Downloads folder to it). */
	downloadsDir: string;
	/** Queues the answer of the next open or save dialog. */
	queueDialogAnswer(answer: string | null): Promise<void>;
	/** Saves a download the page made, as the shell does, and tells the page how it went. */
	serveDownloads(page: Page): void;
	/** Stops the host; its config folder stays when it was given to `startTestHost`. */
	stop(): Promise<void>;
}

export interface TestHostOptions {
	/** The config folder of an earlier host, to start again on the same stored state. */
	configHome?: string;
}

/** Starts the test host with a fresh config folder; resolves once it has printed its port. */
export async function startTestHost(extraEnv: Record<string, string> = {}, options: TestHostOptions = {}): Promise<TestHost> {
	const configHome = options.configHome ?? mkdtempSync(join(tmpdir(), 'ostrafel-e2e-'));
	const downloadsDir = join(configHome, 'Downloads');
	mkdirSync(downloadsDir, { recursive: true });
	writeFileSync(join(configHome, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadsDir}"\n`);
	const child: ChildProcess = spawn(testHostPath(), [], {
		env: { ...process.env, ...extraEnv, XDG_CONFIG_HOME: configHome },
		stdio: ['ignore', 'pipe', 'inherit'],
	});
	const firstLine = await new Promise<string>((resolveLine, reject) => {
		const lines = createInterface({ input: child.stdout! });
		child.once('error', reject);
		child.once('exit', code => reject(new Error(`test host exited early (${code})`)));
		lines.once('line', line => {
			lines.close();
			resolveLine(line);
		});
	});
	const { port, token } = JSON.parse(firstLine) as { port: number; token: string };
	const origin = `http://127.0.0.1:${port}`;
	return {
		url: `${origin}/index.html#bridge-token=${encodeURIComponent(token)}`,
		origin,
		token,
		configHome,
		downloadsDir,
		async queueDialogAnswer(answer) {
			const response = await fetch(`${origin}/__test/dialog`, {
				method: 'POST',
				headers: { 'X-Ostrafel-Token': token, 'Content-Type': 'application/json' },
				body: JSON.stringify({ answer }),
			});
			if (!response.ok) {
				throw new Error(`dialog answer refused: ${response.status}`);
			}
		},
		serveDownloads(page) {
			page.on('download', async download => {
				const file = await download.path();
				const response = await fetch(`${origin}/__test/download`, {
					method: 'POST',
					headers: { 'X-Ostrafel-Token': token, 'Content-Type': 'application/json' },
					body: JSON.stringify({ url: download.url(), fileName: download.suggestedFilename(), content: readFileSync(file).toString('base64') }),
				});
				await page.evaluate((await response.text()).replace(/;\s*$/, ''));
			});
		},
		async stop() {
			if (child.exitCode === null) {
				const exited = new Promise(done => child.once('exit', done));
				child.kill('SIGTERM');
				await exited;
			}
			if (!options.configHome) {
				rmSync(configHome, { recursive: true, force: true });
			}
		},
	};
}

export interface Browser {
	context: BrowserContext;
	stop(): Promise<void>;
}

/** Starts Chromium; `extraArgs` go after the usual switches (e.g. `--js-flags=--expose-gc`). */
export async function launchBrowser(extraArgs: readonly string[] = []): Promise<Browser> {
	const profile = mkdtempSync(join(tmpdir(), 'ostrafel-chromium-'));
	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: [...CHROMIUM_ARGS, ...extraArgs],
		viewport: { width: 1360, height: 860 },
	});
	return {
		context,
		async stop() {
			await context.close();
			rmSync(profile, { recursive: true, force: true });
		},
	};
}

export interface PageProblems {
	/** Console errors, uncaught page errors and content-policy violations, in order. */
	problems: string[];
}

function stackHead(error: Error): string {
	const frames = (error.stack ?? '').split('\n').filter(line => /^\s+at /.test(line)).slice(0, 8);
	return frames.length ? `\n${frames.join('\n')}` : '';
}

/** Opens the page and records every console error, page error and policy violation. */
export async function openPage(browser: Browser, url: string): Promise<Page & PageProblems> {
	const page = await browser.context.newPage() as Page & PageProblems;
	page.problems = [];
	page.on('console', message => {
		if (message.type() === 'error') {
			page.problems.push(`console: ${message.text()}`);
		}
	});
	// The first frames of the stack go with the message: a page error seen once
	// under load must say where it came from.
	page.on('pageerror', error => page.problems.push(`page error: ${error.message}${stackHead(error)}`));
	await page.exposeFunction('__reportPolicyViolation', (text: string) => page.problems.push(`csp: ${text}`));
	await page.addInitScript(() => {
		document.addEventListener('securitypolicyviolation', event => {
			(window as unknown as { __reportPolicyViolation(text: string): void })
				.__reportPolicyViolation(`${event.violatedDirective} ${event.blockedURI}`);
		});
	});
	await page.goto(url);
	return page;
}

/** Calls a back-end command from inside the page, through the page's own bridge. */
export async function invokeInPage<T>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	return page.evaluate(async ([c, a]) => {
		const api = (window as unknown as { ostrafelTest: { invoke(cmd: string, args: unknown): Promise<unknown> } }).ostrafelTest;
		try {
			return { ok: true, value: await api.invoke(c, a) };
		} catch (error) {
			return { ok: false, error: typeof error === 'string' ? error : `not a string: ${String(error)}` };
		}
	}, [cmd, args] as const).then(reply => {
		if (!reply.ok) {
			throw new Error(reply.error);
		}
		return reply.value as T;
	});
}

/** Opens the page and waits until the workbench has started. */
export async function openWorkbench(browser: Browser, url: string): Promise<Page & PageProblems> {
	const page = await openPage(browser, url);
	await workbenchStarted(page);
	return page;
}

/**
 * Loads the page again and waits until the workbench has started: its test
 * hooks come with the wiring, which loads after the first frame.
 */
export async function reloadWorkbench(page: Page): Promise<void> {
	await page.reload();
	await workbenchStarted(page);
}

function workbenchStarted(page: Page): Promise<unknown> {
	return page.waitForFunction(() => 'ostrafelTest' in window && document.getElementById('status-left') !== null);
}

/** Clears the toast so that the next one can be told apart. */
export async function clearToast(page: Page): Promise<void> {
	await page.evaluate(() => {
		const toast = document.getElementById('toast')!;
		toast.textContent = '';
		toast.classList.remove('show');
	});
}

/** The toast's text since the last `clearToast` (an earlier toast's timer may already have hidden it). */
export async function toastText(page: Page): Promise<string> {
	return page.evaluate(() => document.getElementById('toast')!.textContent ?? '');
}

/** Waits until the toast shows `text` (or a text `text` matches) and gives the toast's text. */
export async function waitForToast(page: Page, text: string | RegExp): Promise<string> {
	const source = typeof text === 'string' ? { exact: text } : { pattern: text.source };
	await page.waitForFunction(t => {
		const shown = document.getElementById('toast')!.textContent ?? '';
		return 'exact' in t ? shown === t.exact : new RegExp(t.pattern!).test(shown);
	}, source);
	return toastText(page);
}

/** Waits for two animation frames, so that scroll handlers and paints have run. */
export async function nextFrames(page: Page): Promise<void> {
	await page.evaluate(() => new Promise<void>(done => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
}

/** Starts the TDS stand-in with a scenario; it stops when its stdin closes. */
export async function startStandIn(server: string, scenario: unknown): Promise<{ port: number; ca: string; stop(): Promise<void> }> {
	const dir = mkdtempSync(join(tmpdir(), 'ostrafel-standin-'));
	const scenarioFile = join(dir, 'scenario.json');
	await import('node:fs/promises').then(fs => fs.writeFile(scenarioFile, JSON.stringify(scenario)));
	const child: ChildProcess = spawn('python3', [server, '--port', '0', '--exit-on-stdin-close', '--scenario', scenarioFile, '--cert-dir', dir], {
		stdio: ['pipe', 'pipe', 'inherit'],
	});
	const line = await new Promise<string>((done, fail) => {
		child.once('exit', code => fail(new Error(`stand-in exited (${code})`)));
		createInterface({ input: child.stdout! }).once('line', done);
	});
	const { port, ca } = JSON.parse(line) as { port: number; ca: string };
	return {
		port,
		ca,
		async stop() {
			const exited = new Promise(done => child.once('exit', done));
			child.stdin!.end();
			await exited;
			rmSync(dir, { recursive: true, force: true });
		},
	};
}

/** Types at the end of the active tab's text, as the keyboard would. */
export async function typeAtEnd(page: Page, text: string): Promise<void> {
	await page.click('#editor-container .view-lines');
	await page.keyboard.press('Control+End');
	await page.keyboard.type(text);
}
