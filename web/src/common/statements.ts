// Finds the statements of a SQL text: one left-to-right scan that ends a
// statement at each top-level ";" (outside quotes, brackets and comments).
// In PostgreSQL text a dollar-quoted body ($$ … $$ or $tag$ … $tag$) is one
// string, so a function body is never cut at its inner semicolons; for the
// other kinds "$" means nothing to the scan.

import type { DbKind } from './records';

/** One statement: offsets in UTF-16 code units, `end` exclusive. */
export interface Statement {
	start: number;
	end: number;
	text: string;
}

const WHITE_SPACE = /\s/;
const DOLLAR_TAG = /\$(?:[A-Za-z_][A-Za-z0-9_]*)?\$/y;
const IDENTIFIER_CHAR = /[A-Za-z0-9_$]/;

/** Where a quoted part that opens at `pos` ends (just past its closing quote), or the text length. */
function skipQuoted(text: string, pos: number, close: string): number {
	let i = pos + 1;
	while (i < text.length) {
		if (text[i] === close) {
			if (text[i + 1] === close) {
				i += 2;
				continue;
			}
			return i + 1;
		}
		i++;
	}
	return text.length;
}

function skipBlockComment(text: string, pos: number): number {
	let depth = 1;
	let i = pos + 2;
	while (i < text.length) {
		if (text[i] === '/' && text[i + 1] === '*') {
			depth++;
			i += 2;
		} else if (text[i] === '*' && text[i + 1] === '/') {
			depth--;
			i += 2;
			if (depth === 0) {
				return i;
			}
		} else {
			i++;
		}
	}
	return text.length;
}

/** The dollar-quote tag opening at `pos` ("$$" or "$name$"), or null. */
function dollarTagAt(text: string, pos: number): string | null {
	if (pos > 0 && IDENTIFIER_CHAR.test(text[pos - 1])) {
		return null;
	}
	DOLLAR_TAG.lastIndex = pos;
	const match = DOLLAR_TAG.exec(text);
	return match ? match[0] : null;
}

/** Splits a SQL text into its statements. `kind` "postgres" turns on dollar quoting. */
export function splitStatements(text: string, kind: DbKind | null = null): Statement[] {
	const statements: Statement[] = [];
	const dollarQuotes = kind === 'postgres';
	let start = 0;
	let pos = 0;

	const endStatement = (end: number) => {
		let from = start;
		let to = end;
		while (from < to && WHITE_SPACE.test(text[from])) {
			from++;
		}
		while (to > from && WHITE_SPACE.test(text[to - 1])) {
			to--;
		}
		if (to > from) {
			statements.push({ start: from, end: to, text: text.slice(from, to) });
		}
		start = end;
	};

	while (pos < text.length) {
		const c = text[pos];
		const next = text[pos + 1];
		if (c === '-' && next === '-') {
			const lineEnd = text.indexOf('\n', pos + 2);
			pos = lineEnd < 0 ? text.length : lineEnd;
		} else if (c === '/' && next === '*') {
			pos = skipBlockComment(text, pos);
		} else if (c === "'" || c === '"' || c === '`') {
			pos = skipQuoted(text, pos, c);
		} else if (c === '[') {
			pos = skipQuoted(text, pos, ']');
		} else if (c === ';') {
			pos++;
			endStatement(pos);
		} else if (c === '$' && dollarQuotes) {
			const tag = dollarTagAt(text, pos);
			if (tag) {
				const close = text.indexOf(tag, pos + tag.length);
				pos = close < 0 ? text.length : close + tag.length;
			} else {
				pos++;
			}
		} else {
			pos++;
		}
	}
	endStatement(text.length);
	return statements;
}

/**
 * The statement to run for a caret offset: the one containing it (ends
 * included, the earlier one winning a shared boundary), else the next one,
 * else the last one; null when the text holds none.
 */
export function statementAtOffset(text: string, offset: number, kind: DbKind | null = null): string | null {
	const statements = splitStatements(text, kind);
	if (statements.length === 0) {
		return null;
	}
	const containing = statements.find(s => s.start <= offset && offset <= s.end);
	if (containing) {
		return containing.text;
	}
	const following = statements.find(s => s.start > offset);
	return (following ?? statements[statements.length - 1]).text;
}

const ONLY_BLANKS_AND_SEMICOLONS = /^[\s;]*$/;

/** The statement texts worth sending: lone semicolons and blank pieces drop out. */
export function statementsToRun(text: string, kind: DbKind | null = null): string[] {
	return splitStatements(text, kind).map(s => s.text).filter(t => !ONLY_BLANKS_AND_SEMICOLONS.test(t));
}
