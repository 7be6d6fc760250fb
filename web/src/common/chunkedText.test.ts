import { describe, expect, test } from 'vitest';
import { textOf, utf8Of } from './chunkedText';
import { joinBytes, sameBytes } from './testBytes';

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
