// A small W3C WebDriver client for WebKitWebDriver, which starts the real
// application executable (a test build honouring OSTRAFEL_TEST_AUTOMATION)
// and drives its web view. Also starts an Xvfb when no DISPLAY is given.

import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect } from 'vitest';

const repoRoot = resolve(__dirname, '../..');

/** The application executable of the build under test. */
export const APP_EXECUTABLE = join(process.env.OSTRAFEL_BUILD_DIR ?? join(repoRoot, 'build'), 'src/ostrafel');

/** Whether this tree has the shell's bridge; the window suites are skipped without it. */
export const SHELL_BRIDGE_BUILT = existsSync(join(repoRoot, 'src/platform/shell/bridge.cpp'));

/** Where the window suites leave their screenshots (artefacts, not assertions). */
export const ARTIFACTS = process.env.OSTRAFEL_ARTIFACTS ?? join(repoRoot, '.artifacts');

/** The editor's text input, which takes the typed keys. */
export const EDITOR_INPUT = '#editor-container textarea.inputarea';

async function freePort(): Promise<number> {
	const server = createServer();
	server.listen(0, '127.0.0.1');
	await once(server, 'listening');
	const port = (server.address() as { port: number }).port;
	server.close();
	return port;
}

async function stopProcess(child: ChildProcess): Promise<void> {
	if (child.exitCode === null && child.signalCode === null) {
		const exited = once(child, 'exit');
		child.kill('SIGTERM');
		await exited;
	}
}

/**
 * An X display: the given DISPLAY, or an Xvfb started for the test. With
 * `screen` ("{width}x{height}") always an Xvfb of its own of that size, for
 * windows larger than the shared display.
 */
