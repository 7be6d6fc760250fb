// What a file's text looks like on disk beyond what the editor holds: its
// line ending and its byte-order mark. The editor keeps one line ending per
// text and drops the mark, so the file's own form is taken when the file is
// read and put back when the tab is saved; the bytes outside the user's edit
// stay as they were.

import { isAbsolutePath } from './paths';

export type LineEnding = '\n' | '\r\n' | '\r';

export interface FileForm {
	/** The text began with a UTF-8 byte-order mark. */
	bom: boolean;
	/** The ending every line is saved with; null when the file had no line break (the editor's own is kept). */
	ending: LineEnding | null;
	/** The file had more than one kind of line ending: a save writes them all as `ending`. */
	mixed: boolean;
}

const BOM = '\uFEFF';
const LINE_BREAK = /\r\n|\r|\n/g;

/** The line endings of a text, counted: LF, CR LF and lone CR. */
export function lineEndingCounts(text: string): Record<LineEnding, number> {
	const counts: Record<LineEnding, number> = { '\n': 0, '\r\n': 0, '\r': 0 };
	for (const match of text.matchAll(LINE_BREAK)) {
		counts[match[0] as LineEnding]++;
	}
	return counts;
}

/** The form of a file's text as read, and the text for the editor (without the byte-order mark). */
export function readFileText(raw: string): { text: string; form: FileForm } {
	const bom = raw.startsWith(BOM);
	const text = bom ? raw.slice(BOM.length) : raw;
	const counts = lineEndingCounts(text);
	// The most common ending; a tie goes to the first of LF, CR LF, CR.
	const kinds = (['\n', '\r\n', '\r'] as const).filter(e => counts[e] > 0);
	const ending = kinds.reduce<LineEnding | null>((best, e) => (best === null || counts[e] > counts[best] ? e : best), null);
	return { text, form: { bom, ending, mixed: kinds.length > 1 } };
}

/** The text to write for the editor's text in a file's form. */
export function fileTextToWrite(editorText: string, form: FileForm): string {
	const ending = form.ending;
	const body = ending === null ? editorText : editorText.replace(LINE_BREAK, ending);
	return form.bom ? BOM + body : body;
}

/** The form of a file the page starts: no mark, and the editor's own line ending. */
export const NEW_FILE_FORM: FileForm = { bom: false, ending: null, mixed: false };

export function lineEndingName(ending: LineEnding): string {
	return ending === '\n' ? 'LF' : ending === '\r\n' ? 'CR LF' : 'CR';
}

/** What is on disk at a tab's path when it is about to be saved. */
export type DiskState =
	| { kind: 'text'; text: string }
	/** Nothing is there: the file was deleted (or never written). */
	| { kind: 'absent' }
	/** Something is there that cannot be read as text. */
	| { kind: 'unreadable' }
	/** The folder the file was in is not there any more. */
	| { kind: 'noFolder' };

/**
 * Whether Save may write at once or must ask first. `known` is the text the
 * tab last read from or wrote to the file (null: no file was there then).
 * A save asks whenever the disk holds something other than that: a change
 * made by another program is never overwritten without a word. A file
 * deleted meanwhile is written again without asking.
 */
export function saveNeedsConfirmation(known: string | null, disk: DiskState): boolean {
	switch (disk.kind) {
		case 'absent':
		case 'noFolder':
			return false;
		case 'unreadable':
			return true;
		case 'text':
			return disk.text !== known;
	}
}

/** The folder a file's path names it in ("." for a bare name); a root keeps its separator. */
export function parentFolder(path: string): string {
	const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
	if (cut < 0) {
		return '.';
	}
	const folder = path.slice(0, cut);
	return folder === '' || /^[A-Za-z]:$/.test(folder) ? path.slice(0, cut + 1) : folder;
}

/**
 * Where Save As starts: `name` in the folder of the tab's own file, else in
 * the explorer's folder; only a bare name where neither is known (the shell
 * then starts where it sees fit, never the program's working folder).
 */
export function saveDialogStart(filePath: string | null, explorerFolder: string | null, name: string): string {
	const folder = filePath && isAbsolutePath(filePath) ? parentFolder(filePath) : explorerFolder && isAbsolutePath(explorerFolder) ? explorerFolder : null;
	if (folder === null) {
		return name;
	}
	return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}
