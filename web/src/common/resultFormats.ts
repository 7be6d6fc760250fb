// The text forms of a result set: CSV, TSV, Markdown, JSON, an HTML page and
// INSERT statements, plus the IN-list of one column and the table-name guess
// that prefills the INSERT dialog. Pure functions over a `QueryResult`: every
// row in delivered order. Integers beyond 2^53 arrive as BigInt and are
// written with all their digits in every form.

import { compactJson } from './cells';
import { specialUnits, textOf, type SpecialUnits, type TextOut } from './chunkedText';
import type { CellValue, DbKind, QueryResult } from './records';
import { commentText } from './commentText';

export type ExportFormat = 'csv' | 'tsv' | 'markdown' | 'json' | 'html' | 'inserts';

export interface ExportFormatInfo {
	key: ExportFormat;
	label: string;
	extension: string;
	mime: string;
}

/** The formats in menu order. */
export const EXPORT_FORMATS: readonly ExportFormatInfo[] = [
	{ key: 'csv', label: 'CSV', extension: 'csv', mime: 'text/csv' },
	{ key: 'tsv', label: 'TSV (Excel paste)', extension: 'tsv', mime: 'text/tab-separated-values' },
	{ key: 'markdown', label: 'Markdown table', extension: 'md', mime: 'text/markdown' },
	{ key: 'json', label: 'JSON', extension: 'json', mime: 'application/json' },
	{ key: 'html', label: 'HTML table', extension: 'html', mime: 'text/html' },
	{ key: 'inserts', label: 'SQL INSERTs', extension: 'sql', mime: 'text/plain' },
];

export function exportFormatInfo(key: ExportFormat): ExportFormatInfo {
	return EXPORT_FORMATS.find(f => f.key === key)!;
}

export const INSERT_CHUNK_ROWS = 1000;

/** The UTC time as "2024-05-01-13-45-09", for file names. */
export function fileStamp(now = new Date()): string {
	return now.toISOString().slice(0, 19).replace(/[:T]/g, '-');
}

/**
 * Writes a text form: the `head` lines, then one line per row, each `open` +
 * every cell through `cell` joined by `separator` + `close`, then the `tail`
 * lines; lines joined by `lineBreak`. Missing cells count as null. The
 * pieces go to `out` as they come, so that no line is built on its own.
 */
function writeRowLines(out: TextOut, result: QueryResult, lineBreak: string, head: string[], tail: string[],
	line: { open: string; separator: string; close: string; cell: (out: TextOut, value: CellValue) => void }): void {
	const columnCount = result.columns.length;
	const rows = result.rows;
	const { open, separator, close, cell } = line;
	head.forEach((text, i) => {
		if (i > 0) {
			out.add(lineBreak);
		}
		out.add(text);
	});
	// What stands between two lines' cells: the end of one, the line break, the start of the next.
	const between = close + lineBreak + open;
	if (columnCount === 0) {
		for (let r = 0; r < rows.length; r++) {
			out.add(r === 0 && head.length === 0 ? open + close : lineBreak + open + close);
		}
	} else {
		const first = head.length > 0 ? lineBreak + open : open;
		for (let r = 0; r < rows.length; r++) {
			const row = rows[r];
			out.add(r > 0 ? between : first);
			cell(out, row[0]);
			for (let c = 1; c < columnCount; c++) {
				out.add(separator);
				cell(out, row[c]);
			}
		}
		if (rows.length > 0) {
			out.add(close);
		}
	}
	tail.forEach((text, i) => {
		if (i > 0 || head.length > 0 || rows.length > 0) {
			out.add(lineBreak);
		}
		out.add(text);
	});
}

/**
 * Writes the `cellText` of a cell (or `nullText`), a text through `field`
 * when it holds one of the format's `special` units (numbers and booleans
 * never do).
 */
