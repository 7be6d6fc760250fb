// Where the quoted runs and comments of a SQL text are, per database kind.
//
// The formatter's first pass decides what is a string, a quoted name or a
// comment by the dialect's own rules; the re-flow that follows must agree with
// it on every line, or it would take a word inside a string for a clause head
// or join the rest of a statement into a comment. The reading is the kind's
// lexis (sqlLexing.ts) with the first pass's differences on top:
//
//   first pass reads    quotes                          otherwise
//   sqlserver           '' "" [] and {…} (no doubling)  as the kind
//   postgres            '' "" only                      as the kind
//   mysql               '' "" (backslash) ``            "--" a comment before anything
//   sqlite              as the kind
//   no kind             '' (backslash) "" ``            flat /* */
//
// A scan can start in the middle of a run: the state at the end of one line is
// the state at the start of the next.

import type { DbKind } from './records';
import { doubledQuote, escapingQuote, lexisOf, lexStep, type LexState, type Lexis } from './sqlLexing';

/** Where a scan stands between two characters: in code, or inside a run that goes on. */
export type ScanState = LexState;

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

const doubled = doubledQuote;
const escaping = escapingQuote;

/** Where the first pass reads a kind's text otherwise than the kind's own lexis. */
const FIRST_PASS: Record<DbKind | 'none', Partial<Lexis>> = {
	sqlserver: { quotes: { "'": doubled("'"), '"': doubled('"'), '[': doubled(']'), '{': { close: '}', doubled: false, backslash: false } } },
	postgres: { quotes: { "'": doubled("'"), '"': doubled('"') } },
	mysql: { quotes: { "'": escaping("'"), '"': escaping('"'), '`': doubled('`') }, dashCommentNeedsSpace: false },
	sqlite: {},
	none: { quotes: { "'": escaping("'"), '"': doubled('"'), '`': doubled('`') }, nestedComments: false },
};

const FIRST_PASS_LEXIS: Record<DbKind | 'none', Lexis> = {
	sqlserver: { ...lexisOf('sqlserver'), ...FIRST_PASS.sqlserver, goLines: false },
	postgres: { ...lexisOf('postgres'), ...FIRST_PASS.postgres },
	mysql: { ...lexisOf('mysql'), ...FIRST_PASS.mysql },
	sqlite: { ...lexisOf('sqlite'), ...FIRST_PASS.sqlite },
	none: { ...lexisOf(null), ...FIRST_PASS.none },
};

/** Classifies every character of `text`, starting in `start` (null: in code). */
export function scanSql(text: string, kind: DbKind | null, start: ScanState = null): Scan {
	const lexis = FIRST_PASS_LEXIS[kind ?? 'none'];
	const classes = new Uint8Array(text.length);
	let state = start;
	let i = 0;
	while (i < text.length) {
		const step = lexStep(text, i, state, lexis);
		if (step.run !== null) {
			classes.fill(step.run.run === 'block' || step.run.run === 'line' ? COMMENT : QUOTED, i, step.end);
		}
		i = step.end;
		state = step.state;
	}
	return { classes, end: state };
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
