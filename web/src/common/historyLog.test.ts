import { describe, expect, test } from 'vitest';
import {
	filterHistory, formatExecutedAt, historyEntriesArgsText, historyLogArgsText, historyFirstLine, historySummary, makeHistoryEntry, mergeHistory, parseHistoryLog,
	prependHistory, serializeHistoryLog, type HistoryEntry, type HistoryInput,
} from './historyLog';

const at = new Date('2024-03-05T09:07:00.123Z');
const input = (fields: Partial<HistoryInput> = {}): HistoryInput => ({
	sql: 'SELECT 1', connectionId: 'c-1', connectionName: 'prod-db', durationMs: 12.6, rows: 1, rowsAffected: null, error: null, ...fields,
});
const entry = (fields: Partial<HistoryEntry> = {}): HistoryEntry => ({ ...makeHistoryEntry(input(), at, () => 0.5), ...fields });
const english = new Intl.NumberFormat('en-US');

describe('recording a run', () => {
	test('the stored log, byte for byte, with a fixed clock and random source', () => {
		const first = makeHistoryEntry(input({ sql: 'UPDATE t SET "a" = 1\n-- ✓', rows: 0, rowsAffected: 3, durationMs: -4 }), at, () => 0.25);
		const second = makeHistoryEntry(input({ error: '  syntax error near "x"\n ', durationMs: 87.5, rows: 5 }),
			new Date('2024-03-05T09:08:00.000Z'), () => 0.999999999999);
		expect(serializeHistoryLog(prependHistory([first], second))).toBe(
			'{"version":1,"entries":['
			+ '{"id":"1709629680000-999999999","executedAt":"2024-03-05T09:08:00.000Z","sql":"SELECT 1","truncated":false,'
			+ '"connectionId":"c-1","connectionName":"prod-db","durationMs":88,"rows":5,"rowsAffected":null,"error":"syntax error near \\"x\\""},'
			+ '{"id":"1709629620123-250000000","executedAt":"2024-03-05T09:07:00.123Z","sql":"UPDATE t SET \\"a\\" = 1\\n-- ✓","truncated":false,'
			+ '"connectionId":"c-1","connectionName":"prod-db","durationMs":0,"rows":0,"rowsAffected":3,"error":null}'
			+ ']}');
	});

	test('the arguments of the write carry exactly the log text', () => {
		const entries = [entry({ sql: 'a "b" \\ \u2028 ✓\n\t', error: 'e"' }), entry({ id: 'x', connectionName: '"q"' })];
		expect(JSON.parse(historyLogArgsText(entries))).toEqual({ state: serializeHistoryLog(entries) });
		expect(historyLogArgsText([])).toBe(JSON.stringify({ state: serializeHistoryLog([]) }));
	});

	test('the arguments of an append carry exactly the new entries, newest first', () => {
		// Quotes, a backslash, a line separator, a pair and an unpaired half of one (a cut can leave that).
		const entries = [entry({ sql: 'a "b" \\ \u2028 😀 \ud83d', error: 'e"' }), entry({ id: 'x', connectionName: '"q"' })];
		const args = JSON.parse(historyEntriesArgsText(entries));
		expect(Object.keys(args)).toEqual(['entries']);
		expect(args.entries).toBe(JSON.stringify(entries));
		// In front of an empty log, the back end's result is the whole log written at once.
		expect(serializeHistoryLog(entries)).toBe(`{"version":1,"entries":${args.entries}}`);
		expect(JSON.parse(historyEntriesArgsText([]))).toEqual({ entries: '[]' });
	});

	test.each<[string, Partial<HistoryInput>, Partial<HistoryEntry>]>([
		['150,000 characters keep the first 100,000', { sql: 'x'.repeat(150_000) }, { sql: 'x'.repeat(100_000), truncated: true }],
		['exactly 100,000 are whole', { sql: 'y'.repeat(100_000) }, { sql: 'y'.repeat(100_000), truncated: false }],
		['an error of white space is a success', { error: ' \n\t ' }, { error: null }],
		['a long error keeps 1000 code units', { error: ` ${'e'.repeat(1500)} ` }, { error: 'e'.repeat(1000) }],
		['negative rows count as 0', { rows: -2 }, { rows: 0 }],
	])('%s', (_label, given, expected) => {
		expect(makeHistoryEntry(input(given), at, Math.random)).toMatchObject(expected);
	});

	test('the 501st run pushes the oldest out', () => {
		let entries: HistoryEntry[] = [];
		for (let i = 0; i < 501; i++) {
			entries = prependHistory(entries, entry({ id: `e${i}` }));
		}
		expect(entries).toHaveLength(500);
		expect(entries[0].id).toBe('e500');
		expect(entries[499].id).toBe('e1');
		expect(parseHistoryLog(serializeHistoryLog(entries))!.map(e => e.id)).toEqual(entries.map(e => e.id));
	});

	test('runs recorded before the stored log was read stay in front of it, within the limit', () => {
		const stored = Array.from({ length: 500 }, (_, i) => entry({ id: `s${i}` }));
		const early = [entry({ id: 'new2' }), entry({ id: 'new1' })];
		const merged = mergeHistory(early, stored);
		expect(merged.slice(0, 3).map(e => e.id)).toEqual(['new2', 'new1', 's0']);
		expect(merged).toHaveLength(500);
		expect(merged[499].id).toBe('s497');
	});
});

