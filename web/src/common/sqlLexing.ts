// SQL's lexis per database kind: what opens and closes a string, a quoted
// name, a comment or a dollar-quoted body, and one step of a reading over it.
// Every scanner of the page reads through this module (the statement splitter,
// the walk of a long text's plain places, completion's context, the masks of
// the marking and GROUP BY rules, the formatter's quote finder), so that what
// one of them takes for a string is a string to all of them.
//
//   kind        quotes ('' "" `` [])         E''  $tag$  comments                   GO lines
//   sqlserver   doubled closers               -    -      --, nested /* */           yes
//   postgres    doubled closers               yes  yes    --, nested /* */           -
//   mysql       '' "" also backslash escapes  -    -      # and "-- ", flat /* */    -
//   sqlite      doubled closers               -    -      --, flat /* */             -
//   no kind     doubled closers               -    -      --, nested /* */           -
//
// "-- " on MySQL: two dashes start a comment only when white space, a control
// character or the end follows. A dollar tag is "$$" or "$name$" with a name
// that does not start with a digit ("$1" is a parameter), and opens a body
// only where no name character stands before it, as does E before a quote.

import type { DbKind } from './records';

/** How a quoted run that opens with a given character goes on. */
export interface QuoteRule {
	/** The character that closes it. */
	close: string;
	/** A doubled closing character inside the run stands for itself. */
	doubled: boolean;
	/** A backslash escapes the character after it. */
	backslash: boolean;
}

export interface Lexis {
	/** Quoted runs by their opening character. */
	quotes: Readonly<Record<string, QuoteRule>>;
	/** E'…' (or e'…') holds backslash escapes. */
	escapeStrings: boolean;
	/** $$ … $$ and $tag$ … $tag$ are one string. */
	dollarQuotes: boolean;
	/** "#" starts a line comment. */
	hashComments: boolean;
	/** "--" starts a line comment only before white space, a control character or the end. */
	dashCommentNeedsSpace: boolean;
	/** "/*" inside a block comment opens a deeper one. */
	nestedComments: boolean;
	/** A line that holds GO ends a batch. */
	goLines: boolean;
}

/** A quote whose doubled closing character stands for itself. */
export const doubledQuote = (close: string): QuoteRule => ({ close, doubled: true, backslash: false });
/** The same, in which a backslash escapes the next character too. */
export const escapingQuote = (close: string): QuoteRule => ({ close, doubled: true, backslash: true });
const doubled = doubledQuote;
const escaping = escapingQuote;

/** The rules of a text without a kind. */
export const PLAIN_LEXIS: Lexis = {
	quotes: { "'": doubled("'"), '"': doubled('"'), '`': doubled('`'), '[': doubled(']') },
	escapeStrings: false, dollarQuotes: false, hashComments: false, dashCommentNeedsSpace: false, nestedComments: true,
	goLines: false,
};

export const KIND_LEXIS: Readonly<Record<DbKind, Lexis>> = {
	sqlserver: { ...PLAIN_LEXIS, goLines: true },
	postgres: { ...PLAIN_LEXIS, escapeStrings: true, dollarQuotes: true },
	mysql: {
		...PLAIN_LEXIS, quotes: { ...PLAIN_LEXIS.quotes, "'": escaping("'"), '"': escaping('"') }, hashComments: true,
		dashCommentNeedsSpace: true, nestedComments: false,
	},
	sqlite: { ...PLAIN_LEXIS, nestedComments: false },
};

export function lexisOf(kind: DbKind | null): Lexis {
	return kind ? KIND_LEXIS[kind] : PLAIN_LEXIS;
}

/** A run the reading can stand inside of between two characters. */
export type Run =
	| { run: 'line' }
	| { run: 'block'; depth: number }
	| { run: 'quote'; close: string; doubled: boolean; backslash: boolean }
	| { run: 'dollar'; tag: string };

/** A run that opens at an offset, and how many characters open it. */
export interface Opening {
	state: Run;
	length: number;
}

