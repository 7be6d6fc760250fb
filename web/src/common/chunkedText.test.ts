import { describe, expect, test } from 'vitest';
import { specialUnits, textOf, utf8Blob, utf8Of, type TextOut } from './chunkedText';
import { joinBytes, sameBytes } from '../testing/bytes';

const bytesOf = (pieces: string[]) => joinBytes(utf8Of(out => pieces.forEach(piece => out.add(piece))));

describe('text written piece by piece', () => {
	test.each<[string, string[]]>([
		['ASCII, two- and three-byte characters', ['a', 'é', 'Zürich ✓', '']],
		['a surrogate pair in one piece', ['x\ud83d\ude00y']],
		['a pair split between two pieces', ['x\ud83d', '\ude00y']],
		['a pair split around an empty piece', ['\ud83d', '', '\ude00']],
		['a lone high surrogate before other text', ['\ud83d', 'a']],
		['a lone high surrogate at the very end', ['a\ud83d']],
		['a lone low surrogate', ['\ude00', 'b\ude00']],
		['two high surrogates, then a low one', ['\ud83d\ud83d', '\ude00']],
		['the largest units', ['\u07ff\u0800\uffff\u0000']],
	])('UTF-8 bytes are those of the whole text: %s', (_name, pieces) => {
		expect(Array.from(bytesOf(pieces))).toEqual(Array.from(new TextEncoder().encode(pieces.join(''))));
		expect(textOf(out => pieces.forEach(piece => out.add(piece)))).toBe(pieces.join(''));
	});

	test('a text of many chunks, and a piece longer than a chunk', () => {
		const pieces = Array.from({ length: 200_000 }, (_, i) => i % 7 === 0 ? '\ud83d\ude00' : `Zürich ✓ ${i},`);
		pieces.push('é'.repeat(1_500_000));
		const chunks = utf8Of(out => pieces.forEach(piece => out.add(piece)));
		expect(chunks.length).toBeGreaterThan(2);
		// (not a deep comparison: of megabytes, that takes a minute)
		expect(sameBytes(joinBytes(chunks), new TextEncoder().encode(pieces.join('')))).toBe(true);
	});
});

describe('numbers and plain texts written straight as bytes', () => {
	const csv = specialUnits('",\n\r');
	const json = specialUnits('"\\\u0000\u001f', true);
	type Step = string | number | [string, 'csv' | 'json'];
	/** Runs the steps on one output; a plain text's answer is written as "+" (added) or "-" (refused). */
	const run = (out: TextOut, steps: Step[]) => steps.forEach(step => {
		if (typeof step === 'number') {
			out.addNumber(step);
		} else if (typeof step === 'string') {
			out.add(step);
		} else {
			out.add(out.addPlain(step[0], step[1] === 'csv' ? csv : json) ? '+' : '-');
		}
	});

	test.each<[string, Step[], string]>([
		['integers of 32 bits and their bounds', [0, ' ', -0, ' ', 7, ' ', -7, ' ', 2147483647, ' ', -2147483648, ' ', 1000000000, ' ', 999999999], '0 0 7 -7 2147483647 -2147483648 1000000000 999999999'],
		['other numbers as their text', [2147483648, ' ', -2147483649, ' ', 1.5, ' ', -0.25, ' ', 1e21, ' ', 2 ** 53 + 2, ' ', Number.NaN, ' ', -Infinity], '2147483648 -2147483649 1.5 -0.25 1e+21 9007199254740994 NaN -Infinity'],
		['a number right after a lone high surrogate', ['a\ud83d', 12], 'a\ud83d12'],
		['plain texts are added, special ones refused', [['a b', 'csv'], ['a,b', 'csv'], ['x"', 'json'], ['', 'csv'], ['é✓', 'csv']], 'a b+--+é✓+'],
		['JSON refuses lone surrogates, keeps pairs; other formats keep them', [['x😀', 'json'], ['x\ud800', 'json'], ['\udc00', 'json'], ['x\ud800', 'csv'], ['\udc00y', 'csv']], 'x😀+--x\ud800+\udc00y+'],
		['a pair split between a piece and a plain text', ['a\ud83d', ['\ude00b', 'csv']], 'a😀b+'],
		['a refused plain text leaves a held high surrogate held', ['a\ud83d', ['\ude00,', 'csv'], '\ude00'], 'a\ud83d-\ude00'],
		['a refused text after a held high surrogate, with a special first unit', ['\ud83d', [',', 'csv'], 'z'], '\ud83d-z'],
	])('%s', (_name, steps, expected) => {
		const text = textOf(out => run(out, steps));
		expect(text).toBe(expected);
		expect(Array.from(joinBytes(utf8Of(out => run(out, steps))))).toEqual(Array.from(new TextEncoder().encode(expected)));
	});

	test('a download of many buffers, numbers and texts at their edges, holds the bytes of the text', async () => {
		const steps: Step[] = [];
		for (let i = 0; i < 150_000; i++) {
			steps.push(i % 5 === 0 ? 'Zürich ✓ \ud83d' : '\ude00,', i * 37 - 2_000_000, [`n${i}\ud83d`, 'csv'], i % 11 === 0 ? ['a,b', 'csv'] : ['\ude00', 'json']);
		}
		steps.push('é'.repeat(1_500_000));
		const expected = new TextEncoder().encode(textOf(out => run(out, steps)));
		const blob = utf8Blob(out => run(out, steps), 'text/plain;charset=utf-8');
		expect(blob.type).toBe('text/plain;charset=utf-8');
		expect(sameBytes(new Uint8Array(await blob.arrayBuffer()), expected)).toBe(true);
	});
});
