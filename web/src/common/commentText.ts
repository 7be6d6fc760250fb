// Names and values written into a comment that the page builds for the user
// to read. A line break would end a line comment and a "*/" a block comment,
// and whatever followed would stand in the editor as SQL that runs: such a
// text is shown quoted, with those characters escaped.

// Every character that the editor, or one of the servers, takes for the end of a line.
const LINE_END = /[\n\r\v\f\u0085\u2028\u2029]/;

/** `text` as it may stand inside a comment: unchanged when nothing in it can end one, else quoted and escaped. */
export function commentText(text: string): string {
	if (!LINE_END.test(text) && !text.includes('*/')) {
		return text;
	}
	let out = '"';
	for (const char of text) {
		const code = char.codePointAt(0) ?? 0;
		if (char === '"' || char === '\\') {
			out += `\\${char}`;
		} else if (char === '\n') {
			out += '\\n';
		} else if (char === '\r') {
			out += '\\r';
		} else if (char === '\t') {
			out += '\\t';
		} else if (code < 0x20 || code === 0x7f || code === 0x85 || code === 0x2028 || code === 0x2029) {
			out += `\\u${code.toString(16).padStart(4, '0')}`;
		} else {
			out += char;
		}
	}
	// "*/" inside the quotes is split by an escaped slash.
	return `${out.replace(/\*\//g, '*\\/')}"`;
}
