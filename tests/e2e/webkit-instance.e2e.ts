// One window per configuration, with the real program (WebKitGTK under Xvfb,
// on the session bus of scripts/test-env): a second start on the same home
// brings the first window to the front and ends, opening no window of its
// own and leaving the stored session as the first window wrote it. The
// window's class is the one the desktop entry names.

import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { APP_EXECUTABLE, type AppWindow, EDITOR_INPUT, openAppWindow, pollUntil, SHELL_BRIDGE_BUILT, waitFor, WORKBENCH_READY } from './webdriver';

const repoRoot = resolve(__dirname, '../..');
const onABus = Boolean(process.env.DBUS_SESSION_BUS_ADDRESS);

/** The shown top-level X windows of the display, in the order xwininfo lists them, with their WM_CLASS. */
function shownWindows(display: string): { id: string; wmClass: string }[] {
	const tree = execFileSync('xwininfo', ['-display', display, '-root', '-children'], { encoding: 'utf8' });
	const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map(match => match[1]);
	return ids.flatMap(id => {
		const shown = execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8' }).includes('Map State: IsViewable');
		const wmClass = execFileSync('xprop', ['-display', display, '-id', id, 'WM_CLASS'], { encoding: 'utf8' }).trim();
		return shown ? [{ id, wmClass }] : [];
	});
}

const programWindows = (display: string) => shownWindows(display).filter(w => w.wmClass.includes('"ostrafel"')).map(w => w.wmClass);

describe.skipIf(!SHELL_BRIDGE_BUILT || !onABus)('one window per configuration', () => {
	const home = mkdtempSync(join(tmpdir(), 'ostrafel-webkit-instance-'));
	let app: AppWindow | null = null;
	afterAll(async () => {
		await app?.stop();
		rmSync(home, { recursive: true, force: true });
	});

	test('a second start focuses the first window and leaves its session alone', async () => {
		app = await openAppWindow(APP_EXECUTABLE, {}, undefined, home);
		const { session, display } = app;
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		await session.execute('window.ostrafelTest.tabs().openScratchTab()');
		await waitFor(session, 'the editor', 'return document.querySelector("#editor-container .view-lines") !== null');
		await session.click('#editor-container .view-lines');
		await session.type(EDITOR_INPUT, '-- typed in the first window');
		await session.executeAsync('window.ostrafelFlushBeforeClose().then(() => done(true), e => done(String(e)))');
		const sessionFile = join(home, '.config', 'ostrafel', 'session.json');
		const written = readFileSync(sessionFile);
		expect(written.toString('utf8')).toContain('-- typed in the first window');

		const entry = readFileSync(join(repoRoot, 'data', 'com.velno.ostrafel.desktop'), 'utf8');
		const startupClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
		expect(programWindows(display)).toEqual([`WM_CLASS(STRING) = "ostrafel", "${startupClass}"`]);
		// Another program's window over the first one, holding the focus: the second start has something to do.
		const cover = spawn('xmessage', ['-display', display, '-geometry', '2000x1200+0+0', 'another program'], { stdio: 'ignore' });
		// Top first, as xwininfo lists them.
		const stacking = () => shownWindows(display).flatMap(w => w.wmClass.includes('"ostrafel"') ? ['ostrafel'] : w.wmClass.includes('"xmessage"') ? ['other'] : []);
		const focused = () => session.execute<boolean>('return document.hasFocus()');
		try {
			await pollUntil('the other window on top', async () => stacking()[0] === 'other' && !await focused());

			const second = spawn(APP_EXECUTABLE, [], {
				env: {
					...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
					XDG_DATA_HOME: join(home, '.local/share'), XDG_CACHE_HOME: join(home, '.cache'), GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1',
				},
				stdio: 'ignore',
			});
			const [code] = await once(second, 'exit');
			expect(code).toBe(0);
			await pollUntil('the first window in front, with the focus', async () => stacking()[0] === 'ostrafel' && await focused());
			expect(programWindows(display)).toHaveLength(1);
			expect(readFileSync(sessionFile).equals(written)).toBe(true);
		} finally {
			cover.kill();
		}
	}, 180_000);
});
