// The editor's text replaced while the editor still works on the previous
// text (its scope and folding views are computed after a pause): a longer
// indented text swapped for a one-line one, again and again, at varying
// intervals, as the browser steps and the run and plan buttons do, and across
// tab switches. No page error may come of it.

import { beforeAll, describe, expect, test } from 'vitest';
import { useWorkbench } from './steps';

describe('editor text replaced while the editor is busy', () => {
	const bench = useWorkbench('ostrafel-editor-text-');
	beforeAll(async () => {
		const { page } = bench;
		await page.click('#new-tab');
		await page.click('.menu > button >> nth=0');
		await page.waitForFunction(() => (window as any).ostrafelTest.editor() !== null);
	});

	test('long indented texts and one-line texts in turn raise no page error', async () => {
		const { page } = bench;
		await page.evaluate(async () => {
			const editor = (window as any).ostrafelTest.editor();
			const nested = Array.from({ length: 40 }, (_, i) => `${'  '.repeat(i % 6)}SELECT ${i}\n`).join('');
			// The intervals between the swaps are what the test varies: some land inside the pause, some after it.
			const interval = (ms: number) => new Promise(done => setTimeout(done, ms));
			for (let round = 0; round < 120; round++) {
				editor.setValue(nested);
				editor.setPosition({ lineNumber: 30, column: 1 });
				editor.revealLine(30);
				await interval(round % 40);
				editor.setValue('SELECT 1');
				await interval((round * 7) % 60);
			}
			// The folding view of the last text, computed after its pause, ends the editor's work on the swaps.
			await editor.getContribution('editor.contrib.folding')?.getFoldingModel();
			await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
		});
		expect(page.problems).toEqual([]);
	});

	test('the other occurrences of the word at the caret are marked in a short text, not in a text over 4 MB, and again once it is short', async () => {
		const { page } = bench;
		// The marks come with a caret moved by the user, in the editor with the focus.
		const marked = async (text: string) => {
			const option = await page.evaluate(value => {
				const editor = (window as any).ostrafelTest.editor();
				editor.setValue(value);
				editor.setPosition({ lineNumber: 1, column: 1 });
				editor.revealLine(1);
				return editor.getRawOptions().occurrencesHighlight;
			}, text);
			await page.click('#editor-container .view-lines');
			await page.keyboard.press('Control+Home');
			for (let k = 0; k < 8; k++) {
				await page.keyboard.press('ArrowRight');
			}
			return option;
		};
		const marks = () => page.evaluate(() => (window as any).ostrafelTest.editor().getModel().getAllDecorations()
			.filter((d: any) => /wordHighlight/.test(d.options.className ?? '')).length);
		const short = 'SELECT amount FROM t WHERE amount > 1';
		expect(await marked(short)).toBe('singleFile');
		await page.waitForFunction(() => (window as any).ostrafelTest.editor().getModel().getAllDecorations()
			.filter((d: any) => /wordHighlight/.test(d.options.className ?? '')).length > 0);
		expect(await marked(`${short}\n${'-- a line of a long script\n'.repeat(160_000)}`)).toBe('off');
		expect(await marks()).toBe(0);
		expect(await marked(short)).toBe('singleFile');
		await page.waitForFunction(() => (window as any).ostrafelTest.editor().getModel().getAllDecorations()
			.filter((d: any) => /wordHighlight/.test(d.options.className ?? '')).length > 0);
		expect(page.problems).toEqual([]);
	});
});