function writeTextCell(out: TextOut, value: CellValue, special: SpecialUnits, field: (text: string) => string, nullText = ''): void {
	switch (typeof value) {
		case 'string':
			if (!out.addPlain(value, special)) {
				out.add(field(value));
			}
			return;
		case 'number':
			if (Object.is(value, -0)) {
				out.add('-0');
			} else {
				out.addNumber(value);
			}
			return;
		case 'bigint':
			out.add(value.toString());
			return;
		case 'boolean':
			out.add(value ? 'true' : 'false');
			return;
	}
	if (value === null || value === undefined) {
		out.add(nullText);
		return;
	}
	const text = compactJson(value);
	if (!out.addPlain(text, special)) {
		out.add(field(text));
	}
}

const CSV_SPECIAL = specialUnits('"\n\r,');

function csvField(text: string): string {
	return CSV_SPECIAL.pattern.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const csvCell = (out: TextOut, value: CellValue) => writeTextCell(out, value, CSV_SPECIAL, csvField);

function writeCsv(out: TextOut, result: QueryResult): void {
	writeRowLines(out, result, '\r\n', [result.columns.map(csvField).join(',')], [], { open: '', separator: ',', close: '', cell: csvCell });
}

export const toCsv = (result: QueryResult): string => textOf(out => writeCsv(out, result));

const TSV_SPECIAL = specialUnits('\t\n');

function tsvField(text: string): string {
	return TSV_SPECIAL.pattern.test(text) ? text.replace(/\t/g, ' ').replace(/\r?\n/g, ' ') : text;
}

const tsvCell = (out: TextOut, value: CellValue) => writeTextCell(out, value, TSV_SPECIAL, tsvField);

function writeTsv(out: TextOut, result: QueryResult): void {
	writeRowLines(out, result, '\n', [result.columns.map(tsvField).join('\t')], [], { open: '', separator: '\t', close: '', cell: tsvCell });
}

export const toTsv = (result: QueryResult): string => textOf(out => writeTsv(out, result));

const MARKDOWN_SPECIAL = specialUnits('|\n');

function markdownField(text: string): string {
	return MARKDOWN_SPECIAL.pattern.test(text) ? text.replace(/\|/g, '\\|').replace(/\r?\n/g, ' ') : text;
}

const markdownCell = (out: TextOut, value: CellValue) => writeTextCell(out, value, MARKDOWN_SPECIAL, markdownField);

function writeMarkdown(out: TextOut, result: QueryResult): void {
	const head = [
		`| ${result.columns.map(markdownField).join(' | ')} |`,
		`| ${result.columns.map(() => '---').join(' | ')} |`,
	];
	writeRowLines(out, result, '\n', head, [], { open: '| ', separator: ' | ', close: ' |', cell: markdownCell });
}

export const toMarkdown = (result: QueryResult): string => textOf(out => writeMarkdown(out, result));

// Texts that JSON writes as they are between quotes: no quote, backslash,
// control character or lone surrogate (which the standard writer escapes).
const JSON_SPECIAL = specialUnits(`"\\${Array.from({ length: 0x20 }, (_, code) => String.fromCharCode(code)).join('')}`, true);

function jsonString(text: string): string {
	return JSON_SPECIAL.pattern.test(text) ? JSON.stringify(text) : `"${text}"`;
}

/** JSON text of a value at an indentation, two blanks per level, one member per line. */
function prettyJson(value: CellValue, indent: string): string {
	switch (typeof value) {
		case 'string':
			return jsonString(value);
		case 'number':
			return Number.isFinite(value) ? (Object.is(value, -0) ? '-0' : String(value)) : 'null';
		case 'bigint':
			return value.toString();
		case 'boolean':
			return value ? 'true' : 'false';
	}
	if (value === null || value === undefined) {
		return 'null';
	}
	const inner = `${indent}  `;
	if (Array.isArray(value)) {
		if (value.length === 0) {
			return '[]';
		}
		return `[\n${value.map(v => inner + prettyJson(v, inner)).join(',\n')}\n${indent}]`;
	}
	const keys = Object.keys(value);
	if (keys.length === 0) {
		return '{}';
	}
	const members = keys.map(key => `${inner}${jsonString(key)}: ${prettyJson((value as Record<string, CellValue>)[key], inner)}`);
	return `{\n${members.join(',\n')}\n${indent}}`;
}

function writeJson(out: TextOut, result: QueryResult): void {
	const rows = result.rows;
	const jsonColumns = new Set(result.json_columns ?? []);
	if (rows.length === 0) {
		out.add('[]');
		return;
	}
	// A later column of the same name wins, in the place of the first.
	const slots = new Map<string, number>();
	result.columns.forEach((name, index) => slots.set(name, index));
	const members = [...slots];
	out.add('[\n');
	if (members.length === 0) {
		for (let r = 0; r < rows.length; r++) {
			out.add(r === 0 ? '  {}' : ',\n  {}');
		}
		out.add('\n]');
		return;
	}
	// Each member's text up to its value: the object's opening before the first, a comma before the others.
	const keys = members.map(([name], m) => `${m === 0 ? '  {\n' : ',\n'}    ${jsonString(name)}: `);
	const indexes = members.map(([, index]) => index);
	// A JSON column's text is its value, embedded as the server wrote it: every digit of a number stays.
	const asJson = indexes.map(index => jsonColumns.has(index));
	// Member texts per row: the first row's, then those of every later row, whose first member follows the end
	// of the row before; each also with the opening quote of a text value.
	const later = keys.map((key, m) => m === 0 ? `\n  },\n${key}` : key);
	const withQuote = (texts: string[]) => texts.map(text => `${text}"`);
	const [firstQuoted, laterQuoted] = [withQuote(keys), withQuote(later)];
	for (let r = 0; r < rows.length; r++) {
		const row = rows[r];
		const plain = r === 0 ? keys : later;
		const quoted = r === 0 ? firstQuoted : laterQuoted;
		for (let m = 0; m < keys.length; m++) {
			const value = row[indexes[m]];
			if (asJson[m] && typeof value === 'string') {
				out.add(plain[m]);
				out.add(value.trim());
			} else if (typeof value === 'string') {
				out.add(quoted[m]);
				// The standard writer's text without its opening quote, written already.
				out.add(out.addPlain(value, JSON_SPECIAL) ? '"' : JSON.stringify(value).slice(1));
			} else if (typeof value === 'number' && Number.isFinite(value) && !Object.is(value, -0)) {
				out.add(plain[m]);
				out.addNumber(value);
			} else {
				out.add(plain[m]);
				out.add(prettyJson(value, '    '));
			}
		}
	}
	out.add('\n  }\n]');
}

export const toJson = (result: QueryResult): string => textOf(out => writeJson(out, result));

const HTML_SPECIAL = specialUnits('&<>"');

function escapeHtml(text: string): string {
	return HTML_SPECIAL.pattern.test(text)
		? text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
		: text;
}

const htmlCell = (out: TextOut, value: CellValue) => writeTextCell(out, value, HTML_SPECIAL, escapeHtml, 'NULL');

function writeHtmlDocument(out: TextOut, result: QueryResult, title: string): void {
	const headerCells = result.columns.map(name => `<th>${escapeHtml(name)}</th>`).join('');
	const head = [
		'<!doctype html>',
		`<html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>`,
		'<style>',
		'body{background:#2b2b2b;color:#a9b7c6;font-family:Menlo,Consolas,monospace;font-size:12px;padding:16px}',
		'table{border-collapse:collapse}th,td{border:1px solid #515151;padding:5px 10px;text-align:left;white-space:pre}',
		'th{background:#3c3f41;color:#bbb}.meta{color:#808080;margin-bottom:12px}',
		'</style></head>',
		`<body><div class="meta">${result.rows.length.toLocaleString()} rows</div>`,
		`<table><thead><tr>${headerCells}</tr></thead><tbody>`,
	];
	const tail = ['</tbody></table></body></html>'];
	writeRowLines(out, result, '\n', head, tail, result.columns.length === 0
		? { open: '<tr>', separator: '', close: '</tr>', cell: htmlCell }
		: { open: '<tr><td>', separator: '</td><td>', close: '</td></tr>', cell: htmlCell });
}

export const toHtmlDocument = (result: QueryResult, title: string): string => textOf(out => writeHtmlDocument(out, result, title));

const CLOSERS: Record<string, string> = { '[': ']', '"': '"', '`': '`' };

/** The parts of a possibly quoted, dotted name; quotes are kept, empty parts dropped. */
export function splitNameParts(name: string): string[] {
	const parts: string[] = [];
	let current = '';
	for (let i = 0; i < name.length; i++) {
		const ch = name[i];
		const closer = CLOSERS[ch];
		if (closer !== undefined) {
			current += ch;
			i++;
			while (i < name.length) {
				if (name[i] === closer) {
					if (name[i + 1] === closer) {
						current += closer + closer;
						i += 2;
						continue;
					}
					current += closer;
					break;
				}
				current += name[i++];
			}
		} else if (ch === '.') {
			parts.push(current);
			current = '';
		} else {
			current += ch;
		}
	}
	parts.push(current);
	return parts.map(p => p.trim()).filter(p => p !== '');
}

function unquotePart(part: string): string {
	if (part.length >= 2) {
		const closer = CLOSERS[part[0]];
		if (closer !== undefined && part[part.length - 1] === closer) {
			return part.slice(1, -1).split(closer + closer).join(closer);
		}
	}
	return part;
}

/** A table or column name quoted for a database kind; "a.b" is two parts. */
export function quoteIdentifier(name: string, kind: DbKind | null): string {
	const quote = kind === 'mysql'
		? (p: string) => `\`${p.replace(/`/g, '``')}\``
		: kind === 'postgres' || kind === 'sqlite'
			? (p: string) => `"${p.replace(/"/g, '""')}"`
			: (p: string) => `[${p.replace(/]/g, ']]')}]`;
	const parts = splitNameParts(name);
	if (parts.length === 0) {
		return quote('?');
	}
	return parts.map(p => quote(unquotePart(p))).join('.');
}

