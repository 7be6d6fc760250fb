// Texts and sums over the result sets of a run: the run summary, the
// per-set summary and meta line, messages, and affected rows. A set without
// columns that counts affected rows (an UPDATE, INSERT or DELETE) reads as
// "{n} affected", as the history does, not as "0 rows".

import { filterRows } from './rowFilter';
import type { CellValue, QueryResult } from './records';

/** "{rows} row · {ms} ms" (singular exactly for 1), the numbers as every count of the page is written. */
export function formatRunSummary(rows: number, ms: number): string {
	return `${rowsText(rows)} · ${localeCount(Math.round(ms))} ms`;
}

/**
 * The status text of a whole run: "{n} affected · {ms} ms" when no set has
 * columns and some set counts affected rows (added up over the sets), else
 * the row count of `formatRunSummary`.
 */
export function runSummaryText(results: readonly QueryResult[], ms: number): string {
	const affected = results.some(r => r.columns.length > 0) ? null : sumRowsAffected(results);
	if (affected !== null) {
		return `${localeCount(affected)} affected · ${localeCount(Math.round(ms))} ms`;
	}
	return formatRunSummary(results.reduce((sum, r) => sum + r.rows.length, 0), ms);
}

/**
 * The sets of a run, each with the run's duration as the page measured it:
 * the meta line, the status bar and the history then show one duration for
 * one run (the back end times only its own part, and each piece apart).
 */
export function withRunDuration(results: readonly QueryResult[], ms: number): QueryResult[] {
	const whole = Math.max(0, Math.round(ms));
	return results.map(r => ({ ...r, duration_ms: whole }));
}

/** The affected-row count of a set without columns, or null for a set that has columns or no count. */
export function affectedRows(result: QueryResult): number | null {
	if (result.columns.length > 0 || result.rows_affected === null || result.rows_affected === undefined) {
		return null;
	}
	return Number(result.rows_affected);
}

/** A whole number in the user's locale format: the one form of every count the page shows. */
export function localeCount(n: number): string {
	return n.toLocaleString();
}

/** "{n} row" for exactly one, else "{n} rows". */
export function rowsText(n: number): string {
	return `${localeCount(n)} ${n === 1 ? 'row' : 'rows'}`;
}

export function hasMessages(results: readonly QueryResult[]): boolean {
	return results.some(r => Array.isArray(r.messages) && r.messages.length > 0);
}

export function collectMessages(results: readonly QueryResult[]): string[] {
	return results.flatMap(r => r.messages ?? []);
}

/** The sum of every known `rows_affected`, or null when no set has one. */
export function sumRowsAffected(results: readonly QueryResult[]): number | null {
	let sum: number | null = null;
	for (const r of results) {
		if (r.rows_affected !== null && r.rows_affected !== undefined) {
			sum = (sum ?? 0) + Number(r.rows_affected);
		}
	}
	return sum;
}

/** "Result {i}/{count} · " (two or more sets only), then "{rows} row(s)" or "{n} affected", then " · {ms} ms". */
export function resultSummaryText(result: QueryResult, index: number, count: number): string {
	const prefix = count >= 2 ? `Result ${index + 1}/${count} · ` : '';
	const affected = affectedRows(result);
	const rows = result.rows.length;
	const what = affected !== null ? `${localeCount(affected)} affected` : rowsText(rows);
	return `${prefix}${what} · ${localeCount(result.duration_ms)} ms`;
}

/**
 * The meta text of the shown set: the filter's match count while a filter is
 * set, else the summary. `considered` are the rows the grid filters (sorted,
 * then cut to the row limit), so the count matches the rows shown; a grid
 * that filtered them already gives its count as `matchCount`.
 */
export function resultMetaText(result: QueryResult, index: number, count: number, filter: string, considered: readonly CellValue[][],
	matchCount?: number): string {
	const trimmed = filter.trim();
	if (trimmed === '') {
		return resultSummaryText(result, index, count);
	}
	const matching = matchCount ?? filterRows(considered, trimmed, result.columns.length).length;
	return `${localeCount(matching)} of ${localeCount(considered.length)} rows match "${trimmed}" · ${localeCount(result.duration_ms)} ms`;
}
