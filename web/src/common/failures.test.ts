import { describe, expect, test } from 'vitest';
import { failureText } from './failures';

describe('the text of a failure', () => {
	test('string forms: text unchanged, error objects with their type name', () => {
		expect([failureText('nothing to run'), failureText(new Error('near "x": syntax error'))])
			.toEqual(['nothing to run', 'Error: near "x": syntax error']);
	});
});
