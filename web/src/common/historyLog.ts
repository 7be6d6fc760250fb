// The query history as data: one entry per run, newest first, stored as one
// JSON text. After a run only the new entries go to the back end, which puts
// them in front of the stored text; the whole text is written only to replace
// a stored one that could not be read. No DOM here.

import { isJsonObject } from './jsonShape';
import { CANCELLED_PREFIX } from './runs';

const HISTORY_MAX_ENTRIES = 500;
const HISTORY_MAX_SQL = 100_000;
const HISTORY_MAX_ERROR = 1000;
const HISTORY_FIRST_LINE_MAX = 120;

export interface HistoryInput {
	sql: string;
	connectionId: string;
	connectionName: string;
	durationMs: number;
	rows: number;
	rowsAffected: number | null;
	error: string | null;
}

/** A recorded run: its input (the SQL perhaps cut) with an id, the time it ran and whether the SQL was cut. */
export interface HistoryEntry extends HistoryInput {
	id: string;
	executedAt: string;
	truncated: boolean;
}

/** The first `max` UTF-16 code units of a text, and whether it was cut. */
export function truncateText(text: string, max: number): { text: string; truncated: boolean } {
	return text.length > max ? { text: text.slice(0, max), truncated: true } : { text, truncated: false };
}

/** `random` gives a number in [0, 1), as Math.random does. */
export function makeHistoryEntry(input: HistoryInput, now: Date, random: () => number): HistoryEntry {
	const sql = truncateText(input.sql, HISTORY_MAX_SQL);
	const error = input.error === null ? '' : input.error.trim();
	return {
		id: `${now.getTime()}-${Math.floor(random() * 1_000_000_000)}`,
		executedAt: now.toISOString(),
		sql: sql.text,
		truncated: sql.truncated,
		connectionId: input.connectionId,
		connectionName: input.connectionName,
		durationMs: Math.max(0, Math.round(input.durationMs)),
		rows: Math.max(0, input.rows),
		rowsAffected: input.rowsAffected,
		error: error === '' ? null : error.slice(0, HISTORY_MAX_ERROR),
	};
}

/** The entry first, the oldest beyond the limit dropped. */
export function prependHistory(entries: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
	return [entry, ...entries.slice(0, HISTORY_MAX_ENTRIES - 1)];
}

/**
 * Entries recorded before the stored log was read, put in front of it: the
 * early ones are the newest. (No write happens before the read, so none of
 * them is stored yet.)
 */
export function mergeHistory(early: readonly HistoryEntry[], stored: readonly HistoryEntry[]): HistoryEntry[] {
	return [...early, ...stored].slice(0, HISTORY_MAX_ENTRIES);
}

export function serializeHistoryLog(entries: readonly HistoryEntry[]): string {
	return JSON.stringify({ version: 1, entries: entries.slice(0, HISTORY_MAX_ENTRIES) });
}

// Entries never change once made: each one's text inside the written
// arguments is encoded once, when it is first written.
const encodedEntries = new WeakMap<HistoryEntry, string>();

function encodedEntry(entry: HistoryEntry): string {
	let text = encodedEntries.get(entry);
	if (text === undefined) {
		text = JSON.stringify(JSON.stringify(entry)).slice(1, -1);
		encodedEntries.set(entry, text);
	}
	return text;
}

/** The JSON text of the arguments {"state": `serializeHistoryLog(entries)`}, built from each entry's encoded text. */
export function historyLogArgsText(entries: readonly HistoryEntry[]): string {
	const head = JSON.stringify('{"version":1,"entries":[').slice(0, -1);
	const tail = JSON.stringify(']}').slice(1);
	return `{"state":${head}${entries.slice(0, HISTORY_MAX_ENTRIES).map(encodedEntry).join(',')}${tail}}`;
}

/** The JSON text of the arguments {"entries": the JSON text of `entries`, an array, newest first}. */
export function historyEntriesArgsText(entries: readonly HistoryEntry[]): string {
	return `{"entries":"[${entries.map(encodedEntry).join(',')}]"}`;
}

