// Steps of the workbench that several browser suites take: profiles saved
// and bound to a scratch tab, the editor's text, a run to its end, the grid.

import type { Page } from 'playwright-core';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, type TestContext } from 'vitest';
import {
	clearToast, invokeInPage, launchBrowser, nextFrames, openWorkbench, startStandIn, startTestHost, toastText,
	type Browser, type PageProblems, type TestHost,
} from './harness';
import { STAND_IN_LOGIN } from './profiles';

/** What a suite of workbench tests shares: the test host, the browser, the open workbench, a temporary folder. */
export interface Workbench {
	host: TestHost;
	browser: Browser;
	page: Page & PageProblems;
	folder: string;
}

/**
 * Registers the suite's hooks that open the workbench before its tests and close everything after them;
 * `browserArgs` go to Chromium.
 */
export function useWorkbench(folderPrefix: string, browserArgs: readonly string[] = []): Workbench {
	const bench = {} as Workbench;
	beforeAll(async () => {
		bench.host = await startTestHost();
		bench.browser = await launchBrowser(browserArgs);
		bench.page = await openWorkbench(bench.browser, bench.host.url);
		bench.folder = mkdtempSync(join(tmpdir(), folderPrefix));
	});
	afterAll(async () => {
		await bench.browser?.stop();
		await bench.host?.stop();
		if (bench.folder) {
			rmSync(bench.folder, { recursive: true, force: true });
		}
	});
	return bench;
}

const STAND_IN_SERVER = resolve(__dirname, '../tds_server/server.py');

/** What a test against the SQL Server stand-in is given: its port, the host that trusts it, a workbench on that host. */
export interface StandInBench {
	port: number;
	host: TestHost;
	page: Page & PageProblems;
}

/**
 * Runs `body` against the SQL Server stand-in playing `scenario` (with the login it accepts), through a test host of
 * its own that trusts the stand-in's certificate, in a new workbench page of `browser`; all three stop afterwards.
 * The test is skipped where the stand-in is not in this tree.
 */
export async function withStandIn(ctx: TestContext, browser: Browser, scenario: Record<string, unknown>,
	body: (bench: StandInBench) => Promise<void>): Promise<void> {
	if (!existsSync(STAND_IN_SERVER)) {
		ctx.skip('the TDS stand-in is not in this tree');
	}
	const standIn = await startStandIn(STAND_IN_SERVER, { ...STAND_IN_LOGIN, ...scenario });
	const host = await startTestHost({ SSL_CERT_FILE: standIn.ca });
	const page = await openWorkbench(browser, host.url);
	try {
		await body({ port: standIn.port, host, page });
	} finally {
		await page.close();
		await host.stop();
		await standIn.stop();
	}
}

export interface Profile {
	id: string;
	name: string;
	kind: string;
	username: string;
	host: string;
	port: number;
	database: string;
	filePath: string | null;
}

/** What the status bar names a bound tab's connection by: its file for SQLite. */
export function statusAddress(profile: Profile, withPort: boolean): string {
	if (profile.kind === 'sqlite') {
		return profile.filePath || profile.name;
	}
	return `${profile.username}@${profile.host}${withPort ? `:${profile.port}` : ''}/${profile.database}`;
}

/** A new SQLite database file (an empty file is an empty database). */
export function sqliteFile(folder: string, name: string): string {
	const path = join(folder, name);
	writeFileSync(path, '');
	return path;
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
	expect(await page.textContent('#status-left')).toBe(statusAddress(profile, true));
	expect(await page.isVisible('#conn-picker')).toBe(false);
}

/** Where the caret goes in the new text: a position, or a selection. */
export type EditorCaret = { lineNumber: number; column: number } | { startLineNumber: number; startColumn: number; endLineNumber: number; endColumn: number };

/** Puts a fresh text (and an empty undo history) into the editor, with the caret or a selection where given. */
export async function setEditorText(page: Page, text: string, caret?: EditorCaret): Promise<void> {
	await page.evaluate(([t, c]) => {
		const editor = (window as any).ostrafelTest.editor();
		editor.setValue(t);
		if (c && 'startLineNumber' in c) {
			editor.setSelection(c);
		} else if (c) {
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
