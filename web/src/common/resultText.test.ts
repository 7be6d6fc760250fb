import { describe, expect, test } from 'vitest';
import type { QueryResult } from './records';
import { collectMessages, formatRunSummary, hasMessages, resultMetaText, resultSummaryText, sumRowsAffected } from './resultText';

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

	test('messages and affected rows over a run', () => {
		const run = [result(0, { messages: ['a', 'b'], rows_affected: 2 }), result(0), result(0, { messages: ['c'], rows_affected: 0 })];
		expect([hasMessages(run), collectMessages(run), sumRowsAffected(run)]).toEqual([true, ['a', 'b', 'c'], 2]);
		expect([hasMessages([result(1)]), sumRowsAffected([result(1)])]).toEqual([false, null]);
	});
});
