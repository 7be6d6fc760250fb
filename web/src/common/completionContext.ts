// Classifies the caret position for completion: the caret's statement, the
// tables that statement names and under which aliases, what has been typed
// of the current word, and what may come next (a table, a column, a keyword,
// a member of a qualifier, ...). Pure functions over the whole editor text
// and a caret offset (editor model offsets), run on every keystroke. They
// know the lexical rules the four dialects share (line comments, nested
// block comments, single-quoted strings, double-quoted and bracketed names
// with doubled-quote escapes) and parse no SQL.

import { closingQuoteAt, nestedBlockCommentEnd } from './sqlLexing';

export type CompletionContextKind = 'none' | 'member' | 'table' | 'column' | 'statementStart' | 'keyword' | 'functionArg' | 'ddl';

export interface CompletionContext {
	kind: CompletionContextKind;
	/** Lower-cased table name or alias -> lower-cased qualified name without quotes (blanks inside a quoted name kept), in first-insertion order. */
	tableRefs: Map<string, string>;
	typedWord: string;
	/** The caret's statement, trimmed. */
	statement: string;
	/** The raw text from the statement's start up to the caret. */
	beforeCursor: string;
	/** Only for "member": the name before the dot, unquoted, case kept. */
	qualifier?: string;
	qualifierKind?: 'tableOrAlias';
}

export interface StatementRecord {
	rawStart: number;
	/** Offset of the terminating ";", or the text length for the last statement. */
	rawEnd: number;
	text: string;
}

