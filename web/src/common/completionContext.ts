// Classifies the caret position for completion: the caret's statement, the
// tables that statement names and under which aliases, what has been typed
// of the current word, and what may come next (a table, a column, a keyword,
// a member of a qualifier, ...). Pure functions over a text and a caret
// offset in it, run on every keystroke: the editor gives them the window of a
// long text around the caret (caretWindow.ts), which starts where the kind's
// lexis stands in plain text, so that they read it as they would the whole.
// They read quotes and comments by the lexis of the tab's kind (sqlLexing.ts;
// no kind: the plain rules) and parse no SQL. A dollar-quoted body is one
// string to the statement walk, but a caret inside one is in code: a
// function's body is SQL that completion helps to write.

import type { DbKind } from './records';
import { type Lexis, lexisOf, openingAt, runAt, runEnd } from './sqlLexing';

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

/**
 * Walks the statements of the text: `visit` gets the raw start and end of
 * each (the end is the offset of its ";", or the text length for the last)
 * and returns true to stop the walk.
 */
function walkStatements(text: string, lexis: Lexis, visit: (rawStart: number, rawEnd: number) => boolean): void {
	let start = 0;
	let i = 0;
	while (i < text.length) {
		const run = runAt(text, i, lexis);
		if (run !== null) {
			i = run.end < 0 ? text.length : run.end;
		} else if (text[i] === ';') {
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
export function locateStatements(text: string, kind: DbKind | null = null): StatementRecord[] {
	const statements: StatementRecord[] = [];
	walkStatements(text, lexisOf(kind), (rawStart, rawEnd) => {
		statements.push(statementRecord(text, rawStart, rawEnd));
		return false;
	});
	return statements;
}

/** The first statement that ends at or after the caret: the caret's statement, found without slicing the others. */
function statementAtCaret(text: string, caret: number, lexis: Lexis): StatementRecord {
	let found: StatementRecord | null = null;
	walkStatements(text, lexis, (rawStart, rawEnd) => {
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
function caretRunAt(text: string, caret: number, lexis: Lexis): number | null {
	const limit = Math.min(Math.max(caret, 0), text.length);
	let i = 0;
	while (i < limit) {
		const opening = openingAt(text, i, lexis);
		if (opening === null) {
			i++;
			continue;
		}
		const { state } = opening;
		if (state.run === 'line') {
			i = runEnd(text, i + opening.length, state, lexis);
			if (i >= limit) {
				return IN_COMMENT;
			}
		} else if (state.run === 'block') {
			const end = runEnd(text, i + opening.length, state, lexis);
			// An unclosed comment runs to the end; a closed one holds the caret until its closing "*/" has been typed.
			if (end < 0 || end > limit) {
				return IN_COMMENT;
			}
			i = end;
		} else {
			const end = runEnd(text, i + opening.length, state, lexis, limit);
			if (end >= 0) {
				i = end;
			} else if (state.run === 'dollar') {
				i += opening.length;  // in a body: its text is read as code
			} else {
				return i + opening.length - 1;  // the quote itself, also of E'…'
			}
		}
	}
	return null;
}

/** The first quoted run that opens before the caret and is not closed before it: its opening offset. Comments never count. */
function openRunBefore(text: string, caret: number, kind: DbKind | null): number | null {
	const at = caretRunAt(text, caret, lexisOf(kind));
	return at === IN_COMMENT ? null : at;
}

/** Whether the caret is inside a line or block comment. */
export function isInsideComment(text: string, caret: number, kind: DbKind | null = null): boolean {
	return caretRunAt(text, caret, lexisOf(kind)) === IN_COMMENT;
}

/** Whether the caret is inside a single-quoted string, a double-quoted or a bracketed name. Comments never count. */
export function isInsideString(text: string, caret: number, kind: DbKind | null = null): boolean {
	return openRunBefore(text, caret, kind) !== null;
}

/** The open double-quoted or bracketed name the caret is in: where it opens and what has been typed of it. */
export function openQuotedIdentifier(text: string, caret: number, kind: DbKind | null = null): { start: number; partial: string } | null {
	const start = openRunBefore(text, caret, kind);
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

/** The completion context at a caret offset of the text. */
export function analyzeCompletionContext(text: string, caret: number, kind: DbKind | null = null): CompletionContext {
	return analyzeCaret(text, caret, kind).context;
}

/**
 * The completion context, and the open double-quoted or bracketed name the
 * caret is in (as `openQuotedIdentifier` gives it), from one walk.
 */
export function analyzeCaret(text: string, caret: number, kind: DbKind | null = null): {
	context: CompletionContext;
	openName: { start: number; partial: string } | null;
} {
	if (caret < 0) {
		return { context: noneContext(), openName: null };
	}
	const c = Math.min(caret, text.length);
	const lexis = lexisOf(kind);
	const statement = statementAtCaret(text, c, lexis);
	const tableRefs = collectTableRefs(statement.text);
	const beforeCursor = text.slice(statement.rawStart, c);

	// One walk answers the three questions: an open quoted name, an open string, a comment.
	const openAt = caretRunAt(text, c, lexis);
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
