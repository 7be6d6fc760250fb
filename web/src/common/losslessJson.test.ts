import { describe, expect, test } from 'vitest';
import { JsonSyntaxError, parseJsonLossless, parseJsonLosslessSliced } from './losslessJson';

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
		// A long integer literal anywhere sends the text down the careful path.
		const forced = JSON.stringify({ ok: true, value: rows }).replace('{"ok"', '{"pad":1234567890123456,"ok"');
		expect(parseJsonLossless(plain)).toEqual(JSON.parse(plain));
		expect(parseJsonLossless(forced)).toEqual(JSON.parse(forced));
		// Digit runs in strings and fractions leave it on the engine's path, and exact.
		const floats = JSON.stringify([0.12345678901234568, '12345678901234567890', 1.2345678901234567e-7]);
		expect(parseJsonLossless(floats)).toEqual(JSON.parse(floats));
	});

	test.each([
		'', '[1,]', '{"a":1,}', '[01]', '[1.]', '[-]', '"abc', '"a\u0001b"', '["\\x"]', '["\\u12g4"]', 'tru', '{"a" 1}',
		'[1 2]', '12345678901234567890 x', '{1:2}',
	])('refuses %j on both paths', text => {
		expect(() => parseJsonLossless(text)).toThrow(SyntaxError);
		const forced = `[${text}, 12345678901234567]`;
		expect(() => parseJsonLossless(forced)).toThrow(JsonSyntaxError);
	});

	test('deep nesting is refused, not a stack overflow', () => {
		const text = `${'['.repeat(10_000)}12345678901234567${']'.repeat(10_000)}`;
		expect(() => parseJsonLossless(text)).toThrow(/nesting too deep/);
	});
});

// Replies big enough to be read in runs of rows, with the cells that make a
// cut between rows go wrong: "],[" inside strings and nested cells, big
// integers in some runs only, white space between rows.
function reply(rowCount: number, cell: (i: number) => string, separator = ','): string {
	const rows = Array.from({ length: rowCount }, (_, i) => `[${i},"r${i}",${cell(i)}]`).join(separator);
	return `{"ok":true,"value":{"results":[{"columns":["a"],"rows":[[1]]},{"columns":["n","s","c"],"rows":[${rows}],"messages":[]}],"error":null}}`;
}

describe('parseJsonLosslessSliced', () => {
	test.each([
		['plain rows', reply(30_000, i => `${i * 0.5}`)],
		['"],[" inside strings', reply(30_000, i => (i % 97 === 0 ? '"x],[y\\\\"' : '"],[\\"],["'))],
		['nested cells holding "],["', reply(30_000, i => (i % 5 === 0 ? '[[1],[2,[3]],{"k":[[4],[5]]}]' : 'null'))],
		['big integers in a few runs', reply(30_000, i => (i % 9_000 === 1 ? '-9223372036854775808' : '9007199254740991'))],
		['rows separated by white space', reply(20_000, i => `"v${i}"`, ',\n ')],
		['a row far longer than a run', reply(3, i => `"${'z'.repeat(i === 1 ? 300_000 : 3)}"`)],
		['a huge array of objects', JSON.stringify(Array.from({ length: 40_000 }, (_, i) => ({ i, t: `],[${i}` })))],
	])('%s read as the careful parser reads them', async (_name, text) => {
		expect(await parseJsonLosslessSliced(text, 1)).toEqual(parseJsonLossless(text));
	});

	test('an exact big integer survives in a row read by the engine\'s runs', async () => {
		const text = reply(30_000, i => (i === 25_000 ? '18446744073709551615' : '1'));
		const value = await parseJsonLosslessSliced(text) as { value: { results: { rows: unknown[][] }[] } };
		expect(value.value.results[1].rows[25_000]).toEqual([25_000, 'r25000', 18446744073709551615n]);
		expect(value.value.results[1].rows[24_999][2]).toBe(1);
	});

	test('the page gets turns while a big reply is read', async () => {
		let turns = 0;
		const channel = new MessageChannel();
		channel.port1.onmessage = () => {
			turns++;
			if (!done) {
				channel.port2.postMessage(null);
			}
		};
		let done = false;
		channel.port2.postMessage(null);
		await parseJsonLosslessSliced(reply(60_000, i => `"${i}"`), 0);
		done = true;
		channel.port1.close();
		expect(turns).toBeGreaterThan(1);
	});

	test.each([
		['an unterminated last row', reply(30_000, () => '1').replace(/\]\],"messages"/, '],"messages"')],
		['a bad cell deep inside the rows', reply(30_000, i => (i === 20_000 ? 'tru' : 'true'))],
		['a bad escape inside the rows', reply(30_000, i => (i === 20_000 ? '"\\x"' : '"y"'))],
		['text after the value', `${reply(30_000, () => '1')} x`],
		['a trailing comma in the rows', reply(30_000, () => '1').replace(/\]\],"messages"/, '],],"messages"')],
	])('refuses %s', async (_name, text) => {
		await expect(parseJsonLosslessSliced(text, 1)).rejects.toThrow(SyntaxError);
	});
});