const NON_ASCII = /[^\x00-\x7f]/;

/**
 * What the cells of one column show of its type, for the literals that need
 * it: binary (the reply says so: its "0x…" texts are bytes), floats (it holds
 * numbers: "NaN" and "±Infinity" texts in it are floating values) and
 * decimals (it holds decimal numerals as text: those texts are numeric ones).
 */
export interface LiteralColumn {
	binary: boolean;
	floats: boolean;
	decimals: boolean;
	/** The reply says its cells are JSON columns' values: each text is written as it is, the value's JSON text. */
	json?: boolean;
}

const DECIMAL_NUMERAL = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
/** The back end's form of bytes: "0x" and two upper-case digits per byte. */
const HEX_LITERAL = /^0x(?:[0-9A-F]{2})*$/;

function isNonFinite(text: string): boolean {
	return text === 'NaN' || text === 'Infinity' || text === '-Infinity';
}

/** The `LiteralColumn` of every column of a result. */
export function literalColumns(result: QueryResult): LiteralColumn[] {
	const binary = new Set(result.binary_columns ?? []);
	const json = new Set(result.json_columns ?? []);
	return result.columns.map((_, c) => {
		if (json.has(c)) {
			return JSON_FORM;
		}
		let floats = false;
		let decimals = false;
		for (const row of result.rows) {
			const value = row[c];
			if (typeof value === 'number') {
				floats = true;
				break;
			}
			if (!decimals && typeof value === 'string' && DECIMAL_NUMERAL.test(value)) {
				decimals = true;
			}
		}
		return { binary: binary.has(c), floats, decimals };
	});
}

