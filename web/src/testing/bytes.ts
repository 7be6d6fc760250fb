// Byte arrays in tests: chunks joined, and compared without a deep comparison (slow for megabytes).

/** The chunks as one byte array. */
export function joinBytes(chunks: Uint8Array[]): Uint8Array {
	const all = new Uint8Array(chunks.reduce((n, chunk) => n + chunk.length, 0));
	let at = 0;
	for (const chunk of chunks) {
		all.set(chunk, at);
		at += chunk.length;
	}
	return all;
}

export const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((byte, i) => byte === b[i]);
