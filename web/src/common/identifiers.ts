// Finds SQL identifiers in plain text without parsing SQL: the identifier
// under the caret, dotted names split into their parts and unquoted, comments
// and string literals masked, and per statement the tables it reads (with
// their aliases and the names it defines), from which the semantic
// highlighter picks column references and calls whose "(" stands on a later
// line. Offsets are character offsets into the text given.

import type { DbKind, SchemaTable } from './records';
import { lexisOf, runAt } from './sqlLexing';

/** One name part: [bracketed], "double-quoted", `backticked` or a bare word. */
const NAME_PART = String.raw`(?:\[[^\]]*\]|"[^"]*"|` + '`[^`]*`' + String.raw`|[A-Za-z_@#$][A-Za-z0-9_@#$]*)`;

/** A dotted identifier: name parts joined by "." with no white space around the dots. */
export const IDENTIFIER_PATTERN = new RegExp(`${NAME_PART}(?:\\.${NAME_PART})*`, 'g');

export interface IdentifierSpan {
	text: string;
	start: number;
	end: number;
}

/** The identifier under the caret, in 1-based editor columns (end exclusive). */
export interface CaretIdentifier {
	name: string;
	startColumn: number;
	endColumn: number;
}

export interface ScopeTable {
	schema: string | null;
	/** As written, unquoted. */
	table: string;
	/** Lower-cased column names; empty when the table is not in the schema list. */
	columns: ReadonlySet<string>;
}

export interface StatementScope {
	tables: ScopeTable[];
	/** Lower-cased table name or alias -> its table. */
	aliasToTable: Map<string, ScopeTable>;
	/** Lower-cased names the statement defines: tables, aliases, every name after AS. */
	definedNames: Set<string>;
}

/** A marked range, offsets into the statement text. */
export interface TextSpan {
	start: number;
	end: number;
}

/** Every dotted identifier of the text, left to right, without overlap. */
export function scanIdentifiers(text: string): IdentifierSpan[] {
	// Both marking rules scan the same masked statement in turn.
	if (text === lastScan.text) {
		return [...lastScan.spans];
	}
	lastScan.text = text;
	lastScan.spans = scan(text);
	return [...lastScan.spans];
}

const lastScan: { text: string; spans: IdentifierSpan[] } = { text: '', spans: [] };

function scan(text: string): IdentifierSpan[] {
	const spans: IdentifierSpan[] = [];
	const pattern = new RegExp(IDENTIFIER_PATTERN.source, 'g');
	for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
		spans.push({ text: m[0], start: m.index, end: m.index + m[0].length });
	}
	return spans;
}

/** The identifier at a 1-based column of a line; the caret just after its last character counts. */
export function identifierAtColumn(lineText: string, column: number): CaretIdentifier | null {
	const caret = Math.min(Math.max(column - 1, 0), lineText.length);
	for (const span of scanIdentifiers(lineText)) {
		if (span.start > caret) {
			break;
		}
		if (caret <= span.end) {
			return { name: span.text, startColumn: span.start + 1, endColumn: span.end + 1 };
		}
	}
	return null;
}

/** The parts of a dotted name, quotes and brackets kept: "[dbo].[my.table]" gives "[dbo]" and "[my.table]". */
export function splitQualifiedName(name: string): string[] {
	const parts: string[] = [];
	let current = '';
	let depth = 0;
	let openQuote: string | null = null;
	for (const c of name) {
		if (openQuote !== null) {
			current += c;
			if (c === openQuote) {
				openQuote = null;
			}
			continue;
		}
		if (c === '[') {
			depth++;
		} else if (c === ']') {
			depth = Math.max(depth - 1, 0);
		} else if (c === '"' || c === '`') {
			openQuote = c;
		} else if (c === '.' && depth === 0) {
			parts.push(current);
			current = '';
			continue;
		}
		current += c;
	}
	parts.push(current);
	return parts.map(p => p.trim()).filter(p => p !== '');
}

/** A name part without its brackets or quotes; backticks quote only for MySQL and SQLite. Doubled quotes stay. */
export function unquoteIdentifier(part: string, kind: DbKind | null): string {
	const text = part.trim();
	if (text.length >= 2) {
		const first = text[0];
		const last = text[text.length - 1];
		if ((first === '[' && last === ']') || (first === '"' && last === '"')
			|| (first === '`' && last === '`' && (kind === 'mysql' || kind === 'sqlite'))) {
			return text.slice(1, -1);
		}
	}
	return text;
}

