// Exports and copies of the shown result set: downloads in the text formats
// and as an Excel workbook, clipboard copies, and the INSERT dialog. Every
// form takes the whole result (all rows in delivered order), whatever the
// grid's sort, filter or row limit.

import { textOf, utf8Blob, Utf8Text, type TextOut } from '../common/chunkedText';
import type { QueryResult } from '../common/records';
import {
	EXPORT_FORMATS, exportFormatInfo, fileStamp, guessTableName, writeInsertStatements, writeResults,
	type ExportFormat,
} from '../common/resultFormats';
import { backendApi } from '../bridge';
import { failureText } from '../common/failures';
import { byId } from '../ui/dom';
import { startDownload as offerDownload } from '../ui/downloads';
import { showDropdownMenu } from '../ui/dropdownMenu';
import { showNotice } from '../ui/notice';
import { showToast } from '../ui/toast';
import { activeResult, resultState, resultsKind } from '../workbench/state';

/**
 * Hands a file to the shell as a download: the one place where an export
 * starts one. The shell saves it in the download folder, under a name of its
 * own; a notice says which file it wrote where, with a way to open the folder.
 */
export function startDownload(file: Blob, fileName: string): void {
	void offerDownload(file, fileName).then(outcome => {
		if (!outcome.ok) {
			showToast(`Download failed: ${outcome.error}`);
			return;
		}
		const folder = outcome.path.slice(0, Math.max(1, outcome.path.lastIndexOf('/')));
		showNotice(`Exported ${outcome.file} to ${folder}`, {
			label: 'Open folder',
			keep: true,
			run: () => {
				backendApi.openDownloadFolder().catch(error => showToast(`Could not open the folder: ${failureText(error)}`));
			},
		}, 'export');
	});
}

/**
 * Downloads the text a writer writes as UTF-8 (no byte-order mark). The
 * file is made of the text's bytes chunk by chunk: a big export never has to
 * be one string.
 */
export function downloadText(write: (out: TextOut) => void, fileName: string, mime: string): void {
	startDownload(utf8Blob(write, `${mime};charset=utf-8`), fileName);
}

export function exportResults(result: QueryResult, format: ExportFormat): void {
	const info = exportFormatInfo(format);
	downloadText(out => writeResults(out, result, format), `ostrafel-${fileStamp()}.${info.extension}`, info.mime);
}

export async function copyResults(result: QueryResult, format: ExportFormat): Promise<void> {
	await copyWritten(out => writeResults(out, result, format));
}

/** Builds the workbook of a result and its query and downloads it; a failure reaches the caller. */
export async function exportExcel(result: QueryResult, sql: string): Promise<void> {
	// The workbook writer loads with the first workbook.
	const { buildWorkbook, XLSX_MIME } = await import('../common/excelWorkbook');
	const bytes = await buildWorkbook(result, sql);
	startDownload(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: XLSX_MIME }), `ostrafel-${fileStamp()}.xlsx`);
}

function withResult(action: (result: QueryResult) => void): void {
	const result = activeResult();
	if (!result) {
		showToast('Run a query first');
		return;
	}
	action(result);
}

export function openCopyMenu(button: HTMLElement): void {
	withResult(result => showDropdownMenu(button, EXPORT_FORMATS.map(format => ({
		label: `Copy as ${format.label}`,
		action: () => {
			if (format.key === 'inserts') {
				openInsertsDialog(result, 'copy');
				return;
			}
			copyResults(result, format.key).then(
				() => showToast(`Copied as ${format.label}`),
				error => showToast(`Copy failed: ${failureText(error)}`));
		},
	}))));
}

export function openExportMenu(button: HTMLElement): void {
	withResult(result => showDropdownMenu(button, [
		{
			label: 'Export as Excel',
			hint: 'Workbook with the query on its own sheet',
			action: () => {
				exportExcel(result, resultState.lastSql).catch(error => showToast(`Excel export failed: ${failureText(error)}`));
			},
		},
		...EXPORT_FORMATS.map(format => ({
			label: `Export as ${format.label}`,
			action: () => format.key === 'inserts' ? openInsertsDialog(result, 'download') : exportResults(result, format.key),
		})),
	]));
}

