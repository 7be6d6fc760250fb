import { describe, expect, test } from 'vitest';
import type { QueryResult } from './records';
import { collectMessages, formatRunSummary, hasMessages, resultMetaText, resultSummaryText, runSummaryText, sumRowsAffected, withRunDuration } from './resultText';

const result = (rows: number, extra: Partial<QueryResult> = {}): QueryResult => ({
	columns: ['a'], rows: Array.from({ length: rows }, (_, i) => [i]), duration_ms: 7, rows_affected: null, messages: [], ...extra,
});

describe('result texts', () => {
	test.each<[number, number, string]>([
		[1, 12.4, '1 row · 12 ms'], [2500, 1234.5, '2,500 rows · 1,235 ms'], [0, 0, '0 rows · 0 ms'],
	])('formatRunSummary(%d, %d)', (rows, ms, text) => {
		expect(formatRunSummary(rows, ms)).toBe(text);
	});

	test('summary and meta', () => {
		expect(resultSummaryText(result(1), 0, 1)).toBe('1 row · 7 ms');
		expect(resultSummaryText(result(1200), 1, 3)).toBe('Result 2/3 · 1,200 rows · 7 ms');
		const r30 = result(30);
		expect(resultMetaText(r30, 0, 1, '  1 ', r30.rows.slice(0, 20))).toBe('11 of 20 rows match "1" · 7 ms');
		expect(resultMetaText(r30, 0, 1, '  1 ', r30.rows.slice(20, 30))).toBe('1 of 10 rows match "1" · 7 ms');
		expect(resultMetaText(r30, 0, 1, 'zzz', r30.rows)).toBe('0 of 30 rows match "zzz" · 7 ms');
		expect(resultMetaText(result(3), 0, 2, ' ', [])).toBe('Result 1/2 · 3 rows · 7 ms');
	});

	test('one run, one duration: every set, the meta line and the status bar take the run\'s', () => {
		const sets = withRunDuration([result(2), result(1, { duration_ms: 3 })], 1234.6);
		expect(sets.map(r => r.duration_ms)).toEqual([1235, 1235]);
		expect(resultSummaryText(sets[0], 0, 2)).toBe(`Result 1/2 · 2 rows · ${(1235).toLocaleString()} ms`);
		expect(runSummaryText(sets, 1234.6)).toBe(`3 rows · ${(1235).toLocaleString()} ms`);
		expect(withRunDuration([result(1)], -2)[0].duration_ms).toBe(0);
	});

	// A write answers a set without columns that counts the rows it changed.
	const write = (affected: number | null, ms = 7): QueryResult =>
		({ columns: [], rows: [], duration_ms: ms, rows_affected: affected, messages: [] });

	test.each<[string, QueryResult, number, number, string]>([
		['a write', write(3), 0, 1, '3 affected · 7 ms'],
		['a write of many rows', write(12_345), 0, 1, `${(12_345).toLocaleString()} affected · 7 ms`],
		['a write that changed nothing', write(0), 0, 1, '0 affected · 7 ms'],
		['a statement without a count', write(null), 0, 1, '0 rows · 7 ms'],
		['a second set of two', write(2), 1, 2, 'Result 2/2 · 2 affected · 7 ms'],
		['columns with a count read as rows', result(2, { rows_affected: 2 }), 0, 1, '2 rows · 7 ms'],
		['an empty query result', result(0, { rows_affected: 0 }), 0, 1, '0 rows · 7 ms'],
	])('the summary of %s', (_name, set, index, count, text) => {
		expect(resultSummaryText(set, index, count)).toBe(text);
	});

	test.each<[string, QueryResult[], number, string]>([
		['one write', [write(3)], 1.4, '3 affected · 1 ms'],
		['two writes add up', [write(2), write(1_500)], 12.6, '1,502 affected · 13 ms'],
		['a write and a statement without a count', [write(4), write(null)], 2, '4 affected · 2 ms'],
		['no set counts', [write(null)], 2, '0 rows · 2 ms'],
		['no sets', [], 2, '0 rows · 2 ms'],
		['a write and a query read as rows', [write(5), result(3)], 2, '3 rows · 2 ms'],
		['a query', [result(1)], 2, '1 row · 2 ms'],
	])('the run summary of %s', (_name, sets, ms, text) => {
		expect(runSummaryText(sets, ms)).toBe(text);
	});

	test('messages and affected rows over a run', () => {
		const run = [result(0, { messages: ['a', 'b'], rows_affected: 2 }), result(0), result(0, { messages: ['c'], rows_affected: 0 })];
		expect([hasMessages(run), collectMessages(run), sumRowsAffected(run)]).toEqual([true, ['a', 'b', 'c'], 2]);
		expect([hasMessages([result(1)]), sumRowsAffected([result(1)])]).toEqual([false, null]);
	});
});
