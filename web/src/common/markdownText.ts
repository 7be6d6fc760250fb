// Untrusted text (names and types from the database, the user's own SQL and
// snippets) placed inside the Markdown of completion documentation, so that
// it shows as written and never turns into markup. Text without special
// characters comes out unchanged.

const INLINE_SPECIAL = /[\\`*[\]<>&~|]/g;
/** An underscore between two letters or digits opens no emphasis, so names such as user_id stay as they are. */
const EDGE_UNDERSCORE = /(?<![A-Za-z0-9])_|_(?![A-Za-z0-9])/g;
/** Text that needs no escape anywhere (most names). */
const PLAIN_TEXT = /^[A-Za-z][A-Za-z0-9 ]*(?:_[A-Za-z0-9 ]+)*$/;
const BLOCK_START = /^(?:[#+\->=]|\d+[.)])/;

/** The text with every character that could start inline markup escaped; line breaks become blanks. */
export function escapeMarkdownText(text: string, atLineStart = false): string {
	if (PLAIN_TEXT.test(text)) {
		return text;
	}
	const escaped = text.replace(/\r\n|[\r\n]/g, ' ').replace(INLINE_SPECIAL, '\\$&').replace(EDGE_UNDERSCORE, '\\_');
	return atLineStart && BLOCK_START.test(escaped) ? `\\${escaped}` : escaped;
}

export function markdownBold(text: string): string {
	return `**${escapeMarkdownText(text)}**`;
}

function longestRun(text: string, char: string): number {
	let longest = 0;
	let run = 0;
	for (const c of text) {
		run = c === char ? run + 1 : 0;
		longest = Math.max(longest, run);
	}
	return longest;
}

/** A code span that holds the text as it is: a longer backtick run where the text holds backticks. */
export function markdownCode(text: string): string {
	if (!/[`\r\n]/.test(text)) {
		return `\`${text}\``;
	}
	const flat = text.replace(/\r\n|[\r\n]/g, ' ');
	const fence = '`'.repeat(longestRun(flat, '`') + 1);
	const pad = flat.startsWith('`') || flat.endsWith('`') ? ' ' : '';
	return `${fence}${pad}${flat}${pad}${fence}`;
}

/** A fenced code block whose fence is longer than any backtick run of the text. */
export function markdownFence(language: string, text: string): string {
	const fence = '`'.repeat(Math.max(3, longestRun(text, '`') + 1));
	return `${fence}${language}\n${text}\n${fence}`;
}
