// The Format command in the page: Ctrl+Alt+L and the toolbar button, the
// selection formatted alone, one Undo, the failure toast, and the dialect
// following the tab's connection (a SQLite file against the generic dialect).

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { clearToast, invokeInPage, toastText } from './harness';
import { setEditorText, useWorkbench } from './steps';
import { sqliteRequest } from './profiles';

const FAILURE = 'Couldn\'t format that SQL — leaving it untouched.';

interface EditorState {
	text: string;
	canUndo: boolean;
}

async function editorState(page: Page): Promise<EditorState> {
	return page.evaluate(() => {
		const model = (window as any).ostrafelTest.editor().getModel();
		return { text: model.getValue(), canUndo: model.canUndo() };
	});
}

async function formatByKey(page: Page): Promise<void> {
	await page.keyboard.press('Control+Alt+KeyL');
}

async function formatByButton(page: Page): Promise<void> {
	await page.click('#format-sql');
}

describe('the Format command', () => {
	const bench = useWorkbench('ostrafel-format-');
	beforeAll(async () => {
		await bench.page.evaluate(() => (window as any).ostrafelTest.tabs().openScratchTab());
		await bench.page.waitForSelector('#editor-container .view-lines');
	});

	test.each([
		['the key', formatByKey],
		['the button', formatByButton],
	])('%s formats the whole text as one edit that one Undo takes back', async (_name, format) => {
		const { page } = bench;
		const original = 'select a, b as bee, long_column AS c from t where a = 1 and b = 2 order by a';
		await setEditorText(page, original);
		await clearToast(page);
		await format(page);
		expect(await editorState(page)).toEqual({
			text: [
				'select a,',
				'       b           as bee,',
				'       long_column AS c',
				'from t',
				'where a=1',
				'      and b=2',
				'order by a',
			].join('\n'),
			canUndo: true,
		});
		expect(await toastText(page)).toBe('');
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+z');
		expect(await editorState(page)).toEqual({ text: original, canUndo: false });
	});

	test('a selection is formatted alone; the lines around it stay as they were', async () => {
		const { page } = bench;
		const before = '-- keep   this\nselect x , y from t\n  select   untouched  ;';
		await setEditorText(page, before, { startLineNumber: 2, startColumn: 1, endLineNumber: 2, endColumn: 20 });
		await formatByButton(page);
		expect((await editorState(page)).text).toBe('-- keep   this\nselect x,\n       y\nfrom t\n  select   untouched  ;');
		await page.click('#editor-container .view-lines');
		await page.keyboard.press('Control+z');
		expect((await editorState(page)).text).toBe(before);
	});

	test('text the generic dialect cannot read: the toast, and neither text nor history changes', async () => {
		const { page } = bench;
		await setEditorText(page, 'SELECT $$x$$');
		await clearToast(page);
		await formatByKey(page);
		expect(await toastText(page)).toBe(FAILURE);
		expect(await editorState(page)).toEqual({ text: 'SELECT $$x$$', canUndo: false });
	});

	test.each([
		['blank text', ' \n\t\n'],
		['text already in the house layout', 'SELECT a,\n       b\nFROM t'],
	])('%s: no edit and no toast', async (_name, text) => {
		const { page } = bench;
		await setEditorText(page, text);
		await clearToast(page);
		await formatByKey(page);
		expect(await toastText(page)).toBe('');
		expect(await editorState(page)).toEqual({ text, canUndo: false });
	});

	test('the tab\'s connection chooses the dialect: brackets read as names for SQLite, refused without a connection', async () => {
		const { page, folder } = bench;
		const text = 'select [a b], c from t';
		await setEditorText(page, text);
		await clearToast(page);
		await formatByKey(page);
		expect(await toastText(page)).toBe(FAILURE);

		const filePath = join(folder, 'format.db');
		writeFileSync(filePath, '');
		const profile = await invokeInPage<{ id: string; name: string }>(page, 'save_connection', {
			req: sqliteRequest('Notes', filePath),
		});
		// A tab opened after the profile was saved lists it in its picker.
		await page.click('#new-tab');
		await page.click('.menu > button >> nth=0');
		await page.waitForFunction(id => Array.from((document.getElementById('conn-picker') as HTMLSelectElement).options)
			.some(o => o.value === id), profile.id);
		await clearToast(page);
		await page.selectOption('#conn-picker', profile.id);
		await page.waitForFunction(() => document.getElementById('toast')!.textContent !== '');
		expect(await toastText(page)).toBe('Connected to Notes');

		await setEditorText(page, text);
		await clearToast(page);
		await formatByKey(page);
		expect(await toastText(page)).toBe('');
		expect((await editorState(page)).text).toBe('select [a b],\n       c\nfrom t');
	});

	test('no console error, no policy violation', () => {
		const { page } = bench;
		expect(page.problems).toEqual([]);
	});
});
