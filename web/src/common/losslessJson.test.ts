import { describe, expect, test } from 'vitest';
import { JsonSyntaxError, parseJsonLossless, parseJsonLosslessSliced, parseJsonLosslessStream, type JsonValue } from './losslessJson';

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

	test('a long integer is found wherever it falls in the text', () => {
		for (let pad = 0; pad < 40; pad++) {
			for (const [lead, literal, expected] of [
				['', '9007199254740993', 9007199254740993n], [' \n', '-9007199254740993', -9007199254740993n],
				['', '123456789012345678901234567890', 123456789012345678901234567890n], ['', '100000000000000', 100000000000000],
			] as const) {
				const value = parseJsonLossless(`["${'x'.repeat(pad)}",${lead}${literal},"${'9'.repeat(pad)}"]`) as unknown[];
				expect(value[1]).toBe(expected);
			}
		}
		expect(parseJsonLossless('9007199254740993')).toBe(9007199254740993n);
		expect(parseJsonLossless('{"k": -9007199254740993}')).toEqual({ k: -9007199254740993n });
	});

	test.each([
		['a long integer', '12345678901234567890', 12345678901234567890n],
		['a large float', '1.5e300', 1.5e300],
		['an integer past 2^53 written as a float', '9007199254740993.0', 9007199254740992],
	])('%s only far into the text is read exactly', (_name, literal, expected) => {
		const rows = Array.from({ length: 20_000 }, (_, i) => `[${i},"p${i}",${i / 4}]`).join(',');
		const value = parseJsonLossless(`{"rows":[${rows},[${literal},"last"]],"n":-${literal}}`) as { rows: unknown[][]; n: unknown };
		expect(value.rows).toHaveLength(20_001);
		expect(value.rows[20_000]).toEqual([expected, 'last']);
		expect(value.n).toEqual(-expected);
		expect(value.rows[19_999]).toEqual([19_999, 'p19999', 19_999 / 4]);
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

// Replies both the sliced and the streamed parser read: cuts inside strings,
// big integers, shared texts, large floats.
const ROW_REPLIES: [string, string][] = [
	['plain rows', reply(30_000, i => `${i * 0.5}`)],
	['"],[" inside strings', reply(30_000, i => (i % 97 === 0 ? '"x],[y\\\\"' : '"],[\\"],["'))],
	['big integers in a few runs', reply(30_000, i => (i % 9_000 === 1 ? '-9223372036854775808' : '9007199254740991'))],
	['a big integer first seen late, plain rows after it', reply(30_000, i => (i === 20_000 ? '18446744073709551615' : `${i}`))],
	['a few texts repeated, and a column of more different texts than are shared', reply(30_000, i => `"${['ok', 'ü', '', 'ok '][i % 4]}"`)
		.replace(/"r(\d+)"/g, (_m, n: string) => `"${Number(n) % 9_000}"`)],
	['floats beyond the safe integers', reply(30_000, i => (i % 7 === 0 ? '1e300' : `${-i * 1e15}`))],
];

describe('parseJsonLosslessSliced', () => {
	test.each([
		...ROW_REPLIES,
		['nested cells holding "],["', reply(30_000, i => (i % 5 === 0 ? '[[1],[2,[3]],{"k":[[4],[5]]}]' : 'null'))],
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

/** `text` cut into pieces of the given lengths, taken in turn (the last one repeating). */
function cut(text: string, lengths: number[]): string[] {
	const pieces: string[] = [];
	for (let at = 0, i = 0; at < text.length; i++) {
		const length = lengths[Math.min(i, lengths.length - 1)];
		pieces.push(text.slice(at, at + length));
		at += length;
	}
	return pieces;
}

async function* arriving(pieces: string[]): AsyncGenerator<string> {
	for (const piece of pieces) {
		await Promise.resolve();
		yield piece;
	}
}

describe('parseJsonLosslessStream', () => {
	// Columns and messages are read item by item, so cuts fall inside their tokens.
	const small = '{"ok":true,"value":{"results":[{"columns":["a\\"\\\\","\\\\\\"b\\u0041",'
		+ '-0.5e-3,12345678901234567890,true,false,null,{"k\\"":[]}],"rows":[[1,"x\\"],[\\\\"],[-12.5e3,"\\u00e9\\n"],'
		+ '[9223372036854775807,[[1],[2]]],[true,{"k":"v","__proto__":1}],[null,""]],"messages":["m\\\\","\\""]},'
		+ '{"columns":[],"rows":[]}],"error":null}}';

	test('a text cut at every place reads as the whole text does', async () => {
		const whole = parseJsonLossless(small);
		for (let at = 1; at < small.length; at++) {
			expect(await parseJsonLosslessStream([small.slice(0, at), small.slice(at)])).toEqual(whole);
		}
		expect(await parseJsonLosslessStream(cut(small, [1]))).toEqual(whole);
	});

	test.each([
		...ROW_REPLIES,
		['escapes and backslash runs at the cuts', reply(30_000, i => `"${'\\\\'.repeat(i % 4)}\\"${i}\\u0041"`)],
		['a string far longer than a piece', reply(3, i => `"${'z\\"'.repeat(i === 1 ? 200_000 : 3)}"`)],
		['a row longer than the text searched for the end of a run', reply(3, i => `"${'y'.repeat(i === 1 ? 1_200_000 : 3)}"`)],
	])('%s, in odd pieces, read as the careful parser reads them', async (_name, text) => {
		const whole = parseJsonLossless(text);
		expect(await parseJsonLosslessStream(arriving(cut(text, [7, 65_537, 3, 200_003])), { sliceMs: 1 })).toEqual(whole);
		expect(await parseJsonLosslessStream(cut(text, [1 << 20]), { sliceMs: 1 })).toEqual(whole);
	});

	test('negative zero, the texts of values that are not finite and the binary columns arrive as sent', async () => {
		const text = reply(30_000, i => ['-0.0', '"NaN"', '"-Infinity"', '"0x00FF"'][i % 4])
			.replace('"messages":[]}', '"messages":[],"binary_columns":[2]}');
		const readings = [
			parseJsonLossless(text),
			await parseJsonLosslessSliced(text, 1),
			await parseJsonLosslessStream(cut(text, [7, 65_537]), { sliceMs: 1 }),
		];
		for (const value of readings) {
			const set = (value as { value: { results: { rows: JsonValue[][]; binary_columns: number[] }[] } }).value.results[1];
			expect(set.binary_columns).toEqual([2]);
			expect(Object.is(set.rows[0][2], -0)).toBe(true);
			expect(set.rows.slice(1, 4).map(r => r[2])).toEqual(['NaN', '-Infinity', '0x00FF']);
		}
	});

	test('the value read so far is seen while it arrives: result sets begin with their columns, rows grow', async () => {
		const text = reply(60_000, i => `"${i}"`);
		const seen: { sets: number; columns: unknown; rows: number }[] = [];
		const value = await parseJsonLosslessStream(arriving(cut(text, [64 * 1024])), {
			sliceMs: 0,
			onProgress: partial => {
				const results = (partial as { value?: { results?: { columns?: unknown; rows?: unknown[] }[] } } | undefined)?.value?.results;
				const last = results?.[results.length - 1];
				if (last?.rows) {
					seen.push({ sets: results!.length, columns: last.columns, rows: last.rows.length });
				}
			},
		}) as { value: { results: { rows: unknown[] }[] } };
		const second = seen.filter(s => s.sets === 2);
		expect(second.length).toBeGreaterThan(3);
		expect(second.every(s => Array.isArray(s.columns) && (s.columns as unknown[]).length === 3)).toBe(true);
		expect(second.some(s => s.rows > 0 && s.rows < 60_000)).toBe(true);
		expect(second.map(s => s.rows)).toEqual([...second.map(s => s.rows)].sort((a, b) => a - b));
		expect(value.value.results[1].rows).toHaveLength(60_000);
	});

	test('a result set begun at the end of a piece: its first rows are seen before the next piece is asked for', async () => {
		const head = '{"ok":true,"value":{"results":[{"columns":["a","b"],"rows":[[1,"x"],[2,"y"],[3,';
		const seen: number[] = [];
		let rows = 0;
		async function* pieces(): AsyncGenerator<string> {
			yield head;
			seen.push(rows);
			yield '"z"]],"error":null},{"columns":[],"rows":[]}]}}';
		}
		await parseJsonLosslessStream(pieces(), {
			onProgress: partial => {
				rows = (partial as { value?: { results?: { rows?: unknown[] }[] } } | undefined)?.value?.results?.[0]?.rows?.length ?? 0;
			},
		});
		expect(seen).toEqual([2]);
	});

	test('pieces that each take less than a slice: what they held is seen before the next one is asked for', async () => {
		const text = reply(2_000, i => `${i}`);
		const pieces = cut(text, [1024]);
		const seenBefore: number[] = [];
		let rowsRead = 0;
		async function* slow(): AsyncGenerator<string> {
			for (const piece of pieces) {
				seenBefore.push(rowsRead);
				yield piece;
			}
		}
		await parseJsonLosslessStream(slow(), {
			sliceMs: 60_000,
			onProgress: partial => {
				const results = (partial as { value?: { results?: { rows?: unknown[] }[] } } | undefined)?.value?.results;
				rowsRead = results?.[1]?.rows?.length ?? 0;
			},
		});
		// Each piece holds rows: the count read grows before every later piece is asked for.
		const later = seenBefore.slice(pieces.findIndex(p => p.includes('[0,"r0"')) + 2);
		expect(later.length).toBeGreaterThan(10);
		expect(later.every((rows, i) => rows > (later[i - 1] ?? 0))).toBe(true);
	});

	test.each([
		['an unterminated string at the end', '{"a":["x'],
		['a number cut by the end', '{"a":[1,2'],
		['a word cut by the end', '[tru'],
		['text after the value', '[1] [2]'],
		['nothing at all', ''],
		['a bad escape across a cut', '["a\\q"]'],
		['a control character in a string', '["a\nb"]'],
		['rows left open', reply(30_000, () => '1').replace(/\]\],"messages"/, '],"messages"')],
	])('refuses %s, however it is cut', async (_name, text) => {
		for (const lengths of [[text.length || 1], [1], [3, 5]]) {
			await expect(parseJsonLosslessStream(arriving(cut(text, lengths)))).rejects.toThrow(SyntaxError);
		}
	});

	test('a failure names the offset in the whole text, not in a piece', async () => {
		const text = `[${'1,'.repeat(5_000)}x]`;
		await expect(parseJsonLosslessStream(cut(text, [999]))).rejects.toMatchObject({ offset: 10_001 });
		// Big pieces, each begun by the end of a number of the piece before.
		const long = `[${'1,'.repeat(100_000)}x]`;
		await expect(parseJsonLosslessStream(cut(long, [40_001]))).rejects.toMatchObject({ offset: 200_001 });
	});

	// What is left of a piece is joined to the start of the next, big one: the
	// place where that join ends, and how much was left, at every place in a row.
	test.each([
		['rows of texts with escapes', reply(2_000, i => `"a\\"${'\\\\'.repeat(i % 3)}b${i}"`)],
		['rows of nested cells now and then', reply(2_000, i => (i % 40 === 0 ? `[[${i}],{"k":"],[${i}"}]` : `${i}`))],
		['rows of numbers and words', reply(2_000, i => (i % 2 === 0 ? `-${i}.5e-3` : 'false'))],
		['a 30,000-character text begun just before the big piece', reply(2_000, i => (i === 100 ? `"${'w'.repeat(30_000)}"` : `${i}`))],
	])('%s, left over at every place before a big piece, read as the careful parser reads them', async (_name, text) => {
		const whole = parseJsonLossless(text);
		const from = text.indexOf('[100,"r100"');
		for (let at = from; at < from + 60; at++) {
			for (const big of [20_011, 70_001]) {
				expect(await parseJsonLosslessStream([text.slice(0, at), text.slice(at, at + big), text.slice(at + big)])).toEqual(whole);
			}
		}
	});
});

describe('rows read in runs', () => {
	// Rows enough for a few runs, one odd row among them, put at each place in
	// turn: wherever it falls in a run, and whichever run, the rows read as the
	// careful parser reads them.
	const plain = (i: number) => `[${i},"p${i}",${i / 4},null]`;
	test.each([
		['a big integer', (i: number) => `[${i},"p${i}",18446744073709551615,null]`],
		['"],[" inside a string', (i: number) => `[${i},"],[",${i / 4},"],"]`],
		['a nested cell', (i: number) => `[${i},[[1],[2]],${i / 4},null]`],
		['-0 and a large float', (i: number) => `[${i},-0,1e300,-0.0]`],
	])('%s at any place among the rows', async (_name, odd) => {
		const count = 700;
		for (let at = 0; at < count; at++) {
			const rows = Array.from({ length: count }, (_, i) => (i === at ? odd(i) : plain(i))).join(',');
			const text = `{"rows":[${rows}],"n":[[1],[2]]}`;
			const expected = text.includes('18446744073709551615') ? parseJsonLossless(text) : JSON.parse(text) as unknown;
			expect(await parseJsonLosslessStream(cut(text, [4_099, 7, 3_001]), { sliceMs: 1e9 })).toEqual(expected);
		}
	});

	// Long pieces, and rows long enough that a piece holds a few hundred: the
	// odd row falls at every place among them, in the row a piece ends in
	// and in the first one after it.
	test.each([
		['a big integer', (i: number) => `[${i},18446744073709551615,"${i}"]`],
		['big integers after a text holding "],["', (i: number) => `[-9007199254740993,"],[\\\"],[",${i + 1}2345678901234567890]`],
		['"],[" inside a string', (i: number) => `[${i},"],[","],"]`],
		['"],[" inside a string, a big integer in the next row', (i: number) => `[${i},"],["],[${i},18446744073709551615,"x"]`],
		['a nested cell', (i: number) => `[${i},[[1],[2]],"x"]`],
		['a nested cell holding a big integer', (i: number) => `[${i},{"k":[18446744073709551615]},"x"]`],
		['an object for a row', (i: number) => `{"i":${i},"k":-18446744073709551615}`],
		['-0 and a large float', (i: number) => `[${i},-0,1e300]`],
	])('%s at any place among rows in long pieces', async (_name, odd) => {
		const row = (i: number) => `[${i},${i / 4},"${'q'.repeat(40)}"]`;
		const count = 700;
		for (let at = 0; at < count; at++) {
			const rows = Array.from({ length: count }, (_, i) => (i === at ? odd(i) : row(i))).join(',');
			const text = `{"rows":[${rows}],"n":[[1],[2]]}`;
			const expected = parseJsonLossless(text);
			for (const lengths of [[33_333], [12_000, 20_000]]) {
				expect(await parseJsonLosslessStream(cut(text, lengths), { sliceMs: 1e9 })).toEqual(expected);
			}
		}
	});
});

describe('objects read in runs', () => {
	// An array of objects (a folder's entries) is cut between its objects: an
	// odd item at each place among plain ones, in short and in long pieces,
	// reads as the careful parser reads it.
	const entry = (i: number) => `{"name":"n${i}.sql","path":"/w/n${i}.sql","isDir":${i % 7 === 0}}`;
	test.each([
		['"},{" inside a name', () => `{"name":"a},{\\"b\\":1}","path":"/w/},{","isDir":false}`],
		['escapes, a backslash run before a quote and control characters', (i: number) => `{"name":"\\\\\\"${i}\\u0001\\n","path":"/\\"","isDir":true}`],
		['a nested object and array', () => `{"name":{"a":[{"b":1},{"c":2}]},"path":[1,{"d":[]}],"isDir":null}`],
		['a big integer', (i: number) => `{"name":"x","size":18446744073709551615,"n":${i}}`],
		['"__proto__" as a member', (i: number) => `{"__proto__":{"x":${i}},"name":"p"}`],
		['an array among the objects', (i: number) => `[${i},"},{",{"k":1}]`],
		['an empty object and white space', () => ` { } `],
		['text beyond the basic plane', (i: number) => `{"name":"\u{1F600}😀${i}","path":"/w/é","isDir":false}`],
	])('%s at any place among the objects', async (_name, odd) => {
		const count = 300;
		for (let at = 0; at < count; at++) {
			const items = Array.from({ length: count }, (_, i) => (i === at ? odd(i) : entry(i))).join(',');
			const text = `{"ok":true,"value":[${items}]}`;
			const expected = parseJsonLossless(text);
			for (const lengths of [[4_099, 7, 3_001], [12_000]]) {
				const value = await parseJsonLosslessStream(cut(text, lengths), { sliceMs: 1e9 });
				expect(value).toEqual(expected);
				const odd = (value as { value: unknown[] }).value[at];
				if (typeof odd === 'object' && odd !== null && Object.hasOwn(odd, '__proto__')) {
					expect(Object.getPrototypeOf(odd)).toBe(Object.prototype);
				}
			}
		}
	});

	test('a listing in 2 MiB pieces, with odd names among the entries, reads as the engine reads it', async () => {
		const names = ['plain', 'q"},{"x', 'b\\', 'ctl\u0007\t', '😀', '\ufffd', 'é'];
		const listing = Array.from({ length: 60_000 }, (_, i) => {
			const name = `${names[i % names.length]}-${i}`;
			return { name, path: `/home/u/big/${name}`, isDir: i % 1000 === 0 };
		});
		const text = JSON.stringify({ ok: true, value: listing });
		const value = await parseJsonLosslessStream(arriving(cut(text, [2 << 20])), { sliceMs: 1 }) as { value: unknown[] };
		expect(value).toEqual({ ok: true, value: listing });
	});
});

describe('rows read many at a time', () => {
	// A piece far longer than the stretch of rows the engine's parser reads
	// at one call: an odd row at the places around where one such stretch
	// ends and the next begins (rows of one length, so those places are
	// known) reads as the careful parser reads it, in arrays of rows and of objects.
	const filler = 'q'.repeat(40);
	const arrayRow = (i: number) => `[${100_000 + i},"${filler}",true]`;
	const objectRow = (i: number) => `{"name":"${String(i).padStart(6, '0')}","path":"/w/${filler}","isDir":false}`;
	test.each([
		['a big integer', arrayRow, (i: number) => `[${i},18446744073709551615,"x"]`],
		['16 digits inside a text only', arrayRow, (i: number) => `[${i},"1234567890123456",false]`],
		['"],[" inside a string', arrayRow, (i: number) => `[${i},"],[","],"]`],
		['a nested cell holding a big integer', arrayRow, (i: number) => `[${i},[[1],[-9007199254740993]],"x"]`],
		['a large float', arrayRow, (i: number) => `[${i},1e300,-0]`],
		['an object for a row', arrayRow, (i: number) => `{"i":${i},"k":-18446744073709551615}`],
		['a big integer in an object', objectRow, (i: number) => `{"name":"x","size":18446744073709551615,"n":${i}}`],
		['"},{" inside a name', objectRow, () => `{"name":"a},{\\"b\\":1}","path":"/w/},{","isDir":false}`],
		['an object longer than one read alone', objectRow, (i: number) => `{"name":"${'z'.repeat(20_000)}","rows":[[${i}],[9007199254740993]]}`],
		['a large float in an object', objectRow, (i: number) => `{"name":"f","size":1e300,"n":${i}}`],
	])('%s', async (_name, plain, odd) => {
		const count = 9_000;
		const perStretch = Math.floor((128 * 1024 + 1) / (plain(0).length + 1));
		const places = [0, 1, count - 2, count - 1];
		for (let end = perStretch; end < 3 * perStretch; end += perStretch) {
			places.push(end - 2, end - 1, end, end + 1);
		}
		for (const at of places) {
			const items = Array.from({ length: count }, (_, i) => (i === at ? odd(i) : plain(i))).join(',');
			const text = `{"ok":true,"value":[${items}]}`;
			const expected = parseJsonLossless(text);
			for (const lengths of [[text.length], [300_001]]) {
				expect(await parseJsonLosslessStream(cut(text, lengths), { sliceMs: 1e9 })).toEqual(expected);
			}
		}
	});
});

describe('rows across pieces', () => {
	// A row of each kind among plain ones, the text cut at every place: the
	// row begun before a piece is ended with that piece's text, whatever it
	// holds and wherever the cut falls (a piece may also begin between two rows).
	const plain = (i: number) => `[${i},"p${i}",${i / 4},null]`;
	test.each([
		['a plain row', plain],
		['big integers', (i: number) => `[-${i}9223372036854775808,"x",18446744073709551615,${i}.5e300,12345678901234567]`],
		['a big integer after texts with escapes', () => `[ "\\"],[\\\\" , "\\u00e9\\\\",\t9007199254740993 ,true,false,null]`],
		['"],[" inside a string', (i: number) => `[${i},"],[",${i / 4},"],"]`],
		['a nested cell holding a big integer', (i: number) => `[${i},[[1],[18446744073709551615]],{"__proto__":[2]}]`],
		['-0 and a large float', (i: number) => `[${i},-0,1e300,-0.0]`],
		['a row that is not an array', (i: number) => `{"i":${i},"b":18446744073709551616}`],
	])('%s', async (_name, odd) => {
		const rows = Array.from({ length: 12 }, (_, i) => (i === 6 ? odd(i) : plain(i))).join(',');
		const text = `{"rows":[${rows}],"n":[[1],[2]]}`;
		const expected = parseJsonLossless(text);
		for (let at = 1; at < text.length; at++) {
			expect(await parseJsonLosslessStream([text.slice(0, at), text.slice(at)])).toEqual(expected);
		}
		for (let length = 1; length < 48; length++) {
			expect(await parseJsonLosslessStream(cut(text, [length]))).toEqual(expected);
		}
	});

	test('a big integer keeps its exact value in every column and sign', async () => {
		const text = '{"rows":[[1,"a"],[9007199254740993,-9007199254740993,9007199254740991,-9007199254740991,9007199254740992.5,"9007199254740993"],[2,"b"]]}';
		const value = await parseJsonLosslessStream(cut(text, [30])) as { rows: unknown[][] };
		expect(value.rows[1]).toEqual([9007199254740993n, -9007199254740993n, 9007199254740991, -9007199254740991, 9007199254740992.5, '9007199254740993']);
	});
});
