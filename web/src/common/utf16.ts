// Cutting UTF-16 text without splitting a character in two.

/** `end`, or one less where a cut at `end` would split a surrogate pair. */
export function pairSafeEnd(text: string, end: number): number {
	const last = text.charCodeAt(end - 1);
	return end < text.length && last >= 0xd800 && last <= 0xdbff ? end - 1 : end;
}

/**
 * The text's parts of at most `size` units, as [from, to) offsets, in order;
 * no part splits a surrogate pair. An empty text is one empty part.
 */
export function* textParts(text: string, size: number): Generator<[number, number]> {
	let from = 0;
	do {
		const to = pairSafeEnd(text, Math.min(text.length, from + size));
		yield [from, to];
		from = to;
	} while (from < text.length);
}
