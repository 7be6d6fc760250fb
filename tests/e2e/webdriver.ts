// A small W3C WebDriver client for WebKitWebDriver, which starts the real
// application executable (a test build honouring OSTRAFEL_TEST_AUTOMATION)
// and drives its web view. Also starts an Xvfb when no DISPLAY is given.

import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';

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

/** An X display: the given DISPLAY, or an Xvfb started for the test. */
export async function xDisplay(): Promise<{ display: string; stop(): Promise<void> }> {
	if (process.env.DISPLAY) {
		return { display: process.env.DISPLAY, async stop() { } };
	}
	const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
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
}
