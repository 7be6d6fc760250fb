// What a rectangle of grid cells gives: its tab-separated text, the
// statistics line of the status bar, and the entries of the grid's
// right-click menu. Rows are the grid's shown rows; a row past their end
// counts as a row of missing cells.

import { cellText } from './cells';
import type { CellValue, DbKind, QueryResult } from './records';
import { toCsv, toInList, toTsv } from './resultFormats';

/** Two corner cells in any order, the anchor first while dragging. */
export interface SelectionRect {
	r1: number;
	c1: number;
	r2: number;
	c2: number;
}

/** The rectangle with its rows and columns ordered. */
export function orderedRect(rect: SelectionRect): { top: number; bottom: number; left: number; right: number } {
	return {
		top: Math.min(rect.r1, rect.r2), bottom: Math.max(rect.r1, rect.r2),
		left: Math.min(rect.c1, rect.c2), right: Math.max(rect.c1, rect.c2),
	};
}

/** The cells as text: TAB between fields, LF between rows, no header, no final line break. */
export function selectionToTsv(rows: readonly CellValue[][], rect: SelectionRect): string {
	const { top, bottom, left, right } = orderedRect(rect);
	const lines: string[] = [];
	const fields: string[] = [];
	for (let r = top; r <= bottom; r++) {
		const row = rows[r] ?? [];
		fields.length = 0;
		for (let c = left; c <= right; c++) {
			fields.push(cellText(row[c]));
		}
		lines.push(fields.join('\t'));
	}
	return lines.join('\n');
}

/**
 * A statistic: a number, an exact integer beyond 2^53 as BigInt, or an exact
 * decimal text (the average of such integers, already rounded).
 */
export type StatValue = number | bigint | string;

export interface SelectionStats {
	count: number;
	allNumeric: boolean;
	sum: StatValue;
	avg: StatValue;
	min: StatValue;
	max: StatValue;
}

/** `n / d` rounded to 4 decimals, halves upwards, as exact decimal text. */
function exactQuotient(n: bigint, d: bigint): string {
	const scaled = n * 10000n;
	const twice = 2n * scaled + d;
	const divisor = 2n * d;
	// Floor division, also for negative numerators.
	let q = twice / divisor;
	if (twice % divisor !== 0n && (twice < 0n) !== (divisor < 0n)) {
		q -= 1n;
	}
	const negative = q < 0n;
	const digits = (negative ? -q : q).toString().padStart(5, '0');
	const fraction = digits.slice(-4).replace(/0+$/, '');
	const whole = digits.slice(0, -4);
	return `${negative ? '-' : ''}${whole}${fraction ? `.${fraction}` : ''}`;
}

/** Count, and for an all-numeric selection sum, average, minimum and maximum. */
export function selectionStats(rows: readonly CellValue[][], rect: SelectionRect): SelectionStats {
	const { top, bottom, left, right } = orderedRect(rect);
	const count = (bottom - top + 1) * (right - left + 1);
	const none: SelectionStats = { count, allNumeric: false, sum: 0, avg: 0, min: 0, max: 0 };
	if (count <= 0) {
		return none;
	}
	let floatSum = 0;
	// Exact while every value is an integer: integers beyond 2^53 arrive as BigInt.
	let exactSum = 0n;
	let integral = true;
	let min: number | bigint | undefined;
	let max: number | bigint | undefined;
	for (let r = top; r <= bottom; r++) {
		const row = rows[r] ?? [];
		for (let c = left; c <= right; c++) {
			const value = row[c];
			if (typeof value === 'bigint') {
				exactSum += value;
				floatSum += Number(value);
			} else if (typeof value === 'number' && Number.isFinite(value)) {
				if (integral && Number.isSafeInteger(value)) {
					exactSum += BigInt(value);
				} else {
					integral = false;
				}
				floatSum += value;
			} else {
				return none;
			}
			if (min === undefined || value < min) {
				min = value;
			}
			if (max === undefined || value > max) {
				max = value;
			}
		}
	}
	if (integral && (exactSum > BigInt(Number.MAX_SAFE_INTEGER) || exactSum < BigInt(Number.MIN_SAFE_INTEGER))) {
		const total = BigInt(count);
		return {
			count, allNumeric: true, sum: exactSum,
			avg: exactSum % total === 0n ? exactSum / total : exactQuotient(exactSum, total),
			min: min!, max: max!,
		};
	}
	const sum = integral ? Number(exactSum) : floatSum;
	return { count, allNumeric: true, sum, avg: sum / count, min: min!, max: max! };
}

/** Integers with en-US grouping; other numbers to at most 4 decimals, ungrouped. */
export function formatStatNumber(value: StatValue): string {
	if (typeof value === 'string') {
		return value;
	}
	if (typeof value === 'bigint' || Number.isInteger(value)) {
		// (+ 0 turns -0 into 0.)
		return typeof value === 'bigint' ? value.toLocaleString('en-US') : (value + 0).toLocaleString('en-US');
	}
	return String(Math.floor(value * 10000 + 0.5) / 10000);
}

export function formatSelectionStats(stats: SelectionStats): string {
	const count = stats.count.toLocaleString('en-US');
	if (!stats.allNumeric) {
		return `count ${count}`;
	}
	const f = formatStatNumber;
	return `sum ${f(stats.sum)} · avg ${f(stats.avg)} · count ${count} · min ${f(stats.min)} · max ${f(stats.max)}`;
}

export interface GridMenuEntry {
	label: string;
	action: () => void;
	disabled?: boolean;
}

/** The grid's right-click entries over the whole result. */
export function gridContextMenuEntries(result: QueryResult, selection: { text: string | null; column: number | null },
	actions: { copyText(text: string): void; copyInserts(): void }, kind: DbKind | null = null): GridMenuEntry[] {
	const column = selection.column ?? 0;
	const name = result.columns[column] ?? `column ${column + 1}`;
	const selected = selection.text ?? '';
	return [
		selected !== ''
			? { label: 'Copy selection (TSV)', action: () => actions.copyText(selected) }
			: { label: 'Copy all (TSV)', action: () => actions.copyText(toTsv(result)) },
		{ label: 'Copy as CSV', action: () => actions.copyText(toCsv(result)) },
		{ label: 'Copy as INSERTs…', action: () => actions.copyInserts() },
		{ label: `Copy as IN-list (${name})`, action: () => actions.copyText(toInList(result, column, kind)), disabled: result.rows.length === 0 },
		{ label: 'Copy column headers', action: () => actions.copyText(result.columns.join('\t')) },
	];
}