const NO_FORM: LiteralColumn = { binary: false, floats: false, decimals: false };
const JSON_FORM: LiteralColumn = { binary: false, floats: false, decimals: false, json: true };

function hexOfUtf8(text: string): string {
	let hex = '';
	for (const byte of new TextEncoder().encode(text)) {
		hex += byte.toString(16).toUpperCase().padStart(2, '0');
	}
	return hex;
}

const quoted = (text: string) => `'${text.replace(/'/g, "''")}'`;

// Characters a plain quoted literal would not give back as they are, per kind: PostgreSQL reads backslash
// escapes in plain literals when standard_conforming_strings is off, MySQL unless NO_BACKSLASH_ESCAPES is on;
// SQLite and SQL Server literals cannot hold NUL, nor can the clients that read an exported script; and a
// carriage return is dropped or turned into a line end by the clients and editors a script goes through.
const MYSQL_UNSAFE = /[\\\x00-\x08\x0b-\x1f]/;
const CONTROL = /[\x00-\x08\x0b-\x1f]/;

/** A text as a string literal that every session setting of the kind reads as that text. */
function stringLiteral(text: string, kind: DbKind | null): string {
	switch (kind) {
		case 'postgres':
			// E'' reads backslash escapes whatever standard_conforming_strings says.
			return /[\\\r]/.test(text) ? `E${quoted(text.replace(/\\/g, '\\\\').replace(/\r/g, '\\r'))}` : quoted(text);
		case 'mysql':
			// A hex literal with its character set means the same with and without NO_BACKSLASH_ESCAPES.
			return MYSQL_UNSAFE.test(text) ? `_utf8mb4 X'${hexOfUtf8(text)}'` : quoted(text);
		case 'sqlite':
			return /[\0\r]/.test(text) ? `CAST(X'${hexOfUtf8(text)}' AS TEXT)` : quoted(text);
		case 'sqlserver': {
			const opening = NON_ASCII.test(text) ? 'N' : '';
			if (!CONTROL.test(text)) {
				return opening + quoted(text);
			}
			// Control characters as NCHAR(n) between the quoted runs, after an empty text of nvarchar(max): a chain of
			// shorter texts would be cut at 4,000 characters.
			const pieces: string[] = ["CAST(N'' AS nvarchar(max))"];
			let run = '';
			for (const ch of text) {
				if (CONTROL.test(ch)) {
					if (run !== '') {
						pieces.push(`N${quoted(run)}`);
						run = '';
					}
					pieces.push(`NCHAR(${ch.charCodeAt(0)})`);
				} else {
					run += ch;
				}
			}
			if (run !== '') {
				pieces.push(`N${quoted(run)}`);
			}
			return pieces.join(' + ');
		}
		default:
			return quoted(text);
	}
}

