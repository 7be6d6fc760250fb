// Shared set-up for the browser tests: the loopback test host (built page +
// real back end) in a private config folder, and Debian's Chromium driven by
// playwright-core. Every test collects console errors, page errors and
// content-policy violations; `expectCleanConsole` fails on any of them.

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { expect } from 'vitest';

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
	/** Queues the answer of the next open or save dialog. */
	queueDialogAnswer(answer: string | null): Promise<void>;
	stop(): Promise<void>;
}

/** Starts the test host with a fresh config folder; resolves once it has printed its port. */
export async function startTestHost(extraEnv: Record<string, string> = {}): Promise<TestHost> {
	const configHome = mkdtempSync(join(tmpdir(), 'ostrafel-e2e-'));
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
		async stop() {
			if (child.exitCode === null) {
				const exited = new Promise(done => child.once('exit', done));
				child.kill('SIGTERM');
				await exited;
			}
			rmSync(configHome, { recursive: true, force: true });
		},
	};
}

export interface Browser {
	context: BrowserContext;
	stop(): Promise<void>;
}

export async function launchBrowser(): Promise<Browser> {
	const profile = mkdtempSync(join(tmpdir(), 'ostrafel-chromium-'));
	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: CHROMIUM_ARGS,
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

/** Opens the page and records every console error, page error and policy violation. */
export async function openPage(browser: Browser, url: string): Promise<Page & PageProblems> {
	const page = await browser.context.newPage() as Page & PageProblems;
	page.problems = [];
	page.on('console', message => {
		if (message.type() === 'error') {
			page.problems.push(`console: ${message.text()}`);
		}
	});
	page.on('pageerror', error => page.problems.push(`page error: ${error.message}`));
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
	await page.waitForFunction(() => 'ostrafelTest' in window && document.getElementById('status-left') !== null);
	return page;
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

/** Waits for two animation frames, so that scroll handlers and paints have run. */
export async function nextFrames(page: Page): Promise<void> {
	await page.evaluate(() => new Promise<void>(done => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
}

// The main road's steps, shared by the suites that work through a bound tab.

export interface Profile {
	id: string;
	name: string;
	username: string;
	host: string;
	port: number;
	database: string;
}

/** Saves a profile and checks that it can be opened and queried. */
export async function prepareProfile(page: Page, req: Record<string, unknown>): Promise<Profile> {
	const profile = await invokeInPage<Profile>(page, 'save_connection', { req });
	await invokeInPage(page, 'open_connection', { id: profile.id });
	await invokeInPage(page, 'execute_query', { id: profile.id, sql: 'SELECT 1' });
	return profile;
}

/** Opens a scratch tab from the "+ New" menu and binds it through the connection picker. */
export async function bindScratchTab(page: Page, profile: Profile): Promise<void> {
	await page.click('#new-tab');
	await page.click('.menu > button >> nth=0');
	await page.waitForFunction(id => Array.from((document.getElementById('conn-picker') as HTMLSelectElement).options).some(o => o.value === id), profile.id);
	await clearToast(page);
	await page.selectOption('#conn-picker', profile.id);
	await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
	expect(await toastText(page)).toBe(`Connected to ${profile.name}`);
	expect(await page.textContent('#status-left')).toBe(`${profile.username}@${profile.host}:${profile.port}/${profile.database}`);
	expect(await page.isVisible('#conn-picker')).toBe(false);
}

export async function setEditorText(page: Page, text: string, caret?: { lineNumber: number; column: number }): Promise<void> {
	await page.evaluate(([t, c]) => {
		const editor = (window as any).ostrafelTest.editor();
		editor.setValue(t);
		if (c) {
			editor.setPosition(c);
		}
		editor.focus();
	}, [text, caret ?? null] as const);
}

/** Starts a run with Ctrl+Enter and waits until it has ended (Run enabled again). */
export async function runAndWait(page: Page, start: () => Promise<void> = () => page.keyboard.press('Control+Enter')): Promise<void> {
	await start();
	await page.waitForFunction(() => !(document.getElementById('run-btn') as HTMLButtonElement).disabled);
	await nextFrames(page);
}

export async function gridText(page: Page): Promise<{ header: string[]; rows: string[][] }> {
	return page.evaluate(() => ({
		header: Array.from(document.querySelectorAll('#results-container thead .col-label')).map(s => s.textContent ?? ''),
		rows: Array.from(document.querySelectorAll('#results-container tbody tr:not(.grid-spacer)'))
			.map(r => Array.from(r.children).slice(1).map(td => td.textContent ?? '')),
	}));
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
