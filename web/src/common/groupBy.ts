// GROUP BY suggestions: with the caret in a GROUP BY clause, completion
// offers the groupable expressions of the statement's own SELECT list
// (aliases stripped, aggregates and constants left out) that the GROUP BY
// does not hold yet, and one item with all of them when two or more remain.
// A small fragment scanner (words, commas and parenthesis depth, comments
// and string contents blanked, by the kind's lexis of sqlLexing.ts) is all
// the SQL this needs; the schema is never consulted.

import { aliasStopWords } from './completionContext';
import type { CompletionCandidate } from './candidate';
import { markdownBold } from './markdownText';
import type { DbKind } from './records';
import { lexisOf, runAt } from './sqlLexing';

export interface ScannedWord {
	word: string;
	start: number;
	end: number;
	depth: number;
}

export interface ScannedFragment {
	words: ScannedWord[];
	commas: { offset: number; depth: number }[];
	/** The fragment, same length, with comments and string contents blanked (line feeds kept). */
	code: string;
}

export interface ClauseKeyword {
	name: string;
	start: number;
	end: number;
}

const aggregateNames = ['count', 'count_big', 'sum', 'avg', 'min', 'max', 'stdev', 'stdevp', 'var', 'varp', 'string_agg',
	'group_concat', 'array_agg', 'json_agg', 'jsonb_agg', 'bool_and', 'bool_or', 'listagg', 'xmlagg', 'grouping', 'grouping_id',
	'checksum_agg', 'approx_count_distinct', 'stddev', 'stddev_pop', 'stddev_samp', 'variance', 'var_pop', 'var_samp', 'corr',
	'covar_pop', 'covar_samp', 'regr_slope', 'regr_intercept', 'regr_count', 'regr_r2', 'regr_avgx', 'regr_avgy', 'regr_sxx',
	'regr_syy', 'regr_sxy'];

export const aggregateCallPattern = new RegExp(String.raw`\b(?:${aggregateNames.join('|')})\s*\(`, 'i');