/** Bytes ("0x…" hex digits) as the kind's binary literal. */
function binaryLiteral(hexDigits: string, kind: DbKind | null): string {
	switch (kind) {
		case 'postgres':
			return `decode('${hexDigits}', 'hex')`;
		case 'mysql':
		case 'sqlite':
			return `X'${hexDigits}'`;
		default:
			return `0x${hexDigits}`;
	}
}

/** A floating value that is not finite ("NaN", "Infinity", "-Infinity"), or none where the kind has no such value. */
function nonFiniteLiteral(text: string, kind: DbKind | null, column: LiteralColumn): string | null {
	if (kind === 'postgres') {
		return `'${text}'::${column.floats ? 'float8' : 'numeric'}`;
	}
	if (kind === 'sqlite' && column.floats && text !== 'NaN') {
		// SQLite reads a real too large for a double as ±Inf.
		return text === 'Infinity' ? '9e999' : '-9e999';
	}
	return null;
}

function numberLiteral(value: number, kind: DbKind | null): string {
	if (Number.isFinite(value)) {
		// PostgreSQL reads -0 as the integer 0: the sign stays only in a float's text.
		return Object.is(value, -0) ? (kind === 'postgres' ? "'-0'::float8" : '-0') : String(value);
	}
	return 'NULL';
}

