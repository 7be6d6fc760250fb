import { describe, expect, test } from 'vitest';
import { normalizeColor } from './colors';

describe('normalizeColor', () => {
	test.each<[unknown, string | null]>([
		[' ABC ', '#aabbcc'], ['#E5484D', '#e5484d'], ['e5484d', '#e5484d'], ['None', null], ['null', null], ['', null],
		[null, null], [undefined, null], ['#12345', null], ['red', null], ['#abcg', null],
	])('%j', (value, expected) => {
		expect(normalizeColor(value)).toBe(expected);
	});
});