const IDENT_PART = String.raw`(?:\[[^\]]+\]|"[^"]+"|\`[^\`]+\`|[A-Za-z_][\w$#]*)`;
const QUALIFIED_NAME = String.raw`${IDENT_PART}(?:\s*\.\s*${IDENT_PART})*`;
const MEMBER_ACCESS = /([A-Za-z_][\w$#]*|\[[^\]]+\]|"[^"]+"|`[^`]+`)\.\s*([A-Za-z_][\w$#]*)?$/;
const TRAILING_WORD = /([A-Za-z_][\w$#]*)$/;
const AGGREGATE_ARGUMENT = /\b(count|sum|avg|min|max)\s*\([^()]*$/i;

export const contextKeywords: ReadonlySet<string> = new Set(('SELECT FROM WHERE JOIN LEFT RIGHT INNER FULL OUTER CROSS ON GROUP BY '
	+ 'ORDER HAVING AND OR NOT IN BETWEEN LIKE IS NULL AS DISTINCT ALL TOP UNION INTERSECT EXCEPT CASE WHEN THEN ELSE END ASC '
	+ 'DESC VALUES SET INTO INSERT UPDATE DELETE CREATE DROP ALTER TRUNCATE USE GO WITH COUNT SUM AVG MIN MAX TABLE INDEX VIEW '
	+ 'DATABASE SCHEMA PROCEDURE').split(' '));

export const aliasStopWords: readonly string[] = ('where group order having limit offset join inner left right full cross outer '
	+ 'on using union values set by as select from top distinct into update delete insert create drop alter truncate and or not '
	+ 'in between like is null case when then else end asc desc with go').split(' ');

const aliasStopWordSet = new Set(aliasStopWords);

// The alias may not be a stop word, so a keyword right after a name (FROM a
// JOIN b) stays free to start the next match.
const TABLE_REFERENCE = new RegExp(String.raw`\b(?:FROM|JOIN|INTO|UPDATE)\b\s*(${QUALIFIED_NAME})`
	+ String.raw`(?:\s*(?:AS\s+)?(?!(?:${aliasStopWords.join('|')})(?![\w$#]))(${IDENT_PART}))?`, 'gi');

function skipLineComment(text: string, pos: number): number {
	const end = text.indexOf('\n', pos + 2);
	return end < 0 ? text.length : end;
}

const CLOSING: Record<string, string> = { "'": "'", '"': '"', '[': ']' };

/** Just past the closing character of the quoted run opening at `pos`, looking no further than `limit`; -1 when open. */
function closeOfRun(text: string, pos: number, limit: number): number {
	const close = closingQuoteAt(text, pos, CLOSING[text[pos]], limit);
	return close < 0 ? -1 : close + 1;
}

/**
 * Walks the statements of the text: `visit` gets the raw start and end of
 * each (the end is the offset of its ";", or the text length for the last)
 * and returns true to stop the walk.
 */
function walkStatements(text: string, visit: (rawStart: number, rawEnd: number) => boolean): void {
	let start = 0;
	let i = 0;
	while (i < text.length) {
		const c = text[i];
		if (c === '-' && text[i + 1] === '-') {
			i = skipLineComment(text, i);
		} else if (c === '/' && text[i + 1] === '*') {
			i = nestedBlockCommentEnd(text, i);
		} else if (c in CLOSING) {
			const end = closeOfRun(text, i, text.length);
			i = end < 0 ? text.length : end;
		} else if (c === ';') {
			if (visit(start, i)) {
				return;
			}
			start = ++i;
		} else {
			i++;
		}
	}
	visit(start, text.length);
}

function statementRecord(text: string, rawStart: number, rawEnd: number): StatementRecord {
	return { rawStart, rawEnd, text: text.slice(rawStart, rawEnd).trim() };
}

/** The statements of the text in order; always at least one. */
export function locateStatements(text: string): StatementRecord[] {
	const statements: StatementRecord[] = [];
	walkStatements(text, (rawStart, rawEnd) => {
		statements.push(statementRecord(text, rawStart, rawEnd));
		return false;
	});
	return statements;
}

/** The first statement that ends at or after the caret: the caret's statement, found without slicing the others. */
function statementAtCaret(text: string, caret: number): StatementRecord {
	let found: StatementRecord | null = null;
	walkStatements(text, (rawStart, rawEnd) => {
		if (rawEnd < caret) {
			return false;
		}
		found = statementRecord(text, rawStart, rawEnd);
		return true;
	});
	return found!;
}

/** What `caretRunAt` answers for a caret inside a line or block comment. */
const IN_COMMENT = -1;

/**
 * The first quoted run that opens before the caret and is not closed before
 * it: its opening offset; IN_COMMENT when the caret is inside a comment (at
 * the end of a line comment too); null when the caret stands in plain text.
 */
function caretRunAt(text: string, caret: number): number | null {
	const limit = Math.min(Math.max(caret, 0), text.length);
	let i = 0;
	while (i < limit) {
		const c = text[i];
		if (c === '-' && text[i + 1] === '-') {
			i = skipLineComment(text, i);
			if (i >= limit) {
				return IN_COMMENT;
			}
		} else if (c === '/' && text[i + 1] === '*') {
			const end = nestedBlockCommentEnd(text, i);
			// An unclosed comment runs to the end; a closed one holds the caret until its closing "*/" has been typed.
			if (end > limit || (end === limit && !text.startsWith('*/', end - 2))) {
				return IN_COMMENT;
			}
			i = end;
		} else if (c in CLOSING) {
			const end = closeOfRun(text, i, limit);
			if (end < 0) {
				return i;
			}
			i = end;
		} else {
			i++;
		}
	}
	return null;
}

/** The first quoted run that opens before the caret and is not closed before it: its opening offset. Comments never count. */
function openRunBefore(text: string, caret: number): number | null {
	const at = caretRunAt(text, caret);
	return at === IN_COMMENT ? null : at;
}

/** Whether the caret is inside a line or block comment. */
export function isInsideComment(text: string, caret: number): boolean {
	return caretRunAt(text, caret) === IN_COMMENT;
}

/** Whether the caret is inside a single-quoted string, a double-quoted or a bracketed name. Comments never count. */
export function isInsideString(text: string, caret: number): boolean {
	return openRunBefore(text, caret) !== null;
}

/** The open double-quoted or bracketed name the caret is in: where it opens and what has been typed of it. */
export function openQuotedIdentifier(text: string, caret: number): { start: number; partial: string } | null {
	const start = openRunBefore(text, caret);
	if (start === null || text[start] === "'") {
		return null;
	}
	return { start, partial: text.slice(start + 1, Math.min(caret, text.length)) };
}

const NAME_CHAR = /[A-Za-z0-9_$#]/;

/** A closed double-quoted or bracketed name that ends right at the caret. */
export function quotedIdentifierBeforeCaret(text: string, caret: number): { start: number; end: number } | null {
	if (caret <= 0 || caret > text.length) {
		return null;
	}
	const last = text[caret - 1];
	let start = -1;
	if (last === ']') {
		start = text.lastIndexOf('[', caret - 2);
	} else if (last === '"') {
		for (let i = caret - 2; i >= 0; i--) {
			if (text[i] === '"') {
				if (i > 0 && text[i - 1] === '"') {
					i--;
					continue;
				}
				start = i;
				break;
			}
		}
	} else {
		return null;
	}
	if (start < 0 || (start > 0 && NAME_CHAR.test(text[start - 1]))) {
		return null;
	}
	return { start, end: caret };
}

/** The name without any bracket, double-quote or backtick character. */
export function stripIdentifierQuotes(name: string): string {
	return name.replace(/[[\]"`]/g, '');
}

const NAME_PART = new RegExp(IDENT_PART, 'g');

/** A possibly qualified name as "schema.table", lower-cased, each part without its quotes: blanks inside a quoted part stay. */
function normalizedQualifiedName(name: string): string {
	return Array.from(name.matchAll(NAME_PART), m => stripIdentifierQuotes(m[0])).join('.').toLowerCase();
}

/** Table names and aliases of a statement: the first name after each FROM, JOIN, INTO and UPDATE. */
export function collectTableRefs(statement: string): Map<string, string> {
	const refs = new Map<string, string>();
	const pattern = new RegExp(TABLE_REFERENCE.source, 'gi');
	for (let m = pattern.exec(statement); m; m = pattern.exec(statement)) {
		const qualified = normalizedQualifiedName(m[1]);
		if (qualified === '') {
			continue;
		}
		refs.set(qualified.slice(qualified.lastIndexOf('.') + 1), qualified);
		if (m[2] !== undefined) {
			const alias = stripIdentifierQuotes(m[2]).toLowerCase();
			if (alias !== '' && !aliasStopWordSet.has(alias)) {
				refs.set(alias, qualified);
			}
		}
	}
	return refs;
}

const TABLE_AFTER = new Set(['FROM', 'JOIN', 'INTO']);
const COLUMN_AFTER = new Set(['SELECT', 'WHERE', 'ON', 'AND', 'OR', 'HAVING', 'SET', 'BY']);

/** What may come at the caret, from the statement's text before it. */
export function classifyCaretPosition(before: string, statement: string, tableRefs: ReadonlyMap<string, string>): CompletionContextKind {
	const word = TRAILING_WORD.exec(before)?.[1] ?? '';
	const n = word !== '' && !contextKeywords.has(word.toUpperCase()) ? before.slice(0, before.length - word.length) : before;
	const s = n.replace(/[\s;]+$/, '');
	if (s === '') {
		return 'statementStart';
	}
	if (AGGREGATE_ARGUMENT.test(n)) {
		return 'functionArg';
	}
	if (/\b(?:DROP|ALTER)\s+TABLE$/i.test(s) || /(?:^|\s)CREATE(?:\s+TABLE)?$/i.test(s)) {
		return 'ddl';
	}
	const words = s.toUpperCase().match(/[A-Z_][\w$#]*/g) ?? [];
	const a = words[words.length - 1] ?? '';
	const pair = words.length >= 2 ? `${words[words.length - 2]} ${a}` : '';
	if (TABLE_AFTER.has(a) || pair === 'INSERT INTO' || pair === 'DELETE FROM'
		|| ((a === 'UPDATE' || a === 'DELETE') && /^\s*(?:UPDATE|DELETE)\b/i.test(statement))) {
		return 'table';
	}
	if (COLUMN_AFTER.has(a) || /,\s*$/.test(n) || tableRefs.has(a.toLowerCase())) {
		return 'column';
	}
	return 'keyword';
}

function noneContext(): CompletionContext {
	return { kind: 'none', tableRefs: new Map(), typedWord: '', statement: '', beforeCursor: '' };
}

/** The completion context at a caret offset of the whole editor text. */
export function analyzeCompletionContext(text: string, caret: number): CompletionContext {
	return analyzeCaret(text, caret).context;
}

/**
 * The completion context, and the open double-quoted or bracketed name the
 * caret is in (as `openQuotedIdentifier` gives it), from one walk.
 */
export function analyzeCaret(text: string, caret: number): {
	context: CompletionContext;
	openName: { start: number; partial: string } | null;
} {
	if (caret < 0) {
		return { context: noneContext(), openName: null };
	}
	const c = Math.min(caret, text.length);
	const statement = statementAtCaret(text, c);
	const tableRefs = collectTableRefs(statement.text);
	const beforeCursor = text.slice(statement.rawStart, c);

	// One walk answers the three questions: an open quoted name, an open string, a comment.
	const openAt = caretRunAt(text, c);
	if (openAt === IN_COMMENT) {
		// Nothing is offered inside a comment: Enter at its end must stay a line break.
		return { context: noneContext(), openName: null };
	}
	if (openAt !== null && text[openAt] !== "'") {
		const member = MEMBER_ACCESS.exec(text.slice(0, openAt));
		const partial = text.slice(openAt + 1, c);
		const base = { tableRefs, typedWord: partial, statement: statement.text, beforeCursor };
		return {
			context: member
				? { ...base, kind: 'member', qualifier: stripIdentifierQuotes(member[1]), qualifierKind: 'tableOrAlias' }
				: { ...base, kind: 'table' },
			openName: { start: openAt, partial },
		};
	}
	if (openAt !== null) {
		return { context: noneContext(), openName: null };
	}
	const member = MEMBER_ACCESS.exec(beforeCursor);
	if (member) {
		return {
			context: {
				kind: 'member', tableRefs, typedWord: member[2] ?? '', statement: statement.text, beforeCursor,
				qualifier: stripIdentifierQuotes(member[1]), qualifierKind: 'tableOrAlias',
			},
			openName: null,
		};
	}
	return {
		context: {
			kind: classifyCaretPosition(beforeCursor, statement.text, tableRefs),
			tableRefs, typedWord: TRAILING_WORD.exec(beforeCursor)?.[1] ?? '', statement: statement.text, beforeCursor,
		},
		openName: null,
	};
}