/** Where the reading stands between two characters: in plain text (null) or inside a run that goes on. */
export type LexState = Run | null;

const NAME_CHAR = /[\p{L}\p{N}_$]/u;
/** A dollar tag's name, between its two "$": none, or a name that does not start with a digit. */
export const DOLLAR_TAG_NAME = '(?:[A-Za-z_][A-Za-z0-9_]*)?';
const DOLLAR_TAG = new RegExp(`\\$${DOLLAR_TAG_NAME}\\$`, 'y');
const WHITE_SPACE = /\s/;
const LINE: Opening = { state: { run: 'line' }, length: 2 };
const HASH: Opening = { state: { run: 'line' }, length: 1 };

/** Whether a name character stands just before `pos` (a dollar tag or an E string cannot open there). */
export function nameCharBefore(text: string, pos: number): boolean {
	if (pos === 0) {
		return false;
	}
	const code = text.charCodeAt(pos - 1);
	if (code < 128) {
		return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95 || code === 36;
	}
	return NAME_CHAR.test(text[pos - 1]);
}

/** The dollar tag that opens a body at `pos` ("$$" or "$name$"), or null. */
export function dollarTagAt(text: string, pos: number): string | null {
	if (nameCharBefore(text, pos)) {
		return null;
	}
	DOLLAR_TAG.lastIndex = pos;
	const match = DOLLAR_TAG.exec(text);
	return match ? match[0] : null;
}

/** The run that opens at `pos` of a text read in plain text there, or null when none does. */
export function openingAt(text: string, pos: number, lexis: Lexis): Opening | null {
	const c = text[pos];
	switch (c) {
		case '-': {
			if (text[pos + 1] !== '-') {
				return null;
			}
			if (lexis.dashCommentNeedsSpace && pos + 2 < text.length) {
				const after = text[pos + 2];
				if (!WHITE_SPACE.test(after) && after.charCodeAt(0) >= 32) {
					return null;
				}
			}
			return LINE;
		}
		case '#':
			return lexis.hashComments ? HASH : null;
		case '/':
			return text[pos + 1] === '*' ? { state: { run: 'block', depth: 1 }, length: 2 } : null;
		case '$': {
			const tag = lexis.dollarQuotes ? dollarTagAt(text, pos) : null;
			return tag === null ? null : { state: { run: 'dollar', tag }, length: tag.length };
		}
		case 'E':
		case 'e':
			return lexis.escapeStrings && text[pos + 1] === "'" && !nameCharBefore(text, pos)
				? { state: { run: 'quote', close: "'", doubled: true, backslash: true }, length: 2 } : null;
		default: {
			const rule = lexis.quotes[c];
			return rule && Object.hasOwn(lexis.quotes, c) ? { state: { run: 'quote', ...rule }, length: 1 } : null;
		}
	}
}

/**
 * Where the run that goes on at `pos` in `state` ends: just past its closing
 * characters (a line comment at its line break, which it does not hold, or
 * at the text's end); -1 when its closing does not start before `limit`. A
 * doubled closing character is an escape, also when its second half lies at
 * `limit`.
 */
export function runEnd(text: string, pos: number, state: Run, lexis: Lexis, limit = text.length): number {
	switch (state.run) {
		case 'line': {
			const lineEnd = text.indexOf('\n', pos);
			if (lineEnd >= 0 && lineEnd < limit) {
				return lineEnd;
			}
			return limit >= text.length ? text.length : -1;
		}
		case 'dollar': {
			const close = text.indexOf(state.tag, pos);
			return close >= 0 && close + state.tag.length <= limit ? close + state.tag.length : -1;
		}
		case 'block':
			return blockEnd(text, pos, state.depth, lexis.nestedComments, limit).end;
		case 'quote':
			return quoteEnd(text, pos, state, limit);
	}
}