export function parseHistoryLog(text: string): HistoryEntry[] | null {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return null;
	}
	if (!isJsonObject(value) || value.version !== 1 || !Array.isArray(value.entries)) {
		return null;
	}
	const entries: HistoryEntry[] = [];
	for (const raw of value.entries.slice(0, HISTORY_MAX_ENTRIES)) {
		if (!isJsonObject(raw)) {
			continue;
		}
		const { id, executedAt, sql, connectionId, connectionName, durationMs, rows, error } = raw;
		if (typeof id !== 'string' || typeof executedAt !== 'string' || typeof sql !== 'string'
			|| typeof connectionId !== 'string' || typeof connectionName !== 'string'
			|| typeof durationMs !== 'number' || typeof rows !== 'number' || (error !== null && typeof error !== 'string')) {
			continue;
		}
		entries.push({
			id, executedAt, sql,
			truncated: raw.truncated === true,
			connectionId, connectionName, durationMs, rows,
			rowsAffected: typeof raw.rowsAffected === 'number' ? raw.rowsAffected : null,
			error: error === null ? null : unframedError(error),
		});
	}
	return entries;
}

// Earlier builds stored some failures with the frame "Error: " in front
// (the page's own Error objects, a stopped run among them); the dialog adds
// the frame itself, and a stopped run must read as one.
function unframedError(error: string): string {
	return error.startsWith('Error: ') ? error.slice('Error: '.length) : error;
}

// Each entry's SQL lower-cased once, so a keystroke in the search only scans.
const lowerSql = new WeakMap<HistoryEntry, string>();

function lowerSqlOf(entry: HistoryEntry): string {
	let text = lowerSql.get(entry);
	if (text === undefined) {
		text = entry.sql.toLowerCase();
		lowerSql.set(entry, text);
	}
	return text;
}

/** Fills an entry's search cache ahead of its first search. */
export function prepareHistoryEntry(entry: HistoryEntry): void {
	lowerSqlOf(entry);
}

/** Whether an entry matches a search text: its SQL or connection name, lower-cased, contains it; an empty text matches all. */
export function historyMatcher(search: string): (entry: HistoryEntry) => boolean {
	const needle = search.trim().toLowerCase();
	if (needle === '') {
		return () => true;
	}
	return entry => lowerSqlOf(entry).includes(needle) || entry.connectionName.toLowerCase().includes(needle);
}

export function filterHistory(entries: readonly HistoryEntry[], search: string): HistoryEntry[] {
	return entries.filter(historyMatcher(search));
}

export function historyFirstLine(sql: string): string {
	for (let start = 0; start <= sql.length;) {
		let end = sql.indexOf('\n', start);
		if (end < 0) {
			end = sql.length;
		}
		const line = sql.slice(start, end).trim();
		if (line !== '') {
			return cutLine(line);
		}
		start = end + 1;
	}
	return '(empty)';
}

/** At most the line limit in characters (code points), with "…" for the rest. */
function cutLine(line: string): string {
	if (line.length <= HISTORY_FIRST_LINE_MAX) {
		return line;
	}
	let units = 0;
	for (let count = 0; count < HISTORY_FIRST_LINE_MAX; count++) {
		if (units >= line.length) {
			return line;
		}
		units += line.codePointAt(units)! > 0xffff ? 2 : 1;
	}
	if (units >= line.length) {
		return line;
	}
	let kept = 0;
	for (let count = 0; count < HISTORY_FIRST_LINE_MAX - 1; count++) {
		kept += line.codePointAt(kept)! > 0xffff ? 2 : 1;
	}
	return `${line.slice(0, kept)}…`;
}

// Made once: a number format takes far longer to make than to use, and the list draws hundreds of summaries.
let localeNumbers: Intl.NumberFormat | null = null;

/** How a run ended: a stopped run is recorded with the cancel text as its error. */
export function historyOutcome(entry: HistoryEntry): 'ok' | 'failed' | 'cancelled' {
	if (entry.error === null) {
		return 'ok';
	}
	return entry.error.startsWith(CANCELLED_PREFIX) ? 'cancelled' : 'failed';
}

export function historySummary(entry: HistoryEntry, numberFormat: Intl.NumberFormat = localeNumbers ??= new Intl.NumberFormat()): string {
	const outcome = historyOutcome(entry);
	if (outcome !== 'ok') {
		return `${outcome === 'cancelled' ? '⊘ cancelled' : '✗ failed'} · ${entry.durationMs} ms`;
	}
	let what: string;
	if (entry.rows > 0) {
		what = `${numberFormat.format(entry.rows)} ${entry.rows === 1 ? 'row' : 'rows'}`;
	} else if (entry.rowsAffected !== null) {
		what = `${numberFormat.format(entry.rowsAffected)} affected`;
	} else {
		what = 'ok';
	}
	return `✓ ${what} · ${entry.durationMs} ms`;
}

export function formatExecutedAt(executedAt: string): string {
	const time = new Date(executedAt);
	return Number.isNaN(time.getTime()) ? executedAt : time.toLocaleString();
}
