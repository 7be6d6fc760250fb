// Run bookkeeping shared by running a query and its elapsed display: the
// page-wide run counter, recognising a cancelled run, the elapsed text, and
// which kinds of database can cancel a running statement.

import { failureText } from './failures';
import type { DbKind } from './records';

let runCounter = 0;

/** Starts a new run: increments the page-wide counter and returns its value. */
export function nextRunGeneration(): number {
	return ++runCounter;
}

/** True while no later run has started. */
export function isCurrentRun(generation: number): boolean {
	return generation === runCounter;
}

export const CANCELLED_PREFIX = 'cancelled:';

/**
 * A failure's text with the line it ends on (" at line N", counted in the
 * text that ran) given in the editor's lines, that text having begun on the
 * editor's line `firstLine`.
 */
export function inEditorLines(text: string, firstLine: number): string {
	return firstLine <= 1 ? text : text.replace(/( at line )(\d+)$/, (_, at: string, line: string) => `${at}${Number(line) + firstLine - 1}`);
}

export function isCancelledError(error: unknown): boolean {
	return failureText(error).startsWith(CANCELLED_PREFIX);
}

/** "12.3s" below a minute, "2m 05s" from a minute on. */
export function formatElapsed(ms: number): string {
	if (ms < 60_000) {
		return `${(Math.max(0, ms) / 1000).toFixed(1)}s`;
	}
	const seconds = Math.floor(ms / 1000);
	return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, '0')}s`;
}

/** Every kind's run can be stopped: the servers cancel, SQLite interrupts the statement. */
export function canCancelKind(kind: DbKind | null | undefined): boolean {
	return kind != null;
}