/** The INSERT dialog: a table name (guessed from the last run's SQL), then a copy or a download. */
export function openInsertsDialog(result: QueryResult, mode: 'copy' | 'download'): void {
	const dialog = byId<HTMLDialogElement>('inserts-dialog');
	const field = byId<HTMLInputElement>('inserts-table');
	const title = byId('inserts-dialog-title');
	const ok = byId<HTMLButtonElement>('inserts-ok');
	if (!dialog || !field || !title || !ok || dialog.open) {
		return;
	}
	title.textContent = mode === 'copy' ? 'Copy as INSERT statements' : 'Export as INSERT statements';
	ok.textContent = mode === 'copy' ? 'Copy' : 'Export';
	field.value = guessTableName(resultState.lastSql) ?? 'results';
	dialog.returnValue = '';
	// The copy or download runs in the user's own click or key press: the web view lets the page write the
	// clipboard only then, not in the dialog's later close event.
	const confirm = () => {
		ok.removeEventListener('click', confirm);
		field.removeEventListener('keydown', onKey);
		const tableName = field.value.trim() || 'results';
		const kind = resultsKind();
		if (mode === 'copy') {
			copyWritten(out => writeInsertStatements(out, result, tableName, kind)).then(
				() => showToast('Copied as SQL INSERTs'),
				error => showToast(`Copy failed: ${failureText(error)}`));
		} else {
			downloadText(out => writeInsertStatements(out, result, tableName, kind), `ostrafel-inserts-${fileStamp()}.sql`, 'text/plain');
		}
	};
	// Enter in the field means OK (the form's first button is Cancel).
	const onKey = (event: KeyboardEvent) => {
		if (event.key === 'Enter' && !event.isComposing) {
			event.preventDefault();
			confirm();
			dialog.close('ok');
		}
	};
	ok.addEventListener('click', confirm);
	field.addEventListener('keydown', onKey);
	dialog.addEventListener('close', () => {
		ok.removeEventListener('click', confirm);
		field.removeEventListener('keydown', onKey);
	}, { once: true });
	dialog.showModal();
	field.focus();
	field.select();
}

/** Writes a text to the system clipboard. */
export async function copyToClipboard(text: string): Promise<void> {
	await copyWritten(out => out.add(text));
}

/**
 * Writes the text a writer writes to the system clipboard. In the
 * application window the shell takes it: the web view's own clipboard write
 * of a text of many megabytes takes seconds, its requests of 1 MiB do not.
 */
function copyWritten(write: (out: TextOut) => void): Promise<void> {
	if (location.protocol !== 'app:') {
		return navigator.clipboard.writeText(textOf(write));
	}
	// One copy at a time: the shell keeps the pieces of one copy only.
	const copy = shellCopies.catch(() => undefined).then(() => copyThroughShell(write));
	shellCopies = copy;
	return copy;
}

const CLIPBOARD_PIECE_BYTES = 1 << 20;
let shellCopies: Promise<void> = Promise.resolve();

async function clipboardRequest(query: string, body?: Uint8Array<ArrayBuffer>): Promise<void> {
	const answer = await fetch(`/.clipboard?${query}`, { method: 'POST', body });
	if (!answer.ok) {
		throw new Error((await answer.text()) || `the clipboard answered ${answer.status}`);
	}
}

/** The text's UTF-8 bytes go to the shell in numbered pieces as they are written, then the shell sets the clipboard. */
async function copyThroughShell(write: (out: TextOut) => void): Promise<void> {
	const copy = crypto.randomUUID();
	const sent: Promise<void>[] = [];
	const text = new Utf8Text(bytes => {
		for (let at = 0; at < bytes.length; at += CLIPBOARD_PIECE_BYTES) {
			const piece = sent.length;
			// (a copy: the writer's buffer is written again)
			sent.push(clipboardRequest(`copy=${copy}&piece=${piece}`, bytes.slice(at, at + CLIPBOARD_PIECE_BYTES)));
		}
	});
	write(text);
	text.end();
	await Promise.all(sent);
	await clipboardRequest(`copy=${copy}&pieces=${sent.length}`);
}
