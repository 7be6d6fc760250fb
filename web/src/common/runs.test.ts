import { describe, expect, test } from 'vitest';
import { canCancelKind, formatElapsed, inEditorLines, isCancelledError, isCurrentRun, nextRunGeneration } from './runs';

describe('run bookkeeping', () => {
	test('only the newest run is current', () => {
		const first = nextRunGeneration();
		expect(isCurrentRun(first)).toBe(true);
		const second = nextRunGeneration();
		expect(second).toBe(first + 1);
		expect([isCurrentRun(first), isCurrentRun(second)]).toEqual([false, true]);
	});

	test.each<[number, string]>([
		[0, '0.0s'], [49, '0.0s'], [12_340, '12.3s'], [59_999, '60.0s'], [60_000, '1m 00s'], [65_400, '1m 05s'], [760_000, '12m 40s'],
	])('formatElapsed(%d) = %s', (ms, text) => {
		expect(formatElapsed(ms)).toBe(text);
	});

	test.each<[unknown, boolean]>([
		['cancelled: query cancelled by user', true],
		[new Error('cancelled: query cancelled by user'), true],
		[{ text: 'cancelled: query cancelled by user', results: [] }, true],
		['query failed: cancelled: no', false],
		[{ message: 'cancelled: x' }, false],
		[null, false],
	])('isCancelledError(%j)', (error, expected) => {
		expect(isCancelledError(error)).toBe(expected);
	});

	test('only SQLite cannot cancel', () => {
		expect((['sqlserver', 'postgres', 'mysql', 'sqlite'] as const).map(canCancelKind)).toEqual([true, true, true, true]);
	});
});

describe('the line of a failure in the editor', () => {
	const near = "Statement 2 of 3 failed (statement 1 ran before it): query failed: error near 'SELEC 1' at line ";
	test.each([
		[near + '2', 1, near + '2'],
		[near + '2', 10, near + '11'],
		[near + '12', 5, near + '16'],
		// Only a line at the very end is the server's.
		["query failed: Unknown column 'at line 3' in 'field list'", 7, "query failed: Unknown column 'at line 3' in 'field list'"],
		['query failed: Out of range value for column at row 1', 4, 'query failed: Out of range value for column at row 1'],
	])('%j run from line %i', (text, firstLine, shown) => {
		expect(inEditorLines(text, firstLine)).toBe(shown);
	});
});