/** A text cell's literal: bytes in a binary column, a non-finite float in a numeric one, else a string. */
function textLiteral(text: string, kind: DbKind | null, column: LiteralColumn): string {
	if (column.binary && HEX_LITERAL.test(text)) {
		return binaryLiteral(text.slice(2), kind);
	}
	if ((column.floats || column.decimals) && isNonFinite(text)) {
		const literal = nonFiniteLiteral(text, kind, column);
		if (literal !== null) {
			return literal;
		}
	}
	return stringLiteral(text, kind);
}

// Texts that every kind writes between plain quotes as they are.
const PLAIN_LITERAL_SPECIAL = specialUnits("'\\\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f");

/** The literal of a cell written piece by piece: a plain text is not copied to put it between quotes. */
function writeSqlLiteral(out: TextOut, value: CellValue, kind: DbKind | null, column: LiteralColumn): void {
	if (column.json) {
		out.add(sqlLiteral(value, kind, column));
	} else if (typeof value === 'string') {
		const special = column.binary || column.floats || column.decimals || (kind === 'sqlserver' && NON_ASCII.test(value));
		if (!special && !(PLAIN_LITERAL_SPECIAL.roughPattern.test(value) && PLAIN_LITERAL_SPECIAL.pattern.test(value))) {
			out.add("'");
			out.add(value);
			out.add("'");
		} else {
			out.add(textLiteral(value, kind, column));
		}
	} else if (typeof value === 'number' && Number.isFinite(value) && !Object.is(value, -0)) {
		out.addNumber(value);
	} else {
		out.add(sqlLiteral(value, kind, column));
	}
}

/**
 * A cell as a SQL literal for a database kind (none: the plain form), one
 * that the kind's server reads back as the same value under any session
 * setting. `column` says what the cell's column is (see `literalColumns`);
 * without it a text is a text.
 */
export function sqlLiteral(value: CellValue, kind: DbKind | null = null, column: LiteralColumn = NO_FORM): string {
	if (value === null || value === undefined) {
		return 'NULL';
	}
	if (column.json) {
		// The value's JSON text as the server wrote it, which a JSON column reads back as that value
		// ('"str"', '5', '{"a": 1, "a": 2}', 'null').
		return stringLiteral(typeof value === 'string' ? value : compactJson(value), kind);
	}
	switch (typeof value) {
		case 'number':
			return numberLiteral(value, kind);
		case 'bigint':
			return value.toString();
		case 'boolean':
			if (kind === 'postgres') {
				return value ? 'TRUE' : 'FALSE';
			}
			return value ? '1' : '0';
		case 'string':
			return textLiteral(value, kind, column);
		default:
			// JSON cells.
			return stringLiteral(compactJson(value), kind);
	}
}

/** Writes the INSERT statements of the whole result, 1000 rows per statement. */
export function writeInsertStatements(out: TextOut, result: QueryResult, tableName: string, kind: DbKind | null): void {
	const table = quoteIdentifier(tableName.trim() || 'results', kind);
	if (result.columns.length === 0 || result.rows.length === 0) {
		out.add(`-- No rows to export as INSERT statements (table: ${commentText(table)}).`);
		return;
	}
	const head = `INSERT INTO ${table} (${result.columns.map(c => quoteIdentifier(c, kind)).join(', ')}) VALUES\n(`;
	const columnCount = result.columns.length;
	const rows = result.rows;
	const columns = literalColumns(result);
	const cell = (r: number, c: number) => rows[r][c];
	for (let r = 0; r < rows.length; r++) {
		// A statement's head before the first row of each run, the end of the previous tuple before the others.
		out.add(r === 0 ? head : r % INSERT_CHUNK_ROWS === 0 ? `);\n\n${head}` : '),\n(');
		writeSqlLiteral(out, cell(r, 0), kind, columns[0]);
		for (let c = 1; c < columnCount; c++) {
			out.add(', ');
			writeSqlLiteral(out, cell(r, c), kind, columns[c]);
		}
	}
	out.add(');');
}

