// Cutting UTF-16 text without splitting a character in two.

/** `end`, or one less where a cut at `end` would split a surrogate pair. */
export function pairSafeEnd(text: string, end: number): number {
	const last = text.charCodeAt(end - 1);
	return end < text.length && last >= 0xd800 && last <= 0xdbff ? end - 1 : end;
}