export async function xDisplay(screen?: string): Promise<{ display: string; stop(): Promise<void> }> {
	if (process.env.DISPLAY && !screen) {
		return { display: process.env.DISPLAY, async stop() { } };
	}
	const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen ?? '1920x1080'}x24`, '-nolisten', 'tcp'], {
		stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
	});
	const number = await new Promise<string>((done, fail) => {
		let text = '';
		xvfb.once('exit', code => fail(new Error(`Xvfb exited (${code})`)));
		(xvfb.stdio[3] as NodeJS.ReadableStream).on('data', (chunk: Buffer) => {
			text += chunk.toString();
			if (text.includes('\n')) {
				done(text.trim());
			}
		});
	});
	return { display: `:${number}`, stop: () => stopProcess(xvfb) };
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

/** How long an element may take to become interactable; a loaded machine needs seconds. */
const INTERACTABLE_WAIT_MS = 60_000;
/** The driver's errors that mean "not yet" rather than "never". */
const WAITABLE_ERRORS = ['no such element', 'element not interactable', 'stale element reference', 'element click intercepted'];

/** WebDriver's codes of the special keys. */
export const Keys = { control: '\uE009', alt: '\uE00A' } as const;

export class WebDriverSession {
	constructor(private readonly base: string, private readonly id: string) { }

	private async call<T>(method: string, path: string, body?: unknown): Promise<T> {
		const response = await fetch(`${this.base}/session/${this.id}${path}`, {
			method,
			headers: { 'Content-Type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body),
		});
		const reply = await response.json() as { value: T & { error?: string; message?: string } };
		if (!response.ok) {
			throw new Error(`${method} ${path}: ${reply.value?.error}: ${reply.value?.message}`);
		}
		return reply.value;
	}

	execute<T>(script: string, ...args: unknown[]): Promise<T> {
		return this.call('POST', '/execute/sync', { script, args });
	}

	/** `script` ends by calling done(value); done is its last argument. */
	executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
		return this.call('POST', '/execute/async', { script: `const done = arguments[arguments.length - 1];\n${script}`, args });
	}

	/** The first element matching a CSS selector. */
	async findElement(selector: string): Promise<string> {
		const reply = await this.call<Record<string, string>>('POST', '/element', { using: 'css selector', value: selector });
		return reply[ELEMENT_KEY];
	}

	/**
	 * Runs `act` on the element once it can take it: the element exists, is
	 * shown, and the driver no longer calls it not interactable
	 * (a dialog that is still opening, an element that is laid out late).
	 */
	private async whenInteractable(selector: string, act: (element: string) => Promise<void>): Promise<void> {
		const deadline = Date.now() + INTERACTABLE_WAIT_MS;
		let last = 'not shown';
		for (;;) {
			try {
				const element = await this.findElement(selector);
				// (The driver calls every element that is no form control "not enabled".)
				if (await this.call<boolean>('GET', `/element/${element}/displayed`)) {
					await act(element);
					return;
				}
			} catch (error) {
				last = String(error);
				if (!WAITABLE_ERRORS.some(code => String(error).includes(code)) || Date.now() > deadline) {
					throw error;
				}
			}
			if (Date.now() > deadline) {
				throw new Error(`${selector} did not become interactable: ${last}`);
			}
			await new Promise(done => setTimeout(done, 100));
		}
	}

	click(selector: string): Promise<void> {
		return this.whenInteractable(selector, async element => {
			await this.call('POST', `/element/${element}/click`, {});
		});
	}

	/** Types into the element as the keyboard would; `Keys` holds the special keys. */
	type(selector: string, text: string): Promise<void> {
		return this.whenInteractable(selector, async element => {
			await this.call('POST', `/element/${element}/value`, { text });
		});
	}

	/** Runs W3C input action sources (pointer and key), then lets go of everything. */
	async performActions(sources: unknown[]): Promise<void> {
		await this.call('POST', '/actions', { actions: sources });
		await this.call('DELETE', '/actions');
	}

	/** The reference by which actions name an element as their origin. */
	async elementOrigin(selector: string): Promise<Record<string, string>> {
		return { [ELEMENT_KEY]: await this.findElement(selector) };
	}

	/** Asks for a window size; the window may refuse one below its minimum. */
	async setWindowSize(width: number, height: number): Promise<void> {
		await this.call('POST', '/window/rect', { width, height });
	}

	setScriptTimeout(ms: number): Promise<void> {
		return this.call('POST', '/timeouts', { script: ms });
	}

	async screenshot(): Promise<Buffer> {
		return Buffer.from(await this.call<string>('GET', '/screenshot'), 'base64');
	}

	async close(): Promise<void> {
		await this.call('DELETE', '').catch(() => { });
	}
}

export class WebDriver {
	private constructor(private readonly process: ChildProcess, private readonly base: string) { }

	static async start(env: NodeJS.ProcessEnv): Promise<WebDriver> {
		const port = await freePort();
		const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
		const base = `http://127.0.0.1:${port}`;
		for (let attempt = 0; ; attempt++) {
			try {
				const status = await fetch(`${base}/status`);
				if (status.ok) {
					return new WebDriver(child, base);
				}
			} catch {
				// not listening yet
			}
			if (attempt > 600 || child.exitCode !== null) {
				await stopProcess(child);
				throw new Error('WebKitWebDriver did not start');
			}
			await new Promise(done => setTimeout(done, 50));
		}
	}

	async newSession(binary: string, args: string[] = []): Promise<WebDriverSession> {
		const response = await fetch(`${this.base}/session`, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } }),
		});
		const reply = await response.json() as { value: { sessionId: string; error?: string; message?: string } };
		if (!response.ok) {
			throw new Error(`new session: ${reply.value.error}: ${reply.value.message}`);
		}
		return new WebDriverSession(this.base, reply.value.sessionId);
	}

	stop(): Promise<void> {
		return stopProcess(this.process);
	}

	/** The processes below the driver: the application windows of its sessions and their web view processes. */
	descendantPids(): number[] {
		const found: number[] = [];
		const visit = (pid: number) => {
			const file = `/proc/${pid}/task/${pid}/children`;
			const children = existsSync(file) ? readFileSync(file, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number) : [];
			for (const child of children) {
				found.push(child);
				visit(child);
			}
		};
		if (this.process.pid) {
			visit(this.process.pid);
		}
		return found;
	}
}

/** Waits until a process has ended; after 10 s it is killed. */
async function awaitExit(pid: number): Promise<void> {
	const running = () => {
		try {
			return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z');
		} catch {
			return false;
		}
	};
	for (let attempt = 0; attempt < 200 && running(); attempt++) {
		await new Promise(done => setTimeout(done, 50));
	}
	if (running()) {
		process.kill(pid, 'SIGKILL');
	}
}

/** Polls until the probe answers a truthy value (at most 30 s). */
export async function pollUntil<T>(what: string, probe: () => Promise<T>): Promise<T> {
	for (let attempt = 0; attempt < 300; attempt++) {
		const value = await probe();
		if (value) {
			return value;
		}
		await new Promise(done => setTimeout(done, 100));
	}
	throw new Error(`gave up waiting for ${what}`);
}

export interface AppWindow {
	session: WebDriverSession;
	/** The X display the window is on. */
	display: string;
	/** The private home folder of this run (config, data, cache and downloads below it). */
	home: string;
	stop(): Promise<void>;
}