/**
 * The text with every comment and string literal (dollar-quoted bodies
 * among them) replaced by as many blanks, so that offsets stay; quotes and
 * comments are read by the kind's lexis (sqlLexing.ts). An unclosed comment
 * or literal stays as it is. Quoted names are passed over unmasked, so a
 * quote inside one opens no literal.
 */
export function maskCommentsAndStrings(text: string, kind: DbKind | null = null): string {
	// The scope and both marking rules mask the same statement in turn.
	if (text === lastMasked.text && kind === lastMasked.kind) {
		return lastMasked.masked;
	}
	lastMasked.text = text;
	lastMasked.kind = kind;
	lastMasked.masked = maskText(text, kind);
	return lastMasked.masked;
}

const lastMasked: { text: string; kind: DbKind | null; masked: string } = { text: '', kind: null, masked: '' };

function maskText(text: string, kind: DbKind | null): string {
	const lexis = lexisOf(kind);
	let masked = '';
	let copied = 0;
	let i = 0;
	while (i < text.length) {
		const run = runAt(text, i, lexis);
		if (run === null) {
			i++;
			continue;
		}
		const { state, end } = run;
		if (end < 0) {
			i++;
		} else if (state.run === 'quote' && state.close !== "'") {
			i = end;
		} else {
			masked += text.slice(copied, i) + ' '.repeat(end - i);
			copied = end;
			i = end;
		}
	}
	return masked + text.slice(copied);
}

