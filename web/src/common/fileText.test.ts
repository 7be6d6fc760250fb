import { describe, expect, test } from 'vitest';
import { fileTextToWrite, parentFolder, readFileText, saveDialogStart, saveNeedsConfirmation, type DiskState } from './fileText';

// The editor's model holds one line ending (LF or CR LF) and no byte-order
// mark; these stand for what it gives back after an edit.
const asEditorLf = (text: string) => text.replace(/\r\n|\r/g, '\n');
const asEditorCrLf = (text: string) => text.replace(/\r\n|\r|\n/g, '\r\n');

describe('a file saved after an edit keeps its bytes outside the edit', () => {
	test.each([
		['LF', 'a\nb\n', { bom: false, ending: '\n', mixed: false }],
		['CR LF', 'a\r\nb\r\n', { bom: false, ending: '\r\n', mixed: false }],
		['CR', 'a\rb\r', { bom: false, ending: '\r', mixed: false }],
		['mixed, CR LF most', 'a\r\nb\nc\r\nd\r', { bom: false, ending: '\r\n', mixed: true }],
		['mixed, a tie', 'a\rb\n', { bom: false, ending: '\n', mixed: true }],
		['a mark and CR LF', '\uFEFFa\r\nb', { bom: true, ending: '\r\n', mixed: false }],
		['one line', 'SELECT 1', { bom: false, ending: null, mixed: false }],
		['empty with a mark', '\uFEFF', { bom: true, ending: null, mixed: false }],
	])('%s', (_, raw, form) => {
		const read = readFileText(raw);
		expect(read.form).toEqual(form);
		expect(read.text.startsWith('\uFEFF')).toBe(false);
		for (const editor of [asEditorLf, asEditorCrLf]) {
			const held = editor(read.text);
			// Unedited: the same bytes, unless the endings were mixed (then all become the most common one).
			const saved = fileTextToWrite(held, read.form);
			expect(saved).toBe(form.mixed ? raw.replace(/\r\n|\r|\n/g, form.ending!) : raw);
			// An added line takes the file's ending.
			const edited = fileTextToWrite(`${held}${held.includes('\r\n') ? '\r\n' : '\n'}-- more`, read.form);
			expect(edited).toBe(`${saved}${form.ending ?? (held.includes('\r\n') ? '\r\n' : '\n')}-- more`);
		}
	});
});

describe('Save asks before it writes over what it did not read', () => {
	const known = 'SELECT 1;\r\n';
	test.each<[string, string | null, DiskState, boolean]>([
		['the file as read', known, { kind: 'text', text: known }, false],
		['changed on disk', known, { kind: 'text', text: 'SELECT 2;\r\n' }, true],
		['only its line endings changed on disk', known, { kind: 'text', text: 'SELECT 1;\n' }, true],
		['deleted meanwhile', known, { kind: 'absent' }, false],
		['now holds something that is no text', known, { kind: 'unreadable' }, true],
		['made by another program where there was no file', null, { kind: 'text', text: '' }, true],
		['still no file there', null, { kind: 'absent' }, false],
		['its folder has gone (said otherwise, not asked)', known, { kind: 'noFolder' }, false],
	])('%s', (_, was, disk, asks) => {
		expect(saveNeedsConfirmation(was, disk)).toBe(asks);
	});

	test.each([
		['/home/u/q.sql', '/home/u'], ['/q.sql', '/'], ['C:\\sql\\q.sql', 'C:\\sql'], ['C:\\q.sql', 'C:\\'], ['q.sql', '.'],
	])('the folder of %s is %s', (path, folder) => {
		expect(parentFolder(path)).toBe(folder);
	});

	test.each<[string, string | null, string | null, string]>([
		['the folder of the tab\'s file', '/home/u/work/q.sql', '/home/u/explored', '/home/u/work/q.sql'],
		['the explorer\'s folder for a tab without a file', null, '/home/u/explored', '/home/u/explored/q.sql'],
		['the explorer\'s folder for a file known only by name', 'q.sql', '/home/u/explored', '/home/u/explored/q.sql'],
		['a file at the root', '/q.sql', null, '/q.sql'],
		['the explorer at the root', null, '/', '/q.sql'],
		['only the name where no folder is known', null, null, 'q.sql'],
	])('Save As starts in %s', (_, filePath, explorer, start) => {
		expect(saveDialogStart(filePath, explorer, 'q.sql')).toBe(start);
	});
});