/**
 * Starts the application executable in a private home on an X display, driven through WebKitWebDriver;
 * `extraEnv` adds test switches (e.g. OSTRAFEL_TEST_COLLECT_GARBAGE); `screen` gives it an Xvfb of its own
 * of that size; `keptHome` runs it in that home instead, which outlives the window (the next start of the
 * program finds it as this one left it).
 */
export async function openAppWindow(executable: string, extraEnv: Record<string, string> = {}, screen?: string, keptHome?: string): Promise<AppWindow> {
	const display = await xDisplay(screen);
	const home = keptHome ?? mkdtempSync(join(tmpdir(), 'ostrafel-webkit-home-'));
	const driver = await WebDriver.start({
		...process.env, DISPLAY: display.display, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
		XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'), GSETTINGS_BACKEND: 'memory',
		NO_AT_BRIDGE: '1', OSTRAFEL_TEST_AUTOMATION: '1', ...extraEnv,
	});
	const session = await driver.newSession(executable);
	await session.setScriptTimeout(60_000);
	return {
		session, display: display.display, home,
		async stop() {
			// The window must be gone before the next one opens on the same display,
			// and before its home folder (where it keeps caches) is removed.
			const windows = driver.descendantPids();
			await session.close();
			await Promise.all(windows.map(awaitExit));
			await driver.stop();
			await display.stop();
			if (keptHome === undefined) {
				rmSync(home, { recursive: true, force: true });
			}
		},
	};
}

/** Sends one command through the shell's bridge from inside the page; the envelope comes back as text. */
export const BRIDGE_CALL = `
const send = (cmd, args) => window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({cmd, args}));
// A large reply comes as {"pieces": name}: its pieces are asked for and caught
// on their way to the page's own receiver, and joined.
const whole = async reply => {
  if (typeof reply !== 'string' || !reply.startsWith('{"pieces":')) return reply;
  const name = JSON.parse(reply).pieces;
  const pageReceiver = window.__ostrafelReplyPiece;
  const pieces = [];
  let last = false;
  window.__ostrafelReplyPiece = (to, text, isLast) => to === name ? (pieces.push(text), last = isLast) : pageReceiver(to, text, isLast);
  try {
    while (!last) await send('reply_piece', {name});
  } finally {
    window.__ostrafelReplyPiece = pageReceiver;
  }
  return pieces.join('');
};
send(arguments[0], arguments[1]).then(whole)
  .then(reply => done(reply), error => done(JSON.stringify({ok: false, error: String(error)})));
`;

/** Calls a back-end command through the shell's bridge from inside the page; the call must not fail. */
export async function callBridge<T>(session: WebDriverSession, cmd: string, args: Record<string, unknown>): Promise<T> {
	const envelope = JSON.parse(await session.executeAsync<string>(BRIDGE_CALL, cmd, args)) as { ok: boolean; value?: T; error?: string };
	expect(envelope.error).toBeUndefined();
	return envelope.value as T;
}

/** Keeps a screenshot of the window under `name` in the artefacts folder. */
export async function saveScreenshot(session: WebDriverSession, name: string): Promise<void> {
	mkdirSync(ARTIFACTS, { recursive: true });
	writeFileSync(join(ARTIFACTS, name), await session.screenshot());
}

/** Runs the script until it returns a true value (every 100 ms, up to 30 s) and gives that value. */
export async function waitFor<T>(session: WebDriverSession, what: string, script: string): Promise<T> {
	return pollUntil(what, () => session.execute<T>(script));
}

/**
 * Loads the page again and returns once the new document is in place: the
 * old one is marked first, so no later probe can pass on a document that is
 * about to go.
 */
export async function reloadAppPage(session: WebDriverSession): Promise<void> {
	await session.execute('window.ostrafelPageBeforeReload = true; location.assign(location.href)');
	await pollUntil('the new page', async () => {
		try {
			return await session.execute<boolean>('return window.ostrafelPageBeforeReload !== true && document.readyState !== "loading"');
		} catch (error) {
			// A probe caught by the old document's unload fails with its frame gone; the next one sees the new page.
			if (/no such frame/.test(String(error))) {
				return false;
			}
			throw error;
		}
	});
}

/**
 * True once the workbench is drawn and takes input (the editor library has arrived and the features are wired),
 * and the test hooks, which load after that, are there. Not the status text: a restored tab may change it at
 * any moment after the features start.
 */
export const WORKBENCH_READY = 'const app = document.querySelector(".app");'
	+ ' return app !== null && !app.inert && "ostrafelTest" in window';
