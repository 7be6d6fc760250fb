// Exports and copies of a result set.
//
// The formats, the menus and the INSERT dialog arrive with the exports
// feature; until then these entries do nothing.

import type { QueryResult } from './common/records';

export type ExportFormat = 'csv' | 'tsv' | 'markdown' | 'json' | 'html' | 'inserts';

export async function exportExcel(_result: QueryResult, _sql: string): Promise<void> { }

export function exportResults(_result: QueryResult, _format: ExportFormat): void { }

export function openCopyMenu(_button: HTMLElement): void { }

export function openExportMenu(_button: HTMLElement): void { }

export function openInsertsDialog(_result: QueryResult, _mode: 'copy' | 'download'): void { }

/** Writes a text to the system clipboard. */
export async function copyToClipboard(text: string): Promise<void> {
	await navigator.clipboard.writeText(text);
}
