// Saving a file in the real application window (WebKitGTK under Xvfb): a
// CR LF file with a byte-order mark, opened from the folder explorer, edited
// with the keyboard and saved with Ctrl+S through the shell's bridge, keeps
// its mark and its CR LF endings byte for byte; once the file is changed by
// another program, Save asks first. The screenshots are artefacts, not
// assertions.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Keys, WORKBENCH_READY, openAppWindow, reloadAppPage, waitFor, type AppWindow, type WebDriverSession } from './webdriver';

const repoRoot = resolve(__dirname, '../..');
const buildDir = process.env.OSTRAFEL_BUILD_DIR ?? join(repoRoot, 'build');
const executable = join(buildDir, 'src/ostrafel');
const shellBridgeBuilt = existsSync(join(repoRoot, 'src/platform/shell/bridge.cpp'));
const artifacts = process.env.OSTRAFEL_ARTIFACTS ?? join(repoRoot, '.artifacts');
const INPUT = '#editor-container textarea.inputarea';

describe.skipIf(!shellBridgeBuilt)('saving a file in the application window', () => {
	let app: AppWindow;
	let session: WebDriverSession;
	let home: string;

	beforeAll(async () => {
		app = await openAppWindow(executable);
		({ session, home } = app);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
	});
	afterAll(async () => {
		await app?.stop();
	});

	test('a CR LF file with a byte-order mark is saved after an edit with its bytes kept', async () => {
		const work = join(home, 'work');
		mkdirSync(work, { recursive: true });
		const path = join(work, 'report.sql');
		writeFileSync(path, '\uFEFFSELECT 1;\r\nSELECT 2;\r\n');
		// The explorer shows the folder it has stored.
		await session.execute(`localStorage.setItem("ostrafel.fileExplorer.v1", ${JSON.stringify(JSON.stringify({ rootPath: work, expanded: [work], collapsed: false }))})`);
		await reloadAppPage(session);
		await waitFor(session, 'the workbench', WORKBENCH_READY);
		const row = `#file-explorer .fe-row[data-path="${path}"]`;
		await waitFor(session, 'the file row', `return document.querySelector(${JSON.stringify(row)}) !== null`);
		await session.click(row);
		await waitFor(session, 'the file tab', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "report.sql"');
		await waitFor(session, 'the editor', 'return document.querySelector("#editor-container .view-lines") !== null');

		await session.click('#editor-container .view-lines');
		await session.type(INPUT, `${Keys.control}\uE010`);
		await session.type(INPUT, '-- edited\uE007-- more');
		await waitFor(session, 'the unsaved mark', 'return document.querySelector("#tabs .tab.active .tab-label")?.textContent === "• report.sql"');
		await session.type(INPUT, `${Keys.control}s`);
		await waitFor(session, 'the save', 'return document.getElementById("toast").textContent === "Saved report.sql"');
		expect(readFileSync(path)).toEqual(Buffer.from('\uFEFFSELECT 1;\r\nSELECT 2;\r\n-- edited\r\n-- more', 'utf8'));
		mkdirSync(artifacts, { recursive: true });
		writeFileSync(join(artifacts, 'webkit-files-saved.png'), await session.screenshot());

		// Changed by another program: the page asks; Cancel leaves the file and keeps the tab unsaved.
		writeFileSync(path, 'changed elsewhere\r\n');
		await session.type(INPUT, ' ');
		await session.type(INPUT, `${Keys.control}s`);
		await waitFor(session, 'the question', 'return document.querySelector("#confirm-dialog[open] h3")?.textContent');
		writeFileSync(join(artifacts, 'webkit-files-changed-on-disk.png'), await session.screenshot());
		await session.click('#confirm-dialog button');
		await waitFor(session, 'the answer', 'return document.getElementById("confirm-dialog") === null');
		expect(readFileSync(path, 'utf8')).toBe('changed elsewhere\r\n');
		expect(await session.execute('return document.querySelector("#tabs .tab.active .tab-label").textContent')).toBe('• report.sql');
	}, 120_000);
});
