// Finds the statements of a SQL text: one left-to-right scan that ends a
// statement at each top-level ";" (outside quotes, brackets and comments).
//
// The scan reads quotes, comments, dollar-quoted bodies and GO lines by the
// lexis of the tab's database kind (sqlLexing.ts), the one every scanner of
// the page reads by, so that what the editor colours as a comment or a string
// is one to the splitter too. Beyond the lexis:
// - PostgreSQL: a BEGIN ATOMIC … END body is one statement;
// - SQL Server: a GO line ends a statement (it belongs to the statement it
//   ends), and a batch that starts with the definition of a procedure,
//   function, trigger or view is one statement up to its GO;
// - SQLite: CREATE TRIGGER … BEGIN … END is one statement;
// - MySQL: CREATE PROCEDURE, FUNCTION, TRIGGER and EVENT with a compound
//   BEGIN … END body (nested blocks, CASE, IF, LOOP, WHILE, REPEAT inside) is
//   one statement.

import type { DbKind } from './records';
import { goLineEnd, lexisOf, runAt } from './sqlLexing';

/** One statement: offsets in UTF-16 code units, `end` exclusive. */
export interface Statement {
	start: number;
	end: number;
	text: string;
}

const WHITE_SPACE = /\s/;
const IDENTIFIER_CHAR = /[\p{L}\p{N}_$]/u;
const WORD = /[\p{L}\p{N}_$]+/uy;

/** `WHITE_SPACE` and `IDENTIFIER_CHAR` answered from a table for ASCII, since the scan asks for every character. */
const ASCII_WHITE_SPACE = new Uint8Array(128);
const ASCII_IDENTIFIER_CHAR = new Uint8Array(128);
for (let code = 0; code < 128; code++) {
	const c = String.fromCharCode(code);
	ASCII_WHITE_SPACE[code] = WHITE_SPACE.test(c) ? 1 : 0;
	ASCII_IDENTIFIER_CHAR[code] = IDENTIFIER_CHAR.test(c) ? 1 : 0;
}

function isWhiteSpace(c: string): boolean {
	const code = c.charCodeAt(0);
	return code < 128 ? ASCII_WHITE_SPACE[code] === 1 : WHITE_SPACE.test(c);
}

/** Where the word that starts at `pos` ends: ASCII from the table, anything else through `WORD`. */
function wordEnd(text: string, pos: number): number {
	let end = pos;
	while (end < text.length) {
		const code = text.charCodeAt(end);
		if (code >= 128) {
			WORD.lastIndex = pos;
			return pos + (WORD.exec(text) as RegExpExecArray)[0].length;
		}
		if (ASCII_IDENTIFIER_CHAR[code] !== 1) {
			break;
		}
		end++;
	}
	return end;
}

function isIdentifierChar(c: string): boolean {
	const code = c.charCodeAt(0);
	return code < 128 ? ASCII_IDENTIFIER_CHAR[code] === 1 : IDENTIFIER_CHAR.test(c);
}

// ---- Blocks that hold semicolons: tracked word by word per statement ----

const LEADING_WORDS = 8;
const SQLSERVER_MODULES = new Set(['PROC', 'PROCEDURE', 'FUNCTION', 'TRIGGER', 'VIEW']);
const MYSQL_ROUTINES = new Set(['PROCEDURE', 'FUNCTION', 'TRIGGER', 'EVENT']);
const MYSQL_LOOPS = new Set(['IF', 'LOOP', 'WHILE', 'REPEAT']);
const MYSQL_END_FOLLOWERS = new Set(['IF', 'CASE', 'LOOP', 'WHILE', 'REPEAT']);
// Tokens after which IF, LOOP, WHILE and REPEAT start a statement of a stored
// program (elsewhere IF and REPEAT are functions, or part of IF EXISTS).
const MYSQL_STATEMENT_STARTERS = new Set([
	';', ':', ')', 'BEGIN', 'THEN', 'ELSE', 'DO', 'LOOP', 'REPEAT', 'ROW', 'DETERMINISTIC', 'SQL', 'DATA', 'INVOKER',
	'DEFINER',
]);

