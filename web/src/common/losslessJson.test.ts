import { describe, expect, test } from 'vitest';
import { JsonSyntaxError, parseJsonLossless } from './losslessJson';

describe('parseJsonLossless', () => {
	test.each([
		['integers inside the safe range stay numbers', '[9007199254740991,-9007199254740991,0,-0,15]', [9007199254740991, -9007199254740991, 0, -0, 15]],
		['2^53 and beyond become BigInt', '[9007199254740992,-9007199254740992,9223372036854775807,-9223372036854775808]',
			[9007199254740992n, -9007199254740992n, 9223372036854775807n, -9223372036854775808n]],
		['a long integer with leading sign inside a row', '{"rows":[[1,18446744073709551615,"x"]]}', { rows: [[1, 18446744073709551615n, 'x']] }],
		['16-digit integer that is still safe stays a number', '[1000000000000000]', [1000000000000000]],
		['fractions and exponents stay floats however long', '[12345678901234567.5,1e400,123456789012345678e-2]', [12345678901234567.5, Infinity, 1234567890123456.78]],
		['digits inside strings are text', '["12345678901234567890", "a\\"b\\\\c\\u00e9\\n"]', ['12345678901234567890', 'a"b\\c\u00e9\n']],
		['nested values and white space', ' { "a" : [ true , false , null , { } , [ ] ] , "b" : -1.5E+2 , "c" : 12345678901234567 } ',
			{ a: [true, false, null, {}, []], b: -150, c: 12345678901234567n }],
		['"__proto__" is an own member', '{"__proto__":1,"n":12345678901234567890}', JSON.parse('{"__proto__":1,"n":0}')],
	])('%s', (_name, text, expected) => {
		const value = parseJsonLossless(text);
		if (text.includes('__proto__')) {
			expect(Object.keys(value as object)).toEqual(['__proto__', 'n']);
			expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
			return;
		}
		expect(value).toEqual(expected);
	});

	test('the fast and the careful path agree on ordinary text', () => {
		const rows = Array.from({ length: 50 }, (_, i) => [i, i * 1.5, `s${i}\t"q"`, i % 2 === 0, null, { k: [i] }]);
		const plain = JSON.stringify({ ok: true, value: rows });
		// A long digit run anywhere (here in a string) sends the text down the careful path.
		const forced = JSON.stringify({ ok: true, value: rows, pad: '1234567890123456' });
		expect(parseJsonLossless(plain)).toEqual(JSON.parse(plain));
		expect(parseJsonLossless(forced)).toEqual(JSON.parse(forced));
	});

	test.each([
		'', '[1,]', '{"a":1,}', '[01]', '[1.]', '[-]', '"abc', '"a\u0001b"', '["\\x"]', '["\\u12g4"]', 'tru', '{"a" 1}',
		'[1 2]', '12345678901234567890 x', '{1:2}',
	])('refuses %j on both paths', text => {
		expect(() => parseJsonLossless(text)).toThrow(SyntaxError);
		const forced = `[${text}, "1234567890123456"]`;
		expect(() => parseJsonLossless(forced)).toThrow(JsonSyntaxError);
	});

	test('deep nesting is refused, not a stack overflow', () => {
		const text = `${'['.repeat(10_000)}12345678901234567${']'.repeat(10_000)}`;
		expect(() => parseJsonLossless(text)).toThrow(/nesting too deep/);
	});
});
