import { describe, expect, test } from 'vitest';
import { failureText, isNotFound, isQueryFailure, isRefusedByDatabase } from './failures';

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

	test.each<[string, unknown, boolean, boolean]>([
		['a missing file', 'Could not read file: No such file or directory (os error 2)', true, false],
		['a path through a file', 'Could not read folder: Not a directory (os error 20)', true, false],
		['a file that cannot be read', 'Could not read file: Permission denied (os error 13)', false, false],
		['a MySQL refusal', "query failed: error returned from database: 1347 (HY000): 'defs.t' is not VIEW", false, true],
		['an SQL error in the reply', { text: "Incorrect syntax near 'x'.", results: [] }, false, true],
		['a lost connection', 'query failed: error communicating with database: Connection reset by peer (os error 104)', false, false],
		['a stopped run', 'cancelled: query cancelled by user', false, false],
	])('%s: not found %s, refused by the database %s', (_, failure, notFound, refused) => {
		expect([isNotFound(failure), isRefusedByDatabase(failure)]).toEqual([notFound, refused]);
	});
});
