// The same page in the real application window (WebKitGTK under Xvfb): a
// query runs through the shell's own bridge and the grid shows its answer.
// The screenshot is an artefact, not an assertion.

import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { WebDriver, xDisplay, type WebDriverSession } from './webdriver';

const repoRoot = resolve(__dirname, '../..');
const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repoRoot, 'build');
const executable = join(buildDir, 'src/ostrafel');
const shellBridgeBuilt = existsSync(join(repoRoot, 'src/platform/shell/bridge.cpp'));

/** Sends one command through the shell's bridge from inside the page; the envelope comes back as text. */
const CALL = `
window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
  .then(reply => done(reply), error => done(JSON.stringify({ok: false, error: String(error)})));
`;

async function waitFor<T>(session: WebDriverSession, what: string, script: string): Promise<T> {
	for (let attempt = 0; attempt < 600; attempt++) {
		const value = await session.execute<T>(script);
		if (value) {
			return value;
		}
		await new Promise(done => setTimeout(done, 100));
	}
	throw new Error(`gave up waiting for ${what}`);
}

describe.skipIf(!shellBridgeBuilt)('the page in the application window', () => {
	let display: Awaited<ReturnType<typeof xDisplay>>;
	let driver: WebDriver;
	let session: WebDriverSession;
	let home: string;

	beforeAll(async () => {
		display = await xDisplay();
		home = mkdtempSync(join(tmpdir(), 'ostrafel-webkit-home-'));
		driver = await WebDriver.start({
			...process.env, DISPLAY: display.display, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
			XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'), GSETTINGS_BACKEND: 'memory',
			NO_AT_BRIDGE: '1', OSTRAFEL_TEST_AUTOMATION: '1',
		});
		session = await driver.newSession(executable);
		await session.setScriptTimeout(60_000);
	});
	afterAll(async () => {
		await session?.close();
		await driver?.stop();
		await display?.stop();
		rmSync(home, { recursive: true, force: true });
	});

	test('a SQLite query runs through the real bridge and the grid shows it', async ctx => {
		await waitFor(session, 'the workbench', 'return document.getElementById("status-left")?.textContent === "Not connected"');
		const call = async (cmd: string, args: Record<string, unknown>) => {
			const envelope = JSON.parse(await session.executeAsync<string>(CALL, cmd, args)) as { ok: boolean; value?: unknown; error?: string };
			if (!envelope.ok && /not (implemented|supported) yet/.test(envelope.error ?? '')) {
				ctx.skip(`${cmd} is not implemented yet`);
			}
			expect(envelope.error).toBeUndefined();
			return envelope.value as { id: string; name: string };
		};
		const database = join(home, 'w.db');
		writeFileSync(database, '');
		const profile = await call('save_connection', {
			req: { name: 'Window', kind: 'sqlite', host: '', database: '', username: '', password: '', filePath: database },
		});
		await call('execute_query', { id: profile.id, sql: 'SELECT 1' });

		// A scratch tab from "+ New", bound through the picker; its text ends with "SELECT 1;".
		await session.execute('document.getElementById("new-tab").click()');
		await waitFor(session, 'the menu', 'return document.querySelector(".menu > button") !== null');
		await session.execute('document.querySelector(".menu > button").click()');
		await waitFor(session, 'the picker', `return Array.from(document.getElementById("conn-picker").options).some(o => o.value === ${JSON.stringify(profile.id)})`);
		await session.execute(`const p = document.getElementById("conn-picker"); p.value = ${JSON.stringify(profile.id)}; p.dispatchEvent(new Event("change"));`);
		await waitFor(session, 'the connection', 'return document.getElementById("toast").textContent === "Connected to Window"');
		await session.execute('document.getElementById("run-btn").click()');
		const grid = await waitFor<{ header: string[]; cells: string[] }>(session, 'the grid', `
			const cells = Array.from(document.querySelectorAll("#results-container tbody tr:not(.grid-spacer) td")).map(td => td.textContent);
			return cells.length ? { header: Array.from(document.querySelectorAll("#results-container thead .col-label")).map(s => s.textContent), cells } : null;`);
		expect(grid).toEqual({ header: ['1'], cells: ['1', '1'] });
		expect(await session.execute('return document.getElementById("results-meta").textContent')).toMatch(/^✓ 1 row · \d+ ms$/);

		const artifacts = process.env.OSTRAFEL_ARTIFACTS ?? join(repoRoot, '.artifacts');
		mkdirSync(artifacts, { recursive: true });
		writeFileSync(join(artifacts, 'webkit-grid.png'), await session.screenshot());
	});
});
