import { describe, expect, test } from 'vitest';
import { decodedStream } from './decodedStream';

/** A stream giving `bytes` in chunks of the lengths given, in turn. */
function streamOf(bytes: Uint8Array, lengths: number[]): ReadableStream<Uint8Array> {
	let at = 0;
	let turn = 0;
	return new ReadableStream({
		pull(controller) {
			if (at >= bytes.length) {
				controller.close();
				return;
			}
			const length = lengths[turn++ % lengths.length];
			controller.enqueue(bytes.slice(at, at + length));
			at += length;
		},
	});
}

async function textOf(stream: ReadableStream<Uint8Array>): Promise<{ text: string; pieces: number }> {
	const pieces: string[] = [];
	for await (const piece of decodedStream(stream)) {
		pieces.push(piece);
	}
	return { text: pieces.join(''), pieces: pieces.length };
}

describe('decodedStream', () => {
	// Multi-byte sequences of every length, so chunk ends fall inside them;
	// long enough that chunks are gathered into several pieces.
	const sample = 'plain é € 😀 \u{10FFFF} \ufffd'.repeat(40_000);
	const bytes = new TextEncoder().encode(sample);
	test.each([
		['one byte at a time, for a while', [1, 1, 1, 2, 3, 5, 8, 65_536]],
		['chunks that end inside sequences', [7, 4_099, 65_537]],
		['chunks near the gathering size', [524_287, 524_289, 1]],
		['chunks larger than it', [1_500_001, 3]],
		['the whole text at once', [bytes.length]],
	])('%s: the text is decoded whole and in order', async (_name, lengths) => {
		const { text, pieces } = await textOf(streamOf(bytes, lengths));
		expect(text).toBe(sample);
		expect(pieces).toBeGreaterThan(1);
	});

	test('an empty stream and one that ends inside a sequence', async () => {
		expect(await textOf(streamOf(new Uint8Array(), [1]))).toEqual({ text: '', pieces: 1 });
		const cutShort = new TextEncoder().encode('ab😀').slice(0, 4);
		expect((await textOf(streamOf(cutShort, [3]))).text).toBe('ab\ufffd');
	});

	test('a failure of the stream is thrown as the bridge words it', async () => {
		let sent = false;
		const failing = new ReadableStream<Uint8Array>({
			pull(controller) {
				if (!sent) {
					sent = true;
					controller.enqueue(new Uint8Array([0x61]));
				} else {
					controller.error(new Error('connection reset'));
				}
			},
		});
		await expect(textOf(failing)).rejects.toBe('bridge: the reply could not be read: connection reset');
	});
});
