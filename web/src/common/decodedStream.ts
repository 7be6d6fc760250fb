// A byte stream's text, a part at a time, for a large reply read as it arrives.

import { failureText } from './failures';

// Bytes are gathered and decoded in pieces of about this size: one decoding
// call for many of the stream's chunks, and no joining of their texts.
const DECODE_BYTES = 512 * 1024;

/**
 * The text of a byte stream, in pieces, decoded as UTF-8. A failure to read
 * the stream is thrown as a text, the bridge's own words for it.
 */
export async function* decodedStream(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
	const reader = body.getReader();

	const decoder = new TextDecoder();
	// Reused: each decoding makes a text of its own.
	const gathered = new Uint8Array(DECODE_BYTES);
	let filled = 0;
	try {
		for (; ;) {
			let chunk: ReadableStreamReadResult<Uint8Array>;
			try {
				chunk = await reader.read();
			} catch (error) {
				throw `bridge: the reply could not be read: ${failureText(error)}`;
			}
			if (chunk.done) {
				break;
			}
			const bytes = chunk.value;
			if (filled + bytes.byteLength > DECODE_BYTES && filled > 0) {
				yield decoder.decode(gathered.subarray(0, filled), { stream: true });
				filled = 0;
			}
			if (bytes.byteLength >= DECODE_BYTES) {
				yield decoder.decode(bytes, { stream: true });
			} else {
				gathered.set(bytes, filled);
				filled += bytes.byteLength;
			}
		}
	} finally {
		reader.releaseLock();
	}
	yield decoder.decode(gathered.subarray(0, filled));
}
