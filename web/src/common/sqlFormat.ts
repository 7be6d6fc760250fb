// The Format command's text work: sql-formatter lays the text out one item per
// line for the tab's dialect, then the re-flow below folds that layout into the
// house style, clause by clause:
//
//   SELECT a,                          FROM t1
//          b           AS bee,         JOIN t2 ON t2.id=t1.id
//          long_column AS c            LEFT JOIN (SELECT x
//   WHERE a=1                                     FROM u
//         AND (b=2 OR c=3)                        ) AS d ON d.x=t1.x
//   ORDER BY a OFFSET 5 ROWS FETCH NEXT 5 ROWS ONLY
//
// Only white space changes. Quoted runs and comments are found with the
// dialect's own rules (sqlQuoting.ts) and never split, joined or re-indented:
// a clause or join whose lines hold a comment, or a string or comment that
// goes on over a line break, keeps the first pass's lines.

import { format, type SqlLanguage } from 'sql-formatter';
import type { DbKind } from './records';
import { CODE, COMMENT, hasComment, lineStates, scanSql, type ScanState } from './sqlQuoting';

/** The longest line that a merge of a parenthesised group or a folded call may make. */
export const maxFormattedLineLength = 145;

export function formatterDialect(kind: DbKind | null): SqlLanguage {
	switch (kind) {
		case 'sqlserver': return 'tsql';
		case 'postgres': return 'postgresql';
		case 'mysql': return 'mysql';
		case 'sqlite': return 'sqlite';
		default: return 'sql';
	}
}

/** Formats SQL text for the kind (null: the generic dialect). Throws what the first pass throws. */
export function formatSql(text: string, kind: DbKind | null): string {
	const first = format(text, {
		language: formatterDialect(kind),
		denseOperators: true,
		linesBetweenQueries: 1,
		tabWidth: 2,
		keywordCase: 'preserve',
		dataTypeCase: 'preserve',
		functionCase: 'preserve',
		identifierCase: 'preserve',
	});
	const spaced = keepCommentMarksApart(text, first);
	return keepCommentMarksApart(text, reflowFormattedSql(spaced, kind));
}

// ---------------------------------------------------------------------------
// Dense operators

const WHITE = /\s/;

/**
 * `formatted` with a blank put back wherever two characters that stood apart
 * in `source` now touch and read "--" or "/*": `balance - -5` must not become
 * `balance--5`, which comments out the rest of the line. Both texts must hold
 * the same characters apart from white space; anything else is refused.
 */
export function keepCommentMarksApart(source: string, formatted: string): string {
	let out = '';
	let i = 0;
	let previous = '';
	let gapInFormatted = true;
	for (let j = 0; j < formatted.length; j++) {
		const c = formatted[j];
		if (WHITE.test(c)) {
			out += c;
			gapInFormatted = true;
			continue;
		}
		let gapInSource = false;
		while (i < source.length && WHITE.test(source[i])) {
			i++;
			gapInSource = true;
		}
		if (source[i] !== c) {
			throw new Error('The formatter changed more than white space.');
		}
		i++;
		const pair = previous + c;
		if (!gapInFormatted && gapInSource && (pair === '--' || pair === '/*')) {
			out += ' ';
		}
		out += c;
		previous = c;
		gapInFormatted = false;
	}
	return out;
}

// ---------------------------------------------------------------------------
// Scanning helpers: every one looks only at code, outside quoted runs and comments