const SCOPE_PART = String.raw`(?:\[[^\]]*\]|"[^"]*"|` + '`[^`]*`' + String.raw`|[A-Za-z_@#][A-Za-z0-9_@#$]*)`;
const TARGET = new RegExp(String.raw`(?:FROM|JOIN|UPDATE)\s+(${SCOPE_PART}(?:\s*\.\s*${SCOPE_PART}){0,2})`, 'gi');
const ALIAS_AFTER_TARGET = new RegExp(String.raw`\s+(?:AS\s+)?(${SCOPE_PART})`, 'iy');
const CALL_PAREN_AHEAD = /\s*\(/y;
const DEFINED_AFTER_AS = /(?<![A-Za-z0-9_@#$])AS\s+([A-Za-z_@#][A-Za-z0-9_@#$]*)/gi;

function unquotedParts(name: string, kind: DbKind | null): string[] {
	return splitQualifiedName(name).map(part => unquoteIdentifier(part, kind));
}

/** Per schema list: its tables by lower-cased name, in list order. Lists are replaced, never changed, on reload. */
const tablesByName = new WeakMap<readonly SchemaTable[], Map<string, SchemaTable[]>>();
/** Per schema table: its lower-cased column names. */
const columnSets = new WeakMap<SchemaTable, Set<string>>();

function tablesNamed(schema: readonly SchemaTable[], nameLower: string): readonly SchemaTable[] {
	let index = tablesByName.get(schema);
	if (!index) {
		index = new Map();
		for (const table of schema) {
			const key = table.name.toLowerCase();
			const list = index.get(key);
			if (list) {
				list.push(table);
			} else {
				index.set(key, [table]);
			}
		}
		tablesByName.set(schema, index);
	}
	return index.get(nameLower) ?? [];
}

function columnSetOf(table: SchemaTable): Set<string> {
	let columns = columnSets.get(table);
	if (!columns) {
		columns = new Set(table.columns.map(c => c.name.toLowerCase()));
		columnSets.set(table, columns);
	}
	return columns;
}

function scopeTableFor(schemaName: string | null, table: string, schema: readonly SchemaTable[]): ScopeTable {
	const schemaLower = schemaName?.toLowerCase() ?? null;
	const entry = tablesNamed(schema, table.toLowerCase()).find(t => schemaLower === null || t.schema.toLowerCase() === schemaLower);
	return { schema: schemaName, table, columns: entry ? columnSetOf(entry) : new Set() };
}

/** The tables one statement reads, their aliases and the names it defines. */
export function buildStatementScope(statement: string, schema: readonly SchemaTable[], kind: DbKind | null,
	reserved: ReadonlySet<string>): StatementScope {
	const masked = maskCommentsAndStrings(statement, kind);
	const scope: StatementScope = { tables: [], aliasToTable: new Map(), definedNames: new Set() };
	const targets = new RegExp(TARGET.source, 'gi');
	for (let m = targets.exec(masked); m; m = targets.exec(masked)) {
		const targetEnd = m.index + m[0].length;
		let alias: string | null = null;
		ALIAS_AFTER_TARGET.lastIndex = targetEnd;
		const aliasMatch = ALIAS_AFTER_TARGET.exec(masked);
		if (aliasMatch && !reserved.has(aliasMatch[1].toUpperCase())) {
			alias = aliasMatch[1];
			targets.lastIndex = targetEnd + aliasMatch[0].length;
		}
		CALL_PAREN_AHEAD.lastIndex = targetEnd;
		if (CALL_PAREN_AHEAD.test(masked)) {
			continue;
		}
		const parts = unquotedParts(m[1], kind);
		if (parts.length === 0) {
			continue;
		}
		const tableName = parts[parts.length - 1];
		const table = scopeTableFor(parts.length >= 2 ? parts[parts.length - 2] : null, tableName, schema);
		scope.tables.push(table);
		const key = tableName.toLowerCase();
		scope.definedNames.add(key);
		if (!scope.aliasToTable.has(key)) {
			scope.aliasToTable.set(key, table);
		}
		if (alias !== null) {
			const name = unquoteIdentifier(alias, kind).toLowerCase();
			if (name !== '' && !reserved.has(name.toUpperCase())) {
				scope.aliasToTable.set(name, table);
				scope.definedNames.add(name);
			}
		}
	}
	const defined = new RegExp(DEFINED_AFTER_AS.source, 'gi');
	for (let m = defined.exec(masked); m; m = defined.exec(masked)) {
		scope.definedNames.add(m[1].toLowerCase());
	}
	return scope;
}

function hasColumn(scope: StatementScope, name: string): boolean {
	return scope.tables.some(t => t.columns.has(name));
}

/** Identifiers of the statement that name a column of a table it reads. */
export function findColumnReferences(statement: string, scope: StatementScope, kind: DbKind | null,
	reserved: ReadonlySet<string>): TextSpan[] {
	const masked = maskCommentsAndStrings(statement, kind);
	const spans: TextSpan[] = [];
	for (const span of scanIdentifiers(masked)) {
		if (reserved.has(span.text.toUpperCase())) {
			continue;
		}
		CALL_PAREN_AHEAD.lastIndex = span.end;
		if (CALL_PAREN_AHEAD.test(masked)) {
			continue;
		}
		const parts = unquotedParts(span.text, kind);
		if (parts.length === 0) {
			continue;
		}
		const last = parts[parts.length - 1].toLowerCase();
		if (parts.length >= 2) {
			const table = scope.aliasToTable.get(parts[parts.length - 2].toLowerCase());
			if (table?.columns.has(last)) {
				spans.push({ start: span.start, end: span.end });
			}
		} else if (!scope.definedNames.has(last) && hasColumn(scope, last)) {
			spans.push({ start: span.start, end: span.end });
		}
	}
	return spans;
}

/** Blanks, one line break, blank lines, blanks, then "(": a call whose parenthesis is on a later line. */
const PAREN_ON_LATER_LINE = /[ \t]*\r?\n(?:[ \t]*\r?\n)*[ \t]*\(/y;
const AFTER_FROM_OR_JOIN = /(?:FROM|JOIN)\s*$/i;

/** Names of calls whose opening parenthesis stands on a later line. */
export function findMultilineCallNames(statement: string, scope: StatementScope, kind: DbKind | null,
	reserved: ReadonlySet<string>): TextSpan[] {
	const masked = maskCommentsAndStrings(statement, kind);
	const spans: TextSpan[] = [];
	for (const span of scanIdentifiers(masked)) {
		PAREN_ON_LATER_LINE.lastIndex = span.end;
		if (!PAREN_ON_LATER_LINE.test(masked) || reserved.has(span.text.toUpperCase())) {
			continue;
		}
		const parts = unquotedParts(span.text, kind);
		if (parts.length === 0) {
			continue;
		}
		if (parts.length === 1) {
			const name = parts[0].toLowerCase();
			if (scope.definedNames.has(name) || hasColumn(scope, name) || AFTER_FROM_OR_JOIN.test(masked.slice(0, span.start))) {
				continue;
			}
		}
		spans.push({ start: span.start, end: span.end });
	}
	return spans;
}
