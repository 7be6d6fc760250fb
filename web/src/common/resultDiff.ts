// Comparing the first result set of one statement run on two connections:
// column names as sets, rows as multisets of keys (order ignored, duplicates
// counted, cells compared by position and type).

import { failureText } from './failures';
import type { CellValue, QueryResult } from './records';

export interface DiffSide {
	connId: string;
	ok: boolean;
	error: string | null;
	result: QueryResult | null;
}

export type DiffRows = Omit<QueryResult, 'messages'>;

export interface DiffReport {
	columnsA: string[];
	columnsB: string[];
	onlyInAColumns: string[];
	onlyInBColumns: string[];
	columnsMatch: boolean;
	rowsA: number;
	rowsB: number;
	onlyInA: DiffRows;
	onlyInB: DiffRows;
	identical: boolean;
}

export interface DiffRun {
	sideA: DiffSide;
	sideB: DiffSide;
	report: DiffReport | null;
}

export type DiffExecutor = (connectionId: string, sql: string) => Promise<QueryResult[]>;

export const EMPTY_RESULT: QueryResult = Object.freeze({ columns: [], rows: [], duration_ms: 0, rows_affected: null, messages: [] }) as QueryResult;

/** JSON with object members sorted by name; big integers as their digits. */
export function canonicalJson(value: unknown): string {
	if (value === null || value === undefined) {
		return 'null';
	}
	if (typeof value === 'bigint') {
		return value.toString();
	}
	if (Array.isArray(value)) {
		return `[${value.map(canonicalJson).join(',')}]`;
	}
	if (typeof value === 'object') {
		const record = value as Record<string, unknown>;
		const names = Object.keys(record).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
		return `{${names.map(n => `${JSON.stringify(n)}:${canonicalJson(record[n])}`).join(',')}}`;
	}
	return JSON.stringify(value);
}

export function cellKey(cell: CellValue): string {
	if (cell === null || cell === undefined) {
		return 'null';
	}
	switch (typeof cell) {
		case 'number':
		case 'bigint':
			return `n:${String(cell)}`;
		case 'string':
			return `s:${JSON.stringify(cell)}`;
		case 'boolean':
			return `b:${cell}`;
		default:
			return `j:${canonicalJson(cell)}`;
	}
}

export function rowKey(row: readonly CellValue[]): string {
	return row.map(cell => {
		const key = cellKey(cell);
		return `${key.length}:${key}`;
	}).join(',');
}

/** The rows of `first` that `other` lacks, counting duplicates; in `first`'s order. */
export function rowsOnlyIn(first: readonly CellValue[][], other: readonly CellValue[][]): CellValue[][] {
	const counts = new Map<string, number>();
	for (const row of other) {
		const key = rowKey(row);
		counts.set(key, (counts.get(key) ?? 0) + 1);
	}
	const out: CellValue[][] = [];
	for (const row of first) {
		const key = rowKey(row);
		const left = counts.get(key) ?? 0;
		if (left > 0) {
			counts.set(key, left - 1);
		} else {
			out.push(row);
		}
	}
	return out;
}

export function diffResults(a: QueryResult, b: QueryResult): DiffReport {
	const namesA = new Set(a.columns);
	const namesB = new Set(b.columns);
	const onlyInAColumns = a.columns.filter(c => !namesB.has(c));
	const onlyInBColumns = b.columns.filter(c => !namesA.has(c));
	const side = (r: QueryResult, rows: CellValue[][]): DiffRows => ({ columns: r.columns, rows, duration_ms: r.duration_ms, rows_affected: r.rows_affected });
	const onlyInA = side(a, rowsOnlyIn(a.rows, b.rows));
	const onlyInB = side(b, rowsOnlyIn(b.rows, a.rows));
	const columnsMatch = onlyInAColumns.length === 0 && onlyInBColumns.length === 0;
	return {
		columnsA: [...a.columns], columnsB: [...b.columns], onlyInAColumns, onlyInBColumns, columnsMatch,
		rowsA: a.rows.length, rowsB: b.rows.length, onlyInA, onlyInB,
		identical: columnsMatch && onlyInA.rows.length === 0 && onlyInB.rows.length === 0,
	};
}

export async function runDiffSide(executor: DiffExecutor, connId: string, sql: string): Promise<DiffSide> {
	try {
		const results = await executor(connId, sql);
		return { connId, ok: true, error: null, result: results[0] ?? EMPTY_RESULT };
	} catch (error) {
		return { connId, ok: false, error: failureText(error), result: null };
	}
}

export async function runDiff(executor: DiffExecutor, connA: string, connB: string, sql: string): Promise<DiffRun> {
	const [sideA, sideB] = await Promise.all([runDiffSide(executor, connA, sql), runDiffSide(executor, connB, sql)]);
	const report = sideA.ok && sideB.ok && sideA.result && sideB.result ? diffResults(sideA.result, sideB.result) : null;
	return { sideA, sideB, report };
}

/** "{n} only in A · {m} only in B", or "identical", or "failed". */
export function diffStatusText(run: DiffRun, locale?: string): string {
	if (!run.report) {
		return 'failed';
	}
	if (run.report.identical) {
		return 'identical';
	}
	const n = (v: number) => v.toLocaleString(locale);
	return `${n(run.report.onlyInA.rows.length)} only in A · ${n(run.report.onlyInB.rows.length)} only in B`;
}

export function schemaMismatchText(report: DiffReport): string {
	const list = (names: string[]) => (names.length ? names.join(', ') : '—');
	return `Schema mismatch — columns only in A: ${list(report.onlyInAColumns)} · columns only in B: ${list(report.onlyInBColumns)}`;
}

/** The option text of a saved connection in the side pickers. */
export function diffConnectionLabel(c: { name: string; username: string; host: string; database: string }): string {
	return `${c.name} (${c.username}@${c.host}/${c.database})`;
}

/** Defaults: the active tab's connection when saved, else the first; B the first other one, else A. */
export function defaultDiffSides(ids: readonly string[], activeId: string | null): [string, string] {
	const a = activeId !== null && ids.includes(activeId) ? activeId : ids[0] ?? '';
	return [a, ids.find(id => id !== a) ?? a];
}