/** Whether the leading words open a MySQL stored program; null while too few words are known. */
function mysqlRoutineLead(words: readonly string[]): boolean | null {
	if (words.length === 0) {
		return null;
	}
	if (words[0] !== 'CREATE') {
		return false;
	}
	let i = 1;
	const unknown = () => (words.length >= LEADING_WORDS ? false : null);
	if (words[i] === 'OR') {
		if (i + 1 >= words.length) {
			return unknown();
		}
		if (words[i + 1] === 'REPLACE') {
			i += 2;
		}
	}
	if (words[i] === 'DEFINER') {
		// The account: quoted parts are no words; bare ones are up to two (user@host, CURRENT_USER).
		i++;
		for (let skipped = 0; skipped < 2 && !MYSQL_ROUTINES.has(words[i]); skipped++) {
			if (i >= words.length) {
				return unknown();
			}
			i++;
		}
	}
	if (words[i] === 'AGGREGATE') {
		i++;
	}
	if (i >= words.length) {
		return unknown();
	}
	return MYSQL_ROUTINES.has(words[i]);
}

function sqliteTriggerLead(words: readonly string[]): boolean | null {
	if (words[0] !== 'CREATE') {
		return words.length === 0 ? null : false;
	}
	const at = words[1] === 'TEMP' || words[1] === 'TEMPORARY' ? 2 : 1;
	return at < words.length ? words[at] === 'TRIGGER' : null;
}

function sqlserverModuleLead(words: readonly string[]): boolean | null {
	let at: number;
	if (words[0] === 'ALTER') {
		at = 1;
	} else if (words[0] === 'CREATE') {
		if (words[1] === 'OR' && words.length < 3) {
			return null;
		}
		at = words[1] === 'OR' ? (words[2] === 'ALTER' ? 3 : -1) : 1;
	} else {
		return words.length === 0 ? null : false;
	}
	if (at < 0) {
		return false;
	}
	return at < words.length ? SQLSERVER_MODULES.has(words[at]) : null;
}

/** What the scan knows about the statement it is in. */
class StatementState {
	private words: string[] = [];
	private decided = false;
	private block = false;       // a body whose semicolons do not end the statement
	private wholeBatch = false;  // a SQL Server module: only a GO line ends it
	private depth = 0;
	private prev = ';';
	private afterEnd = false;
	private afterBegin = false;
	firstInBatch = true;

	constructor(private readonly kind: DbKind | null) { }

	reset(): void {
		this.words = [];
		this.decided = false;
		this.block = false;
		this.wholeBatch = false;
		this.depth = 0;
		this.prev = ';';
		this.afterEnd = false;
		this.afterBegin = false;
	}

	hasWords(): boolean {
		return this.words.length > 0;
	}

	/** A ";" outside literals and comments: true when it ends the statement. */
	semicolon(): boolean {
		if (this.wholeBatch || this.depth > 0) {
			this.token(';');
			return false;
		}
		return true;
	}

	/** Any other token: punctuation or a quoted part ("'"). */
	token(t: string): void {
		this.prev = t;
		this.afterEnd = false;
		this.afterBegin = false;
	}

	word(raw: string): void {
		// Only the leading words, blocks and the PostgreSQL and MySQL rules look at the words themselves.
		const w = this.kind === 'postgres' || this.kind === 'mysql' || this.block || (!this.decided && this.words.length < LEADING_WORDS)
			? raw.toUpperCase() : raw;
		if (!this.decided && this.words.length < LEADING_WORDS) {
			this.words.push(w);
			this.decide();
		}
		switch (this.kind) {
			case 'postgres': this.postgresWord(w); break;
			case 'mysql': if (this.block) { this.mysqlWord(w); } break;
			case 'sqlite': if (this.block) { this.sqliteWord(w); } break;
			default: break;
		}
		this.prev = w;
	}

	private decide(): void {
		let lead: boolean | null = false;
		if (this.kind === 'mysql') {
			lead = mysqlRoutineLead(this.words);
		} else if (this.kind === 'sqlite') {
			lead = sqliteTriggerLead(this.words);
		} else if (this.kind === 'sqlserver') {
			lead = this.firstInBatch ? sqlserverModuleLead(this.words) : false;
		}
		if (lead === null) {
			return;
		}
		this.decided = true;
		if (lead) {
			this.block = this.kind !== 'sqlserver';
			this.wholeBatch = this.kind === 'sqlserver';
		}
	}

	private postgresWord(w: string): void {
		const afterBegin = this.afterBegin;
		this.afterBegin = w === 'BEGIN';
		if (afterBegin && w === 'ATOMIC') {
			this.depth++;
		} else if (this.depth > 0 && w === 'CASE') {
			this.depth++;
		} else if (this.depth > 0 && w === 'END') {
			this.depth--;
		}
	}

	private sqliteWord(w: string): void {
		if (w === 'BEGIN' || (w === 'CASE' && this.depth > 0)) {
			this.depth++;
		} else if (w === 'END' && this.depth > 0) {
			this.depth--;
		}
	}

