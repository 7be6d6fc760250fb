// Where the quoted runs and comments of a SQL text are, per database kind.
//
// The formatter's first pass decides what is a string, a quoted name or a
// comment by the dialect's own rules; the re-flow that follows must agree with
// it on every line, or it would take a word inside a string for a clause head
// or join the rest of a statement into a comment. The rules here are the ones
// each dialect's first pass uses:
//
//   quotes              ''   ""   ``   []   {}   E''   $tag$   comments
//   sqlserver           x    x         x    x               --, nested /* */
//   postgres            x    x                   bs   x     --, nested /* */
//   mysql               bs   bs   x                         --, #, /* */
//   sqlite              x    x    x    x                    --, /* */
//   no kind             bs   x    x                         --, /* */
//
// Every quote is closed by the same character (a bracket by "]", a brace by
// "}"); a doubled closing character inside the run stands for itself (braces
// excepted); "bs" marks runs in which a backslash escapes the next character.
// A scan can start in the middle of a run: the state at the end of one line is
// the state at the start of the next.

import type { DbKind } from './records';

/** Where a scan stands between two characters: in code, or inside a run that goes on. */
export type ScanState =
	| null
	| { run: 'quote'; close: string; doubled: boolean; backslash: boolean }
	| { run: 'block'; depth: number }
	| { run: 'dollar'; tag: string };

/** What one character of the text is part of. */
export const CODE = 0;
const QUOTED = 1;
export const COMMENT = 2;

export interface Scan {
	/** One of CODE, QUOTED, COMMENT per UTF-16 code unit of the text. */
	classes: Uint8Array;
	/** The state after the last character (a line comment counts as ended). */
	end: ScanState;
}

interface QuoteRule {
	close: string;
	doubled: boolean;
	backslash: boolean;
}

interface Dialect {
	quotes: Record<string, QuoteRule>;
	hashComments: boolean;
	nestedComments: boolean;
	escapeStrings: boolean;
	dollarQuotes: boolean;
}

const plain = (close: string): QuoteRule => ({ close, doubled: true, backslash: false });
const escaping = (close: string): QuoteRule => ({ close, doubled: true, backslash: true });

const DIALECTS: Record<DbKind | 'none', Dialect> = {
	sqlserver: {
		quotes: { "'": plain("'"), '"': plain('"'), '[': plain(']'), '{': { close: '}', doubled: false, backslash: false } },
		hashComments: false, nestedComments: true, escapeStrings: false, dollarQuotes: false,
	},
	postgres: {
		quotes: { "'": plain("'"), '"': plain('"') },
		hashComments: false, nestedComments: true, escapeStrings: true, dollarQuotes: true,
	},
	mysql: {
		quotes: { "'": escaping("'"), '"': escaping('"'), '`': plain('`') },
		hashComments: true, nestedComments: false, escapeStrings: false, dollarQuotes: false,
	},
	sqlite: {
		quotes: { "'": plain("'"), '"': plain('"'), '`': plain('`'), '[': plain(']') },
		hashComments: false, nestedComments: false, escapeStrings: false, dollarQuotes: false,
	},
	none: {
		quotes: { "'": escaping("'"), '"': plain('"'), '`': plain('`') },
		hashComments: false, nestedComments: false, escapeStrings: false, dollarQuotes: false,
	},
};

const IDENTIFIER_CHAR = /[A-Za-z0-9_$]/;
const DOLLAR_TAG = /\$\w*\$/y;

function dialectOf(kind: DbKind | null): Dialect {
	return DIALECTS[kind ?? 'none'];
}

/** Index just past the run that goes on at `from` in `state`, and the state there (null once closed). */
function continueRun(text: string, from: number, state: Exclude<ScanState, null>, nested: boolean): [number, ScanState] {
	let i = from;
	if (state.run === 'quote') {
		while (i < text.length) {
			const c = text[i];
			if (state.backslash && c === '\\') {
				i += 2;
			} else if (c === state.close) {
				if (state.doubled && text[i + 1] === state.close) {
					i += 2;
				} else {
					return [i + 1, null];
				}
			} else {
				i++;
			}
		}
		return [text.length, state];
	}
	if (state.run === 'dollar') {
		const close = text.indexOf(state.tag, i);
		return close < 0 ? [text.length, state] : [close + state.tag.length, null];
	}
	let depth = state.depth;
	while (i < text.length) {
		if (text[i] === '*' && text[i + 1] === '/') {
			i += 2;
			if (--depth === 0) {
				return [i, null];
			}
		} else if (nested && text[i] === '/' && text[i + 1] === '*') {
			i += 2;
			depth++;
		} else {
			i++;
		}
	}
	return [text.length, { run: 'block', depth }];
}

/** Classifies every character of `text`, starting in `start` (null: in code). */
export function scanSql(text: string, kind: DbKind | null, start: ScanState = null): Scan {
	const dialect = dialectOf(kind);
	const classes = new Uint8Array(text.length);
	let state = start;
	let i = 0;
	while (i < text.length) {
		if (state !== null) {
			const [next, after] = continueRun(text, i, state, dialect.nestedComments);
			classes.fill(state.run === 'block' ? COMMENT : QUOTED, i, next);
			i = next;
			state = after;
			continue;
		}
		const c = text[i];
		const next = text[i + 1];
		if ((c === '-' && next === '-') || (c === '#' && dialect.hashComments)) {
			const lineEnd = text.indexOf('\n', i);
			const end = lineEnd < 0 ? text.length : lineEnd;
			classes.fill(COMMENT, i, end);
			i = end;
		} else if (c === '/' && next === '*') {
			classes.fill(COMMENT, i, i + 2);
			i += 2;
			state = { run: 'block', depth: 1 };
		} else if (dialect.escapeStrings && (c === 'E' || c === 'e') && next === "'" && !(i > 0 && IDENTIFIER_CHAR.test(text[i - 1]))) {
			classes.fill(QUOTED, i, i + 2);
			i += 2;
			state = { run: 'quote', close: "'", doubled: true, backslash: true };
		} else if (dialect.dollarQuotes && c === '$' && !(i > 0 && IDENTIFIER_CHAR.test(text[i - 1])) && dollarTagAt(text, i)) {
			const tag = dollarTagAt(text, i)!;
			classes.fill(QUOTED, i, i + tag.length);
			i += tag.length;
			state = { run: 'dollar', tag };
		} else if (Object.hasOwn(dialect.quotes, c)) {
			const rule = dialect.quotes[c];
			classes[i] = QUOTED;
			i++;
			state = { run: 'quote', ...rule };
		} else {
			i++;
		}
	}
	return { classes, end: state };
}

function dollarTagAt(text: string, pos: number): string | null {
	DOLLAR_TAG.lastIndex = pos;
	const match = DOLLAR_TAG.exec(text);
	return match ? match[0] : null;
}

/** The state at the start of each line, and after the last one. */
export function lineStates(lines: readonly string[], kind: DbKind | null): { starts: ScanState[]; end: ScanState } {
	const starts: ScanState[] = [];
	let state: ScanState = null;
	for (const line of lines) {
		starts.push(state);
		state = scanSql(line, kind, state).end;
	}
	return { starts, end: state };
}

/** True when the text holds a comment (or part of one) outside quoted runs. */
export function hasComment(text: string, kind: DbKind | null, start: ScanState = null): boolean {
	return scanSql(text, kind, start).classes.includes(COMMENT);
}