const WORD_START = /[A-Za-z_]/;
const WORD_CHAR = /[A-Za-z0-9_$#]/;

function blank(text: string): string {
	return text.replace(/[^\n]/g, ' ');
}

/** A comment, string, quoted name or dollar body that opens at `pos`: its kind, and where it ends (the fragment's end when open). */
function fragmentRun(fragment: string, pos: number, kind: DbKind | null): { what: 'comment' | 'string' | 'name'; open: number; end: number; closed: boolean } | null {
	const run = runAt(fragment, pos, lexisOf(kind));
	if (run === null) {
		return null;
	}
	const { state, end } = run;
	const what = state.run === 'line' || state.run === 'block' ? 'comment' : state.run === 'dollar' || state.close === "'" ? 'string' : 'name';
	return { what, open: run.length, end: end < 0 ? fragment.length : end, closed: end >= 0 };
}

/** Words, commas and depths of a fragment, and its code with comments and string contents blanked. */
export function maskSqlText(fragment: string, kind: DbKind | null = null): ScannedFragment {
	const words: ScannedWord[] = [];
	const commas: { offset: number; depth: number }[] = [];
	let code = '';
	let depth = 0;
	let i = 0;
	while (i < fragment.length) {
		const c = fragment[i];
		const run = fragmentRun(fragment, i, kind);
		if (run !== null) {
			const { what, open, end, closed } = run;
			if (what === 'comment') {
				code += blank(fragment.slice(i, end));
			} else if (what === 'string') {
				// The quotes (or tags) stay, the contents go.
				const close = closed ? end - open + (fragment[i] === 'E' || fragment[i] === 'e' ? 1 : 0) : end;
				const opener = fragment.slice(i, i + open);
				code += `${opener}${blank(fragment.slice(i + open, Math.max(close, i + open)))}${fragment.slice(Math.max(close, i + open), end)}`;
			} else {
				code += fragment.slice(i, end);
			}
			i = end;
		} else if (WORD_START.test(c)) {
			let end = i + 1;
			while (end < fragment.length && WORD_CHAR.test(fragment[end])) {
				end++;
			}
			words.push({ word: fragment.slice(i, end), start: i, end, depth });
			code += fragment.slice(i, end);
			i = end;
		} else {
			if (c === '(') {
				depth++;
			} else if (c === ')') {
				depth = Math.max(depth - 1, 0);
			} else if (c === ',') {
				commas.push({ offset: i, depth });
			}
			code += c;
			i++;
		}
	}
	return { words, commas, code };
}

/** The fragment without comments, every run of white space one blank, quoted runs copied whole. */
export function normalizeSqlFragment(fragment: string, kind: DbKind | null = null): string {
	let out = '';
	let pendingBlank = false;
	const emit = (piece: string) => {
		if (pendingBlank && out !== '') {
			out += ' ';
		}
		pendingBlank = false;
		out += piece;
	};
	let i = 0;
	while (i < fragment.length) {
		const c = fragment[i];
		const run = fragmentRun(fragment, i, kind);
		if (run?.what === 'comment') {
			// A line comment goes with its line break.
			i = run.closed && fragment[run.end] === '\n' ? run.end + 1 : run.end;
			pendingBlank = true;
		} else if (run !== null) {
			emit(fragment.slice(i, run.end));
			i = run.end;
		} else if (/\s/.test(c)) {
			i++;
			pendingBlank = true;
		} else {
			emit(c);
			i++;
		}
	}
	return out;
}

/** The fragment cut at its top-level commas; the pieces keep their white space. */
export function splitTopLevelCommas(fragment: string, kind: DbKind | null = null): string[] {
	const pieces: string[] = [];
	let start = 0;
	for (const comma of maskSqlText(fragment, kind).commas) {
		if (comma.depth === 0) {
			pieces.push(fragment.slice(start, comma.offset));
			start = comma.offset + 1;
		}
	}
	pieces.push(fragment.slice(start));
	return pieces;
}

const SINGLE_CLAUSES = new Set(['select', 'from', 'where', 'having', 'union', 'intersect', 'except', 'limit', 'offset', 'fetch',
	'window', 'into']);

/** The clause keywords among the depth-0 words, GROUP BY and ORDER BY as one each. */
export function findClauseKeywords(words: readonly ScannedWord[]): ClauseKeyword[] {
	const top = words.filter(w => w.depth === 0);
	const clauses: ClauseKeyword[] = [];
	for (let i = 0; i < top.length; i++) {
		const word = top[i].word.toLowerCase();
		if ((word === 'group' || word === 'order') && top[i + 1]?.word.toLowerCase() === 'by') {
			clauses.push({ name: `${word.toUpperCase()} BY`, start: top[i].start, end: top[i + 1].end });
			i++;
		} else if (SINGLE_CLAUSES.has(word)) {
			clauses.push({ name: word.toUpperCase(), start: top[i].start, end: top[i].end });
		}
	}
	return clauses;
}

/** Whether the last clause keyword at depth 0 before the caret is GROUP BY. */
export function caretInGroupBy(textBefore: string, kind: DbKind | null = null): boolean {
	if (textBefore === '') {
		return false;
	}
	const clauses = findClauseKeywords(maskSqlText(textBefore, kind).words);
	return clauses.length > 0 && clauses[clauses.length - 1].name === 'GROUP BY';
}

const ONE_IDENTIFIER = String.raw`(?:\[(?:[^\]]|\]\])*\]|"(?:[^"]|"")*"|` + '`(?:[^`]|``)*`' + String.raw`|[A-Za-z_][\w$#]*)`;
const ONLY_IDENTIFIER = new RegExp(String.raw`^\s*${ONE_IDENTIFIER}\s*$`);
const TRAILING_IDENTIFIER = new RegExp(String.raw`\s(${ONE_IDENTIFIER})$`);
const aliasStopWordSet = new Set(aliasStopWords);
const OPERAND_WORDS = new Set(['and', 'or', 'not', 'between', 'like', 'in', 'is', 'when', 'then', 'else']);
const ALIAS_CAN_FOLLOW = /[)\]"'`\w$#.]$/;

/** A SELECT item without its alias (AS alias, or an implicit alias after the expression). */
export function stripSelectAlias(item: string, kind: DbKind | null = null): string {
	const topWords = maskSqlText(item, kind).words.filter(w => w.depth === 0);
	const lastAs = [...topWords].reverse().find(w => w.word.toLowerCase() === 'as');
	if (lastAs) {
		const before = item.slice(0, lastAs.start).trim();
		if (ONLY_IDENTIFIER.test(item.slice(lastAs.end)) && before !== '') {
			return before;
		}
	}
	const implicit = TRAILING_IDENTIFIER.exec(item);
	if (!implicit) {
		return item;
	}
	const identifier = implicit[1];
	const identifierStart = item.length - identifier.length;
	if (/^[A-Za-z_]/.test(identifier)) {
		const last = topWords[topWords.length - 1];
		if (!last || last.start !== identifierStart || last.word !== identifier || aliasStopWordSet.has(identifier.toLowerCase())) {
			return item;
		}
	}
	const before = item.slice(0, identifierStart).trim();
	if (before === '' || !ALIAS_CAN_FOLLOW.test(before)) {
		return item;
	}
	const beforeWords = maskSqlText(before, kind).words.filter(w => w.depth === 0);
	const lastBefore = beforeWords[beforeWords.length - 1];
	if (lastBefore && OPERAND_WORDS.has(lastBefore.word.toLowerCase())) {
		return item;
	}
	return before;
}