	private mysqlWord(w: string): void {
		if (this.afterEnd) {
			this.afterEnd = false;
			if (MYSQL_END_FOLLOWERS.has(w)) {
				return;  // END IF, END CASE, END LOOP …: the END closed it already
			}
		}
		if (w === 'BEGIN' || w === 'CASE') {
			this.depth++;
		} else if (MYSQL_LOOPS.has(w) && MYSQL_STATEMENT_STARTERS.has(this.prev)) {
			this.depth++;
		} else if (w === 'END' && this.depth > 0) {
			this.depth--;
			this.afterEnd = true;
		}
	}
}

/** Adds the statement in `text` from `from` to `to` without the white space around it, when anything is left. */
function pushTrimmed(statements: Statement[], text: string, from: number, to: number): void {
	while (from < to && isWhiteSpace(text[from])) {
		from++;
	}
	while (to > from && isWhiteSpace(text[to - 1])) {
		to--;
	}
	if (to > from) {
		statements.push({ start: from, end: to, text: text.slice(from, to) });
	}
}

/** Splits a SQL text into its statements by the rules of `kind` (null: the plain rules). */
export function splitStatements(text: string, kind: DbKind | null = null): Statement[] {
	const lexis = lexisOf(kind);
	const state = new StatementState(kind);
	const statements: Statement[] = [];
	let start = 0;
	let pos = 0;
	let lineStart = true;  // only white space since the line began, outside everything

	const endStatement = (end: number) => {
		pushTrimmed(statements, text, start, end);
		start = end;
		state.reset();
	};

	while (pos < text.length) {
		const c = text[pos];
		if (lexis.goLines && lineStart && (c === 'G' || c === 'g')) {
			const end = goLineEnd(text, pos);
			if (end >= 0) {
				if (text.slice(start, pos).trim() === '') {
					start = end;  // a GO line that ends no statement is passed over
					state.reset();
				} else {
					endStatement(end);
				}
				state.firstInBatch = true;
				pos = end;
				continue;
			}
		}
		if (c === '\n') {
			lineStart = true;
			pos++;
			continue;
		}
		if (isWhiteSpace(c)) {
			pos++;
			continue;
		}
		lineStart = false;
		const run = runAt(text, pos, lexis);
		if (run !== null) {
			pos = run.end < 0 ? text.length : run.end;
			if (run.state.run !== 'line' && run.state.run !== 'block') {
				state.token("'");
			}
		} else if (c === ';') {
			pos++;
			if (state.semicolon()) {
				const emptyStatement = !state.hasWords();
				endStatement(pos);
				state.firstInBatch = state.firstInBatch && emptyStatement;
			}
		} else if (isIdentifierChar(c)) {
			const word = text.slice(pos, wordEnd(text, pos));
			pos += word.length;
			state.word(word);
		} else {
			state.token(c);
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
	return statementSpanAtOffset(text, offset, kind)?.text ?? null;
}

/** The statement `statementAtOffset` gives, with where it stands in `text`. */
export function statementSpanAtOffset(text: string, offset: number, kind: DbKind | null = null): Statement | null {
	const statements = splitStatements(text, kind);
	if (statements.length === 0) {
		return null;
	}
	const containing = statements.find(s => s.start <= offset && offset <= s.end);
	if (containing) {
		return containing;
	}
	const following = statements.find(s => s.start > offset);
	return following ?? statements[statements.length - 1];
}

const ONLY_BLANKS_AND_SEMICOLONS = /^[\s;]*$/;

/** The statement texts worth sending: lone semicolons and blank pieces drop out. */
export function statementsToRun(text: string, kind: DbKind | null = null): string[] {
	return splitStatements(text, kind).map(s => s.text).filter(t => !ONLY_BLANKS_AND_SEMICOLONS.test(t));
}

/** The toast of a statement-by-statement run that a newer run cut short after `done` of `total` statements. */
export function supersededScriptText(done: number, total: number): string {
	return `Stopped after statement ${done} of ${total}: a newer run started.`;
}

/** The failure of statement `index` (from 0) of a script of `count` run one at a time: which failed, and what ran before it. */
export function scriptFailureText(index: number, count: number, text: string): string {
	const ran = index === 0 ? '' : index === 1 ? ' (statement 1 ran before it)' : ` (statements 1 to ${index} ran before it)`;
	return `Statement ${index + 1} of ${count} failed${ran}: ${text}`;
}