const WORD_BEFORE_PAREN = /[A-Za-z0-9_$#\]"`]/;
const TRAILING_WORD = /[A-Za-z_][\w$#]*$/;
const SPACED_PAREN_WORDS = new Set(['in', 'not', 'exists', 'any', 'all', 'some', 'and', 'or']);
const NAME_CHAR = /[A-Za-z0-9_$#]/;

/** The text on one line with the white space of its code normalised. */
export function compactSqlLine(text: string, kind: DbKind | null = null): string {
	const { classes } = scanSql(text, kind);
	let out = '';
	let afterOpenParen = false;
	let afterLineComment = false;
	let i = 0;
	while (i < text.length) {
		if (classes[i] !== CODE) {
			const cls = classes[i];
			const start = i;
			while (i < text.length && classes[i] === cls && !(cls === COMMENT && text[i] === '\n')) {
				i++;
			}
			out += text.slice(start, i);
			afterOpenParen = false;
			afterLineComment = cls === COMMENT && text[i] === '\n';
			continue;
		}
		const c = text[i];
		if (WHITE.test(c)) {
			const start = i;
			while (i < text.length && classes[i] === CODE && WHITE.test(text[i])) {
				i++;
			}
			if (afterLineComment && text.slice(start, i).includes('\n')) {
				out += '\n';
			} else {
				const next = i < text.length ? text[i] : '';
				const drop = next === '' || (classes[i] === CODE && (next === ')' || next === ','))
					|| out === '' || afterOpenParen;
				if (!drop) {
					out += ' ';
				}
			}
			afterLineComment = false;
			continue;
		}
		afterLineComment = false;
		if (c === '(') {
			const trimmed = out.replace(/ +$/, '');
			const last = trimmed[trimmed.length - 1];
			if (last !== undefined && WORD_BEFORE_PAREN.test(last)) {
				const word = TRAILING_WORD.exec(trimmed)?.[0].toLowerCase();
				out = trimmed + (word !== undefined && SPACED_PAREN_WORDS.has(word) ? ' (' : '(');
			} else {
				out += '(';
			}
			afterOpenParen = true;
		} else {
			out += c;
			afterOpenParen = false;
		}
		i++;
	}
	return out;
}

/** The offsets of the code characters that stand at parenthesis depth 0 (never below), parentheses excepted. */
function* topLevelCode(text: string, classes: Uint8Array): Generator<number> {
	let depth = 0;
	for (let i = 0; i < text.length; i++) {
		if (classes[i] !== CODE) {
			continue;
		}
		if (text[i] === '(') {
			depth++;
		} else if (text[i] === ')') {
			depth = Math.max(0, depth - 1);
		} else if (depth === 0) {
			yield i;
		}
	}
}

/** Cuts the text at each separator at parenthesis depth 0 in code; every piece is kept. */
export function splitTopLevel(text: string, separator: string, kind: DbKind | null = null): string[] {
	const pieces: string[] = [];
	let start = 0;
	for (const i of topLevelCode(text, scanSql(text, kind).classes)) {
		if (text[i] === separator) {
			pieces.push(text.slice(start, i));
			start = i + 1;
		}
	}
	pieces.push(text.slice(start));
	return pieces;
}

export interface AsAlias {
	expr: string;
	asKw: string;
	alias: string;
}

/** The item cut at its first top-level AS, or null when it has none. */
export function splitAsAlias(item: string, kind: DbKind | null = null): AsAlias | null {
	const { classes } = scanSql(item, kind);
	for (const i of topLevelCode(item, classes)) {
		if (/^as$/i.test(item.slice(i, i + 2)) && classes[i + 1] === CODE
			&& !(i > 0 && NAME_CHAR.test(item[i - 1])) && !(i + 2 < item.length && NAME_CHAR.test(item[i + 2]))) {
			return { expr: item.slice(0, i).trimEnd(), asKw: item.slice(i, i + 2), alias: item.slice(i + 2).trimStart() };
		}
	}
	return null;
}

/** "(" minus ")" in the code of one line starting in `start`. */
export function parenBalance(line: string, kind: DbKind | null = null, start: ScanState = null): number {
	const { classes } = scanSql(line, kind, start);
	let balance = 0;
	for (let i = 0; i < line.length; i++) {
		if (classes[i] === CODE) {
			if (line[i] === '(') {
				balance++;
			} else if (line[i] === ')') {
				balance--;
			}
		}
	}
	return balance;
}

/** True when the code of the text holds the word SELECT after its first "(". */
function selectAfterParen(text: string, kind: DbKind | null): boolean {
	const { classes } = scanSql(text, kind);
	const open = text.split('').findIndex((c, i) => c === '(' && classes[i] === CODE);
	if (open < 0) {
		return false;
	}
	const pattern = /select/gi;
	pattern.lastIndex = open;
	for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
		const at = match.index;
		const end = at + 6;
		if (classes[at] === CODE && !(at > 0 && NAME_CHAR.test(text[at - 1])) && !(end < text.length && NAME_CHAR.test(text[end]))) {
			return true;
		}
	}
	return false;
}

type MergeTest = (start: number, merged: string, lines: readonly string[]) => boolean;

/**
 * Folds parenthesised groups spread over several lines into one line each,
 * shortest group first, as far as `accept` allows. The lines hold no string
 * or comment that goes on over a line break.
 */
export function mergeBalancedSpans(input: readonly string[], accept: MergeTest, kind: DbKind | null = null): string[] {
	let lines = [...input];
	for (; ;) {
		const starts: number[] = [];
		const after: number[] = [];
		let balance = 0;
		for (const line of lines) {
			starts.push(balance);
			balance += parenBalance(line, kind);
			after.push(balance);
		}
		const candidates: [number, number][] = [];
		for (let l = 0; l < lines.length; l++) {
			const c = starts[l];
			let deepest = -Infinity;
			for (let h = l + 1; h < lines.length && starts[h] >= c; h++) {
				deepest = Math.max(deepest, starts[h]);
				if (after[h] === c) {
					if (deepest > c) {
						candidates.push([l, h]);
					}
					break;
				}
				if (after[h] < c) {
					break;
				}
			}
		}
		candidates.sort((a, b) => (a[1] - a[0]) - (b[1] - b[0]) || a[0] - b[0]);
		const taken = candidates.find(([l, h]) => {
			const span = lines.slice(l, h + 1);
			if (span.some(line => hasComment(line, kind))) {
				return false;
			}
			const merged = compactSqlLine(span.map(line => line.trim()).join(' '), kind);
			return !selectAfterParen(merged, kind) && accept(l, merged, lines);
		});
		if (!taken) {
			return lines;
		}
		const [l, h] = taken;
		const merged = compactSqlLine(lines.slice(l, h + 1).map(line => line.trim()).join(' '), kind);
		lines = [...lines.slice(0, l), leadingSpace(lines[l]) + merged, ...lines.slice(h + 1)];
	}
}

function leadingSpace(line: string): string {
	return /^\s*/.exec(line)![0];
}

/** The lines between an opening line ending in "(" and a last line starting with its ")". */
export function parenthesizedBody(lines: readonly string[], kind: DbKind | null = null): { inner: string; suffix: string } | null {
	if (lines.length < 2) {
		return null;
	}
	const last = lines[lines.length - 1].trimStart();
	if (!last.startsWith(')')) {
		return null;
	}
	// The group opened on the first line must stay open until the last line closes it.
	let depth = 1;
	for (const line of lines.slice(1, -1)) {
		depth += parenBalance(line, kind);
		if (depth < 1) {
			return null;
		}
	}
	if (depth !== 1) {
		return null;
	}
	return { inner: lines.slice(1, -1).join('\n'), suffix: last.slice(1).trim() };
}

// ---------------------------------------------------------------------------
// Blocks of the first pass's output

/** A line of the first pass's output, with the scan state it starts in. */
interface SourceLine {
	text: string;
	start: ScanState;
	end: ScanState;
}

/** A line kept exactly as the first pass wrote it (no indentation is added). */
class KeptLine {
	constructor(readonly text: string) { }
}

type OutLine = string | KeptLine;

type Block =
	| { type: 'blank' }
	| { type: 'passthrough'; lines: SourceLine[] }
	| { type: 'clause'; head: string; indent: number; headLine: SourceLine; body: SourceLine[] };

const CLAUSE_HEADS: [string, RegExp][] = [
	'select', 'from', 'where', 'group by', 'order by', 'having', 'limit', 'offset', 'fetch', 'window', 'qualify',
	'union', 'intersect', 'except',
].map(head => [head, new RegExp(`^${head.replace(' ', '\\s+')}(?:$|[\\s(])`)]);

/** The clause head a line starts with, or null. */
export function clauseHeadOf(line: string): string | null {
	const lower = line.trim().toLowerCase();
	return CLAUSE_HEADS.find(([, pattern]) => pattern.test(lower))?.[0] ?? null;
}

function indentOf(line: string): number {
	return leadingSpace(line).length;
}

const isBlank = (line: SourceLine) => line.start === null && line.text.trim() === '';

function groupClauses(lines: SourceLine[]): Block[] {
	const blocks: Block[] = [];
	const headOf = (line: SourceLine) => (line.start === null ? clauseHeadOf(line.text) : null);
	let i = 0;
	while (i < lines.length) {
		const line = lines[i];
		if (isBlank(line)) {
			blocks.push({ type: 'blank' });
			i++;
			continue;
		}
		const head = headOf(line);
		let j = i + 1;
		if (head !== null) {
			const indent = indentOf(line.text);
			while (j < lines.length && (lines[j].start !== null || (!isBlank(lines[j]) && indentOf(lines[j].text) > indent))) {
				j++;
			}
			blocks.push({ type: 'clause', head, indent, headLine: line, body: lines.slice(i + 1, j) });
		} else {
			while (j < lines.length && (lines[j].start !== null || (!isBlank(lines[j]) && headOf(lines[j]) === null))) {
				j++;
			}
			blocks.push({ type: 'passthrough', lines: lines.slice(i, j) });
		}
		i = j;
	}
	return blocks;
}

type Clause = Extract<Block, { type: 'clause' }>;

/** A clause with a comment on its head line, or a string or comment going on over a line break. */
function keepsLayout(block: Clause, kind: DbKind | null): boolean {
	return headKeepsLayout(block.headLine, kind) || block.body.some(line => line.start !== null || line.end !== null);
}

function headKeepsLayout(head: SourceLine, kind: DbKind | null): boolean {
	return head.end !== null || hasComment(head.text, kind);
}

/** A clause that may be folded into the one before it: no comment anywhere, no run over a line break. */
function plainClause(block: Clause, kind: DbKind | null): boolean {
	return !keepsLayout(block, kind) && !block.body.some(line => hasComment(line.text, kind));
}

// ---------------------------------------------------------------------------
// Join lines

const JOIN_KEYWORD = /^(?:(?:INNER|LEFT|RIGHT|FULL|CROSS)\s+(?:JOIN|APPLY)|JOIN|OUTER\s+APPLY)\b/i;

export function isJoinLine(trimmed: string): boolean {
	return JOIN_KEYWORD.test(trimmed);
}

export function splitJoinKeyword(trimmed: string): { jkw: string; rest: string } | null {
	const match = JOIN_KEYWORD.exec(trimmed);
	return match ? { jkw: match[0], rest: trimmed.slice(match[0].length).trimStart() } : null;
}

/** One piece of a FROM body: a trimmed line or half line, or a line inside a run, kept as it is. */
interface Piece {
	text: string;
	kept: boolean;
}

const APPLY_INSIDE = /\s(?:CROSS|OUTER)\s+APPLY\b/gi;

/** The cut before the first CROSS/OUTER APPLY that follows white space at depth `depth` 0, or -1. */
function applyCut(line: string, kind: DbKind | null, depth: number): number {
	const { classes } = scanSql(line, kind);
	APPLY_INSIDE.lastIndex = 0;
	for (let match = APPLY_INSIDE.exec(line); match; match = APPLY_INSIDE.exec(line)) {
		const at = match.index + 1;
		if (classes[at] === CODE && line.slice(0, at).trim() !== '' && depth + parenBalance(line.slice(0, at), kind) === 0) {
			return at;
		}
	}
	return -1;
}

/** The FROM body cut into spans, each join line (at depth 0, in code) starting a new one. */
function groupJoinSpans(body: SourceLine[], kind: DbKind | null): Piece[][] {
	const spans: Piece[][] = [];
	let current: Piece[] = [];
	let depth = 0;
	const add = (piece: Piece, start: ScanState) => {
		if (!piece.kept && start === null && depth === 0 && isJoinLine(piece.text) && current.length > 0) {
			spans.push(current);
			current = [];
		}
		current.push(piece);
		depth += parenBalance(piece.text, kind, start);
	};
	for (const line of body) {
		if (line.start !== null) {
			add({ text: line.text, kept: true }, line.start);
			continue;
		}
		if (line.text.trim() === '') {
			continue;
		}
		const trim = (text: string, open: boolean) => (open ? text.trimStart() : text.trim());
		const cut = applyCut(line.text, kind, depth);
		if (cut < 0) {
			add({ text: trim(line.text, line.end !== null), kept: false }, null);
		} else {
			add({ text: line.text.slice(0, cut).trim(), kept: false }, null);
			add({ text: trim(line.text.slice(cut), line.end !== null), kept: false }, null);
		}
	}
	if (current.length > 0) {
		spans.push(current);
	}
	return spans;
}

function keptPieces(pieces: Piece[]): OutLine[] {
	return pieces.map(piece => (piece.kept ? new KeptLine(piece.text) : piece.text));
}

/** The span's pieces as they are, when one of them goes on from an earlier line or over into the next. */
function spanKeepsLayout(pieces: Piece[], kind: DbKind | null): boolean {
	return pieces.some(piece => piece.kept || scanSql(piece.text, kind).end !== null);
}

function formatSubquery(keyword: string, inner: string, suffix: string, kind: DbKind | null): string[] | null {
	let formatted: string;
	try {
		formatted = formatSql(inner, kind);
	} catch {
		return null;
	}
	const lines = formatted.split('\n');
	if (!lines.some(line => line.trim() !== '') || lineStates(lines, kind).starts.some(state => state !== null)) {
		return null;
	}
	const pad = ' '.repeat(keyword.length + 2);
	return [
		`${keyword} (${lines[0]}`,
		...lines.slice(1).map(line => pad + line),
		`${pad})${suffix ? ` ${suffix}` : ''}`,
	];
}

function threeLineCall(keyword: string, name: string, args: string, suffix: string): string[] {
	return [`${keyword} ${name}(`, `    ${args}`, `)${suffix ? ` ${suffix}` : ''}`];
}

const CALL_START = /^([^\s(),]+)\s*\($/;
const ALIAS = /^(?:AS\s+)?(?:[A-Za-z0-9_$#@]+|\[[^\]]*\]|"[^"]*"|`[^`]*`)$/i;

/** `name(arguments) alias` cut into its parts, when the rest of a join line has that form. */
function callWithAlias(rest: string, kind: DbKind | null): { name: string; args: string; alias: string } | null {
	const { classes } = scanSql(rest, kind);
	const open = rest.indexOf('(');
	if (open <= 0 || classes[open] !== CODE || !/^[^\s(),]+$/.test(rest.slice(0, open))) {
		return null;
	}
	let depth = 0;
	for (let i = open; i < rest.length; i++) {
		if (classes[i] !== CODE) {
			continue;
		}
		if (rest[i] === '(') {
			depth++;
		} else if (rest[i] === ')' && --depth === 0) {
			const alias = rest.slice(i + 1).trim();
			if (alias !== '' && !ALIAS.test(alias)) {
				return null;
			}
			return { name: rest.slice(0, open), args: rest.slice(open + 1, i), alias };
		}
	}
	return null;
}

function reflowJoinSpan(pieces: Piece[], kind: DbKind | null): OutLine[] {
	if (spanKeepsLayout(pieces, kind)) {
		return keptPieces(pieces);
	}
	const lines = pieces.map(piece => piece.text.trim()).filter(line => line !== '');
	if (lines.length === 0) {
		return [];
	}
	const split = splitJoinKeyword(lines[0]);
	if (lines.some(line => hasComment(line, kind)) || !split) {
		return lines;
	}
	const { jkw, rest } = split;
	if (lines.length === 1) {
		const compacted = compactSqlLine(lines[0], kind);
		if (/APPLY$/i.test(jkw) && compacted.length > maxFormattedLineLength) {
			const call = callWithAlias(splitJoinKeyword(compacted)!.rest, kind);
			if (call) {
				const args = splitTopLevel(call.args, ',', kind).map(arg => arg.trim()).filter(arg => arg !== '');
				return threeLineCall(jkw, call.name, compactSqlLine(args.join(', '), kind), call.alias);
			}
		}
		return [compacted];
	}
	const opened = [`${jkw} (`, ...lines.slice(1)];
	if (rest === '' || rest === '(') {
		const body = parenthesizedBody(opened, kind);
		return (body && formatSubquery(jkw, body.inner, body.suffix, kind)) ?? lines;
	}
	const callStart = CALL_START.exec(rest);
	if (callStart) {
		const body = parenthesizedBody(opened, kind);
		const middle = lines.slice(1, -1);
		if (!body || middle.length === 0 || middle.some(line => hasParen(line, kind)) || !oneArgumentPerLine(middle, kind)) {
			return lines;
		}
		const args = compactSqlLine(middle.map(line => line.trim().replace(/,$/, '')).join(', '), kind);
		const candidate = `${jkw} ${callStart[1]}(${args})${body.suffix ? ` ${body.suffix}` : ''}`;
		return candidate.length <= maxFormattedLineLength ? [candidate] : threeLineCall(jkw, callStart[1], args, body.suffix);
	}
	return mergeBalancedSpans(lines, (_start, merged) => merged.length <= maxFormattedLineLength, kind);
}

/**
 * True when each line is one argument: every line but the last ends with the
 * comma between arguments, and no line holds another one. Anything else (a
 * LATERAL subquery, a keyword list) is not a call spread over lines, and
 * joining its lines with commas would change the statement.
 */
function oneArgumentPerLine(middle: string[], kind: DbKind | null): boolean {
	return middle.every((line, n) => {
		const pieces = splitTopLevel(line, ',', kind);
		return n < middle.length - 1 ? pieces.length === 2 && pieces[1].trim() === '' : pieces.length === 1;
	});
}

function hasParen(line: string, kind: DbKind | null): boolean {
	const { classes } = scanSql(line, kind);
	return [...line].some((c, i) => (c === '(' || c === ')') && classes[i] === CODE);
}

// ---------------------------------------------------------------------------
// Clause rules; every rule starts from the trimmed head line `h`

const keptBody = (body: SourceLine[]) => body.map(line => new KeptLine(line.text));

function reflowSelect(h: string, body: SourceLine[], kind: DbKind | null): OutLine[] {
	const items = splitTopLevel(body.map(line => line.text).join('\n'), ',', kind)
		.map(item => item.trim())
		.filter(item => item !== '')
		.map(item => compactSqlLine(item, kind));
	if (items.length === 0) {
		return [h];
	}
	const split = items.map(item => splitAsAlias(item, kind));
	const width = Math.max(0, ...split.map(s => (s ? s.expr.length : 0)));
	const written = items.map((item, n) => {
		const s = split[n];
		return s ? `${s.expr.padEnd(width)} ${s.asKw} ${s.alias}` : item;
	});
	const pad = ' '.repeat(h.length + 1);
	return written.map((item, n) => `${n === 0 ? `${h} ` : pad}${item}${n < written.length - 1 ? ',' : ''}`);
}

function reflowFrom(h: string, body: SourceLine[], kind: DbKind | null): OutLine[] {
	const spans = groupJoinSpans(body, kind);
	if (spans.length === 0) {
		return [h];
	}
	const out: OutLine[] = [];
	const [first, ...joins] = spans;
	if (first[0].kept || !isJoinLine(first[0].text)) {
		out.push(...reflowFromTarget(h, first, kind));
	} else {
		out.push(h);
		joins.unshift(first);
	}
	for (const span of joins) {
		out.push(...reflowJoinSpan(span, kind));
	}
	return out;
}

function reflowFromTarget(h: string, span: Piece[], kind: DbKind | null): OutLine[] {
	if (spanKeepsLayout(span, kind)) {
		return [h, ...keptPieces(span)];
	}
	const lines = span.map(piece => piece.text);
	if (lines.length === 1) {
		return [`${h} ${compactSqlLine(lines[0], kind)}`];
	}
	if (lines[0] === '(' && !lines.some(line => hasComment(line, kind))) {
		const body = parenthesizedBody([`${h} (`, ...lines.slice(1)], kind);
		const derived = body && formatSubquery(h, body.inner, body.suffix, kind);
		if (derived) {
			return derived;
		}
	}
	return [`${h} ${lines[0]}`, ...lines.slice(1)];
}

function reflowWhere(h: string, body: SourceLine[], kind: DbKind | null): OutLine[] {
	const lines = body.map(line => line.text).filter(line => line.trim() !== '');
	if (lines.length === 0) {
		return [h];
	}
	const levels = (current: readonly string[]) => {
		const least = Math.min(...current.map(indentOf));
		return current.map(line => Math.max(0, Math.round((indentOf(line) - least) / 2)));
	};
	const position = (current: readonly string[], n: number) => h.length + 1 + (n === 0 ? 0 : 4 * levels(current)[n]);
	const merged = mergeBalancedSpans(lines,
		(start, text, current) => position(current, start) + text.length <= maxFormattedLineLength, kind);
	const finalLevels = levels(merged);
	return merged.map((line, n) => (n === 0
		? `${h} ${compactSqlLine(line, kind)}`
		: ' '.repeat(h.length + 1 + 4 * finalLevels[n]) + compactSqlLine(line, kind)));
}

const joinedBody = (body: SourceLine[]) => body.map(line => line.text.trim()).join(' ');

// ---------------------------------------------------------------------------
// The re-flow

/** Folds the first pass's one-item-per-line layout into the compact house layout. */
export function reflowFormattedSql(formatted: string, kind: DbKind | null): string {
	const texts = formatted.split('\n');
	const { starts } = lineStates(texts, kind);
	const lines = texts.map((text, n): SourceLine => ({ text, start: starts[n], end: starts[n + 1] ?? null }));
	const blocks = groupClauses(lines);
	const out: string[] = [];
	for (let b = 0; b < blocks.length; b++) {
		const block = blocks[b];
		if (block.type === 'blank') {
			out.push('');
			continue;
		}
		if (block.type === 'passthrough') {
			out.push(...block.lines.map(line => line.text));
			continue;
		}
		const h = block.headLine.text.trim();
		// A comment on the head line, or a string or comment going on over a
		// line break, keeps the first pass's lines; a comment in the body does
		// too, except in FROM (judged per join) and WHERE (judged per merge).
		const layoutKept = keepsLayout(block, kind);
		const bodyComment = block.body.some(line => hasComment(line.text, kind, line.start));
		let result: OutLine[];
		if (block.head === 'from') {
			result = headKeepsLayout(block.headLine, kind) ? [h, ...keptBody(block.body)] : reflowFrom(h, block.body, kind);
		} else if (block.body.length === 0) {
			result = [h];
		} else if (layoutKept || (bodyComment && block.head !== 'where')) {
			result = [h, ...keptBody(block.body)];
		} else if (block.head === 'select') {
			result = reflowSelect(h, block.body, kind);
		} else if (block.head === 'where') {
			result = reflowWhere(h, block.body, kind);
		} else if (block.head === 'order by') {
			let text = `${h} ${joinedBody(block.body)}`;
			const next = blocks[b + 1];
			if (next?.type === 'clause' && next.head === 'offset' && plainClause(next, kind)) {
				text += ` ${next.headLine.text.trim()} ${joinedBody(next.body)}`;
				b++;
				const after = blocks[b + 1];
				if (after?.type === 'clause' && after.head === 'fetch' && plainClause(after, kind)) {
					text += ` ${after.headLine.text.trim()} ${joinedBody(after.body)}`;
					b++;
				}
			}
			result = [compactSqlLine(text, kind)];
		} else {
			result = [compactSqlLine(`${h} ${joinedBody(block.body)}`, kind)];
		}
		const indent = ' '.repeat(block.indent);
		out.push(...result.map(line => (line instanceof KeptLine ? line.text : line === '' ? '' : indent + line)));
	}
	return out.join('\n');
}
