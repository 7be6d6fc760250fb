// The two lexical steps that the completion scanners share: the end of a
// nested block comment (the statement splitter's too), and the closing
// character of a quoted run in which a doubled closing character stands for
// itself.

/** Just past the "*\/" that closes the block comment opening at `pos` (nested comments deepen), or the text length. */
export function nestedBlockCommentEnd(text: string, pos: number): number {
	let depth = 1;
	let i = pos + 2;
	while (i < text.length) {
		if (text[i] === '/' && text[i + 1] === '*') {
			depth++;
			i += 2;
		} else if (text[i] === '*' && text[i + 1] === '/') {
			i += 2;
			if (--depth === 0) {
				return i;
			}
		} else {
			i++;
		}
	}
	return text.length;
}

/**
 * Offset of the character that closes the quoted run opening at `pos`,
 * looking no further than `limit`; -1 when it is not closed before it. A
 * doubled closing character is an escape, also when its second half lies at
 * `limit`.
 */
export function closingQuoteAt(text: string, pos: number, close: string, limit = text.length): number {
	let i = pos + 1;
	while (i < limit) {
		if (text[i] === close) {
			if (text[i + 1] === close) {
				i += 2;
				continue;
			}
			return i;
		}
		i++;
	}
	return -1;
}
