// The text forms of a result set: CSV, TSV, Markdown, JSON, an HTML page and
// INSERT statements, plus the IN-list of one column and the table-name guess
// that prefills the INSERT dialog. Pure functions over a `QueryResult`: every
// row in delivered order. Integers beyond 2^53 arrive as BigInt and are
// written with all their digits in every form.

import { cellText, compactJson, displayText } from './cells';
import type { CellValue, DbKind, QueryResult } from './records';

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

/** One line per row: each cell through `field`, joined by `separator` (missing cells count as null). */
function eachRowFields(result: QueryResult, field: (value: CellValue) => string, separator: string): string[] {
	const columnCount = result.columns.length;
	const lines: string[] = new Array(result.rows.length);
	const fields: string[] = new Array(columnCount);
	for (let r = 0; r < result.rows.length; r++) {
		const row = result.rows[r];
		for (let c = 0; c < columnCount; c++) {
			fields[c] = field(row[c]);
		}
		lines[r] = fields.join(separator);
	}
	return lines;
}

const CSV_NEEDS_QUOTES = /["\n\r,]/;

function csvField(text: string): string {
	return CSV_NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function toCsv(result: QueryResult): string {
	const header = result.columns.map(csvField).join(',');
	return [header, ...eachRowFields(result, value => csvField(cellText(value)), ',')].join('\r\n');
}

function tsvField(text: string): string {
	return /[\t\n]/.test(text) ? text.replace(/\t/g, ' ').replace(/\r?\n/g, ' ') : text;
}

export function toTsv(result: QueryResult): string {
	const header = result.columns.map(tsvField).join('\t');
	return [header, ...eachRowFields(result, value => tsvField(cellText(value)), '\t')].join('\n');
}

function markdownField(text: string): string {
	return /[|\n]/.test(text) ? text.replace(/\|/g, '\\|').replace(/\r?\n/g, ' ') : text;
}

export function toMarkdown(result: QueryResult): string {
	const line = (fields: string) => `| ${fields} |`;
	return [
		line(result.columns.map(markdownField).join(' | ')),
		line(result.columns.map(() => '---').join(' | ')),
		...eachRowFields(result, value => markdownField(cellText(value)), ' | ').map(line),
	].join('\n');
}

/** JSON text of a value at an indentation, two blanks per level, one member per line. */
function prettyJson(value: CellValue, indent: string): string {
	if (value === null || value === undefined || typeof value !== 'object') {
		return compactJson(value ?? null);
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
	const members = keys.map(key => `${inner}${JSON.stringify(key)}: ${prettyJson((value as Record<string, CellValue>)[key], inner)}`);
	return `{\n${members.join(',\n')}\n${indent}}`;
}

export function toJson(result: QueryResult): string {
	if (result.rows.length === 0) {
		return '[]';
	}
	// A later column of the same name wins, in the place of the first.
	const slots = new Map<string, number>();
	result.columns.forEach((name, index) => slots.set(name, index));
	const members = [...slots].map(([name, index]) => ({ key: `    ${JSON.stringify(name)}: `, index }));
	const objects = result.rows.map(row => {
		if (members.length === 0) {
			return '  {}';
		}
		return `  {\n${members.map(m => m.key + prettyJson(row[m.index] ?? null, '    ')).join(',\n')}\n  }`;
	});
	return `[\n${objects.join(',\n')}\n]`;
}

const HTML_ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(text: string): string {
	return /[&<>"]/.test(text) ? text.replace(/[&<>"]/g, ch => HTML_ENTITIES[ch]) : text;
}

export function toHtmlDocument(result: QueryResult, title: string): string {
	const headerCells = result.columns.map(name => `<th>${escapeHtml(name)}</th>`).join('');
	const rows = eachRowFields(result, value => `<td>${escapeHtml(displayText(value))}</td>`, '').map(cells => `<tr>${cells}</tr>`);
	return [
		'<!doctype html>',
		`<html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>`,
		'<style>',
		'body{background:#2b2b2b;color:#a9b7c6;font-family:Menlo,Consolas,monospace;font-size:12px;padding:16px}',
		'table{border-collapse:collapse}th,td{border:1px solid #515151;padding:5px 10px;text-align:left;white-space:pre}',
		'th{background:#3c3f41;color:#bbb}.meta{color:#808080;margin-bottom:12px}',
		'</style></head>',
		`<body><div class="meta">${result.rows.length.toLocaleString()} rows</div>`,
		`<table><thead><tr>${headerCells}</tr></thead><tbody>`,
		...rows,
		'</tbody></table></body></html>',
	].join('\n');
}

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

function stringLiteral(text: string, kind: DbKind | null): string {
	let body = text.replace(/'/g, "''");
	if (kind === 'mysql') {
		// MySQL reads backslash escapes inside quotes: a value ending in "\" would end the literal early.
		body = body.replace(/\\/g, '\\\\');
	}
	// SQL Server reads a literal without N in the database's code page.
	const prefix = kind === 'sqlserver' && /[^\x00-\x7f]/.test(text) ? 'N' : '';
	return `${prefix}'${body}'`;
}

/** A cell as a SQL literal for a database kind (none: the plain form). */
export function sqlLiteral(value: CellValue, kind: DbKind | null = null): string {
	if (value === null || value === undefined) {
		return 'NULL';
	}
	switch (typeof value) {
		case 'number':
			return Number.isFinite(value) ? String(value) : 'NULL';
		case 'bigint':
			return value.toString();
		case 'boolean':
			if (kind === 'postgres') {
				return value ? 'TRUE' : 'FALSE';
			}
			return value ? '1' : '0';
		case 'string':
			return stringLiteral(value, kind);
		default:
			// JSON cells (binary values arrive as "0x…" text, never as arrays).
			return stringLiteral(compactJson(value), kind);
	}
}

/** INSERT statements of the whole result, 1000 rows per statement. */
export function toInsertStatements(result: QueryResult, tableName: string, kind: DbKind | null): string {
	const table = quoteIdentifier(tableName.trim() || 'results', kind);
	if (result.columns.length === 0 || result.rows.length === 0) {
		return `-- No rows to export as INSERT statements (table: ${table}).`;
	}
	const head = `INSERT INTO ${table} (${result.columns.map(c => quoteIdentifier(c, kind)).join(', ')}) VALUES\n`;
	const columnCount = result.columns.length;
	const literals: string[] = new Array(columnCount);
	const statements: string[] = [];
	for (let start = 0; start < result.rows.length; start += INSERT_CHUNK_ROWS) {
		const tuples: string[] = [];
		const end = Math.min(result.rows.length, start + INSERT_CHUNK_ROWS);
		for (let r = start; r < end; r++) {
			const row = result.rows[r];
			for (let c = 0; c < columnCount; c++) {
				literals[c] = sqlLiteral(row[c], kind);
			}
			tuples.push(`(${literals.join(', ')})`);
		}
		statements.push(`${head}${tuples.join(',\n')};`);
	}
	return statements.join('\n\n');
}

/** "(v1, v2, …)" of one column over every row. */
export function toInList(result: QueryResult, column: number, kind: DbKind | null = null): string {
	return `(${result.rows.map(row => sqlLiteral(row[column], kind)).join(', ')})`;
}

/** The text of a format for the whole result (INSERTs into "results", no kind). */
export function formatResults(result: QueryResult, format: ExportFormat): string {
	switch (format) {
		case 'csv': return toCsv(result);
		case 'tsv': return toTsv(result);
		case 'markdown': return toMarkdown(result);
		case 'json': return toJson(result);
		case 'html': return toHtmlDocument(result, 'Query Results');
		case 'inserts': return toInsertStatements(result, 'results', null);
	}
}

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