const NOT_GROUPABLE = [
	/^\*$/,
	/\.\s*\*$/,
	/^'[\s\S]*'$/,
	/^\d+(?:\.\d+)?$/,
	/^NULL$/i,
	/^(?:DATE|TIME|TIMESTAMP)\s+'[\s\S]*'$/i,
	aggregateCallPattern,
	/\bOVER\s*\(/i,
	/\bWITHIN\s+GROUP\s*\(/i,
];

/** Whether an expression (its masked code) belongs in a GROUP BY. */
export function isGroupableExpression(code: string): boolean {
	const c = code.trim();
	return c !== '' && !NOT_GROUPABLE.some(pattern => pattern.test(c));
}

const SELECT_PREFIX = /^\s*(?:(?:DISTINCT|ALL)\s+)?(?:TOP\s*(?:\(\s*[^()]*\)|\d+)(?:\s+PERCENT)?(?:\s+WITH\s+TIES)?\s+)?/i;

/** The groupable expressions of the statement's SELECT list, aliases stripped, once each ignoring case. */
export function selectListExpressions(statement: string, kind: DbKind | null = null): string[] {
	const { words } = maskSqlText(statement, kind);
	const select = words.find(w => w.depth === 0 && w.word.toLowerCase() === 'select');
	if (!select) {
		return [];
	}
	const prefix = SELECT_PREFIX.exec(statement.slice(select.end))?.[0] ?? '';
	const start = select.end + prefix.length;
	const from = words.find(w => w.depth === 0 && w.start >= start && w.word.toLowerCase() === 'from');
	const span = statement.slice(start, from ? from.start : statement.length);
	if (span.trim() === '') {
		return [];
	}
	const expressions: string[] = [];
	const seen = new Set<string>();
	for (const piece of splitTopLevelCommas(span, kind)) {
		const normal = normalizeSqlFragment(piece, kind);
		if (normal === '') {
			continue;
		}
		const expression = stripSelectAlias(normal, kind);
		if (expression === '' || !isGroupableExpression(maskSqlText(expression, kind).code)) {
			continue;
		}
		const key = expression.toLowerCase();
		if (!seen.has(key)) {
			seen.add(key);
			expressions.push(expression);
		}
	}
	return expressions;
}

/** What the statement's last GROUP BY already holds, lower-cased, ASC/DESC removed. */
export function groupByExpressions(statement: string, kind: DbKind | null = null): Set<string> {
	const clauses = findClauseKeywords(maskSqlText(statement, kind).words);
	const index = clauses.map(c => c.name).lastIndexOf('GROUP BY');
	const existing = new Set<string>();
	if (index < 0) {
		return existing;
	}
	const list = statement.slice(clauses[index].end, clauses[index + 1]?.start ?? statement.length);
	for (const piece of splitTopLevelCommas(list, kind)) {
		const expression = normalizeSqlFragment(piece, kind).replace(/\s+(?:ASC|DESC)$/i, '').toLowerCase();
		if (expression !== '') {
			existing.add(expression);
		}
	}
	return existing;
}

function groupByCandidate(label: string, detail: string, documentation: string, priority: number): CompletionCandidate {
	return { label, detail, documentation, kind: 'column', insertText: label, sortText: '', matchTier: 0, kindPri: priority };
}

/** The GROUP BY items of a statement: the combined list when two or more expressions remain, then each one in SELECT-list order. */
export function groupByCandidates(statement: string, kind: DbKind | null = null): CompletionCandidate[] {
	const existing = groupByExpressions(statement, kind);
	const remaining = selectListExpressions(statement, kind).filter(e => !existing.has(e.toLowerCase()));
	const candidates: CompletionCandidate[] = [];
	if (remaining.length >= 2) {
		const list = remaining.join(', ');
		candidates.push(groupByCandidate(list,
			existing.size > 0 ? 'GROUP BY — remaining SELECT expressions' : 'GROUP BY — all SELECT expressions',
			`${markdownBold(list)} — the whole GROUP BY list from this statement's SELECT list (aliases stripped, aggregates excluded). `
			+ `One accept inserts all ${remaining.length} expressions at once.`, -2));
	}
	remaining.forEach((expression, i) => {
		candidates.push(groupByCandidate(expression, 'from SELECT list',
			`${markdownBold(expression)} — from this statement's SELECT list, alias stripped. Ready to group by.`, -1 + i * 0.001));
	});
	return candidates;
}