function quoteEnd(text: string, pos: number, rule: QuoteRule, limit: number): number {
	let i = pos;
	while (i < limit) {
		const c = text[i];
		if (rule.backslash && c === '\\') {
			i += 2;
		} else if (c === rule.close) {
			if (rule.doubled && text[i + 1] === rule.close) {
				i += 2;
			} else {
				return i + 1;
			}
		} else {
			i++;
		}
	}
	return -1;
}

function blockEnd(text: string, pos: number, depth: number, nested: boolean, limit: number): { end: number; depth: number } {
	let i = pos;
	while (i < limit) {
		if (text[i] === '*' && text[i + 1] === '/') {
			i += 2;
			if (--depth === 0) {
				return { end: i, depth };
			}
		} else if (nested && text[i] === '/' && text[i + 1] === '*') {
			i += 2;
			depth++;
		} else {
			i++;
		}
	}
	return { end: -1, depth };
}

/** A run that opens at an offset, and where it ends (-1: not before the text's end). */
export interface RunAt extends Opening {
	end: number;
}

/** The run that opens at `pos` of a text read in plain text there, with where it ends; null when none opens. */
export function runAt(text: string, pos: number, lexis: Lexis): RunAt | null {
	const opening = openingAt(text, pos, lexis);
	return opening && { ...opening, end: runEnd(text, pos + opening.length, opening.state, lexis) };
}

/** One step of a reading: where it got to, the run it went through (null: one plain character), and the state there. */
export interface Step {
	end: number;
	run: Run | null;
	state: LexState;
}

/**
 * One step of the reading of `text` from `pos` in `state`, no further than
 * `limit`: inside a run, on to its end (or to `limit`, still inside it); in
 * plain text, through the whole run that opens at `pos` likewise, or over the
 * one plain character there. A line comment counts as ended at `limit` when
 * that is a line's end or the text's.
 */
export function lexStep(text: string, pos: number, state: LexState, lexis: Lexis, limit = text.length): Step {
	let run = state;
	let from = pos;
	if (run === null) {
		const opening = openingAt(text, pos, lexis);
		if (opening === null) {
			return { end: pos + 1, run: null, state: null };
		}
		run = opening.state;
		from = pos + opening.length;
	}
	if (run.run === 'block') {
		const block = blockEnd(text, from, run.depth, lexis.nestedComments, limit);
		return block.end < 0
			? { end: Math.max(limit, from), run, state: { run: 'block', depth: block.depth } }
			: { end: block.end, run, state: null };
	}
	const end = from >= limit ? -1 : runEnd(text, from, run, lexis, limit);
	if (end >= 0) {
		return { end, run, state: null };
	}
	const lineEnded = run.run === 'line' && (limit >= text.length || text[limit] === '\n');
	return { end: Math.max(limit, from), run, state: lineEnded ? null : run };
}

/**
 * Where a GO line that starts at `pos` (the first character of its line that
 * is not white space) ends, at its line break or the text's end; -1 when the
 * line is no GO line.
 */
export function goLineEnd(text: string, pos: number): number {
	const c = text[pos];
	if (c !== 'G' && c !== 'g') {
		return -1;
	}
	const lineEnd = text.indexOf('\n', pos);
	const end = lineEnd < 0 ? text.length : lineEnd;
	return isGoLine(text.slice(pos, end)) ? end : -1;
}

const GO_LINE = /^[Gg][Oo](?:[\s;]|$)/;
const GO_REST = /^\s*(?:(\d+)\s*)?(?:;\s*)?(?:--.*)?$/s;
const MAX_COUNT = 18446744073709551615n;

/** Whether a line (from its first non-blank character to its end) is a GO line as the back end reads it. */
function isGoLine(line: string): boolean {
	if (!GO_LINE.test(line)) {
		return false;
	}
	const rest = GO_REST.exec(line.slice(2));
	if (!rest) {
		return false;
	}
	if (rest[1] !== undefined) {
		const count = BigInt(rest[1]);
		return count > 0n && count <= MAX_COUNT;
	}
	return true;
}
