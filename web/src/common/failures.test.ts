import { describe, expect, test } from 'vitest';
import { failureText, isQueryFailure } from './failures';

describe('the text of a failure', () => {
	const sets = [{ columns: ['a'], rows: [[1]], duration_ms: 0, rows_affected: null, messages: [] }];
	test.each<[string, unknown, string]>([
		['a rejection of the bridge', 'query failed: relation "t" does not exist', 'query failed: relation "t" does not exist'],
		['a query failure', { text: 'no such table: t', results: sets }, 'no such table: t'],
		['an exception', new Error('The compressor wrote no gzip data.'), 'The compressor wrote no gzip data.'],
		['an exception of another type', new TypeError('Failed to fetch'), 'Failed to fetch'],
		['anything else', 42, '42'],
	])('%s: as it came, unframed', (_, failure, text) => {
		expect(failureText(failure)).toBe(text);
	});

	test.each<[unknown, boolean]>([
		[{ text: 'no such table: t', results: [] }, true],
		[{ text: 'no such table: t' }, false],
		[{ results: [] }, false],
		[Object.assign(new Error('x'), { results: [] }), false],
		['no such table: t', false],
		[null, false],
	])('isQueryFailure(%j)', (failure, expected) => {
		expect(isQueryFailure(failure)).toBe(expected);
	});
});