export const toInsertStatements = (result: QueryResult, tableName: string, kind: DbKind | null): string =>
	textOf(out => writeInsertStatements(out, result, tableName, kind));

/** "(v1, v2, …)" of one column over every row. */
export function toInList(result: QueryResult, column: number, kind: DbKind | null = null): string {
	const form = literalColumns(result)[column] ?? NO_FORM;
	return `(${result.rows.map(row => sqlLiteral(row[column], kind, form)).join(', ')})`;
}

/** Writes the text of a format for the whole result (INSERTs into "results", no kind). */
export function writeResults(out: TextOut, result: QueryResult, format: ExportFormat): void {
	switch (format) {
		case 'csv': return writeCsv(out, result);
		case 'tsv': return writeTsv(out, result);
		case 'markdown': return writeMarkdown(out, result);
		case 'json': return writeJson(out, result);
		case 'html': return writeHtmlDocument(out, result, 'Query Results');
		case 'inserts': return writeInsertStatements(out, result, 'results', null);
	}
}

/** The text of a format for the whole result, as one string. */
export const formatResults = (result: QueryResult, format: ExportFormat): string => textOf(out => writeResults(out, result, format));

function tableNameTokens(sql: string): string[] {
	const tokens: string[] = [];
	const n = sql.length;
	let i = 0;
	const isWordChar = (ch: string) => /[\p{L}\p{N}_.$@#]/u.test(ch);
	while (i < n) {
		const ch = sql[i];
		if (/\s/.test(ch)) {
			i++;
		} else if (ch === '-' && sql[i + 1] === '-') {
			const end = sql.indexOf('\n', i);
			i = end < 0 ? n : end + 1;
		} else if (ch === '/' && sql[i + 1] === '*') {
			let depth = 1;
			i += 2;
			while (i < n && depth > 0) {
				if (sql[i] === '/' && sql[i + 1] === '*') {
					depth++;
					i += 2;
				} else if (sql[i] === '*' && sql[i + 1] === '/') {
					depth--;
					i += 2;
				} else {
					i++;
				}
			}
		} else if (ch === "'" || ch === '"' || ch === '[' || ch === '`') {
			const closer = ch === '[' ? ']' : ch;
			let j = i + 1;
			while (j < n) {
				if (sql[j] === closer) {
					if (sql[j + 1] === closer) {
						j += 2;
						continue;
					}
					break;
				}
				j++;
			}
			tokens.push(sql.slice(i, Math.min(n, j + 1)));
			i = j + 1;
		} else if (ch === '(' || ch === ')' || ch === ';' || ch === ',') {
			tokens.push(ch);
			i++;
		} else if (isWordChar(ch)) {
			let j = i + 1;
			while (j < n && isWordChar(sql[j])) {
				j++;
			}
			tokens.push(sql.slice(i, j));
			i = j;
		} else {
			i++;
		}
	}
	return tokens;
}

function nameLike(token: string | undefined): boolean {
	return token !== undefined && /^[["`\p{L}_@#]/u.test(token);
}

/** The table after the first top-level FROM, as written; null when there is none or it is a derived table. */
export function guessTableName(sql: string): string | null {
	const tokens = tableNameTokens(sql);
	let depth = 0;
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i];
		if (token === '(') {
			depth++;
		} else if (token === ')') {
			depth = Math.max(0, depth - 1);
		} else if (depth === 0 && token.toUpperCase() === 'FROM') {
			if (!nameLike(tokens[i + 1])) {
				return null;
			}
			let name = tokens[i + 1];
			let k = i + 2;
			while (tokens[k] === '.' && nameLike(tokens[k + 1])) {
				name += `.${tokens[k + 1]}`;
				k += 2;
			}
			return name;
		}
	}
	return null;
}