describe('reading the stored log', () => {
	const stored = (entries: unknown[], version: unknown = 1) => JSON.stringify({ version, entries });
	const good = { id: 'a', executedAt: 't', sql: 's', connectionId: 'c', connectionName: 'n', durationMs: 1, rows: 2, error: null };

	test.each<[string, string]>([
		['not JSON', '{'], ['not an object', '"x"'], ['version 2', stored([good], 2)], ['entries not a list', '{"version":1,"entries":{}}'],
	])('%s gives nothing', (_label, text) => {
		expect(parseHistoryLog(text)).toBeNull();
	});

	test('entries of the wrong shape are dropped, flags and counts normalised', () => {
		const entries = parseHistoryLog(stored([
			good,
			{ ...good, id: 1 }, { ...good, durationMs: '1' }, { ...good, error: 5 }, { ...good, rows: undefined }, [], null,
			{ ...good, id: 'b', truncated: 'true', rowsAffected: '4', extra: 1 },
			{ ...good, id: 'c', truncated: true, rowsAffected: 4, error: 'boom' },
		]))!;
		expect(entries).toEqual([
			{ ...good, truncated: false, rowsAffected: null },
			{ ...good, id: 'b', truncated: false, rowsAffected: null },
			{ ...good, id: 'c', truncated: true, rowsAffected: 4, error: 'boom' },
		]);
		expect(Object.keys(entries[0])).toEqual(['id', 'executedAt', 'sql', 'truncated', 'connectionId', 'connectionName',
			'durationMs', 'rows', 'rowsAffected', 'error']);
	});

	test('a failure stored by an earlier build with the frame in front reads without it, and a stopped run as stopped', () => {
		const entries = parseHistoryLog(stored([
			{ ...good, id: 'a', error: 'Error: Statement 2 of 2 failed: no such table: t' },
			{ ...good, id: 'b', error: 'Error: cancelled: query cancelled by user' },
			{ ...good, id: 'c', error: 'query failed: Error: inside' },
		]))!;
		expect(entries.map(e => e.error)).toEqual(['Statement 2 of 2 failed: no such table: t', 'cancelled: query cancelled by user',
			'query failed: Error: inside']);
		expect(historySummary({ ...entries[1], durationMs: 9 }, english)).toBe('⊘ cancelled · 9 ms');
	});
});

describe('the list', () => {
	test('search by SQL or connection name in any letter case', () => {
		const entries = [
			entry({ id: '1', sql: 'SELECT * FROM Prod_orders', connectionName: 'test' }),
			entry({ id: '2', sql: 'SELECT 1', connectionName: 'prod-db' }),
			entry({ id: '3', sql: 'SELECT 2', connectionName: 'staging' }),
		];
		expect(filterHistory(entries, '  PROD ').map(e => e.id)).toEqual(['1', '2']);
		expect(filterHistory(entries, '   ').map(e => e.id)).toEqual(['1', '2', '3']);
		expect(filterHistory(entries, 'nothing')).toEqual([]);
	});

	test.each<[string, string, string]>([
		['the first non-blank line, trimmed', '\n  \n   SELECT a  \nFROM t', 'SELECT a'],
		['only white space', ' \n\t\n ', '(empty)'],
		['120 characters whole', 'q'.repeat(120), 'q'.repeat(120)],
		['121 characters cut to 119 and …', 'q'.repeat(121), `${'q'.repeat(119)}…`],
		['characters, not code units', '😀'.repeat(120), '😀'.repeat(120)],
		['121 wide characters', '😀'.repeat(121), `${'😀'.repeat(119)}…`],
	])('first line: %s', (_label, sql, expected) => {
		expect(historyFirstLine(sql)).toBe(expected);
	});

	test.each<[string, Partial<HistoryEntry>, string]>([
		['rows', { rows: 1234, durationMs: 87 }, '✓ 1,234 rows · 87 ms'],
		['one row', { rows: 1, durationMs: 5 }, '✓ 1 row · 5 ms'],
		['affected', { rows: 0, rowsAffected: 3, durationMs: 12 }, '✓ 3 affected · 12 ms'],
		['neither', { rows: 0, rowsAffected: null, durationMs: 5 }, '✓ ok · 5 ms'],
		['failed', { error: 'boom', rows: 9, durationMs: 1500 }, '✗ failed · 1500 ms'],
		['cancelled', { error: 'cancelled: query cancelled by user', rows: 0, durationMs: 800 }, '⊘ cancelled · 800 ms'],
		['an error that only mentions cancelling', { error: 'ERROR: canceling statement due to user request', durationMs: 4 }, '✗ failed · 4 ms'],
	])('summary: %s', (_label, fields, expected) => {
		expect(historySummary(entry(fields), english)).toBe(expected);
	});

	test('a time that is not one is shown as stored', () => {
		expect(formatExecutedAt('yesterday')).toBe('yesterday');
		expect(formatExecutedAt(at.toISOString())).toBe(at.toLocaleString());
	});
});
