// Derives the editor's four SQL languages from the editor library's basic
// "sql", "mysql" and "pgsql" definitions: word operators become keywords,
// each kind's type names are coloured as types, a name followed by "(" is a
// function call, PostgreSQL's "::" is an operator, and the word at the caret
// keeps a leading "@@", "@", "#" or "$" (so "@@ROWCOUNT" is one word).
// Comments, strings, quoted names and dollar-quoted bodies are coloured by
// the kind's lexis (sqlLexing.ts), the table every scanner of the page reads
// by, in place of the base definitions' own rules for them.
// Pure data in, new data out: the base definitions are never changed.

import { catalogForKind } from './functionCatalog';
import type { DbKind } from './records';
import { DOLLAR_TAG_NAME, KIND_LEXIS } from './sqlLexing';

/** A Monarch language definition as far as this module reads or writes it. */
export interface MonarchDefinition {
	keywords?: string[];
	operators?: string[];
	builtinFunctions?: string[];
	builtinVariables?: string[];
	types?: string[];
	tokenizer: Record<string, unknown[]>;
	[key: string]: unknown;
}

export const sqlLanguageIds: Record<DbKind, string> = {
	sqlserver: 'velno-tsql',
	mysql: 'velno-mysql',
	postgres: 'velno-pgsql',
	sqlite: 'velno-sqlite',
};

/** The kinds in the order their languages are registered. */
export const languageKinds: readonly DbKind[] = ['sqlserver', 'mysql', 'postgres', 'sqlite'];

export const completionLanguageIds: readonly string[] = ['sql', 'velno-tsql', 'velno-mysql', 'velno-pgsql', 'velno-sqlite'];

export function languageIdForKind(kind: DbKind | null | undefined): string {
	return sqlLanguageIds[kind ?? 'sqlserver'] ?? sqlLanguageIds.sqlserver;
}

export const sqlTypesByKind: Record<DbKind, readonly string[]> = {
	sqlserver: ['BIGINT', 'BINARY', 'BIT', 'CHAR', 'DATE', 'DATETIME', 'DATETIME2', 'DATETIMEOFFSET', 'DECIMAL', 'FLOAT',
		'GEOGRAPHY', 'GEOMETRY', 'HIERARCHYID', 'IMAGE', 'INT', 'MONEY', 'NCHAR', 'NTEXT', 'NUMERIC', 'NVARCHAR', 'REAL',
		'ROWVERSION', 'SMALLDATETIME', 'SMALLINT', 'SMALLMONEY', 'SQL_VARIANT', 'TEXT', 'TIME', 'TIMESTAMP', 'TINYINT',
		'UNIQUEIDENTIFIER', 'VARBINARY', 'VARCHAR', 'XML'],
	mysql: ['BIGINT', 'BINARY', 'BIT', 'BLOB', 'BOOL', 'BOOLEAN', 'CHAR', 'DATE', 'DATETIME', 'DEC', 'DECIMAL', 'DOUBLE',
		'ENUM', 'FLOAT', 'INT', 'INTEGER', 'JSON', 'LONGBLOB', 'LONGTEXT', 'MEDIUMBLOB', 'MEDIUMINT', 'MEDIUMTEXT', 'NUMERIC',
		'REAL', 'SET', 'SMALLINT', 'TEXT', 'TIME', 'TIMESTAMP', 'TINYBLOB', 'TINYINT', 'TINYTEXT', 'VARBINARY', 'VARCHAR', 'YEAR'],
	postgres: ['BIGINT', 'BIGSERIAL', 'BIT', 'BOOLEAN', 'BOX', 'BYTEA', 'CHAR', 'CIDR', 'DATE', 'DOUBLE', 'FLOAT', 'INET',
		'INT', 'INTEGER', 'INTERVAL', 'JSON', 'JSONB', 'LINE', 'LSEG', 'MACADDR', 'MONEY', 'NUMERIC', 'PATH', 'POINT',
		'POLYGON', 'REAL', 'SERIAL', 'SMALLINT', 'SMALLSERIAL', 'TEXT', 'TIME', 'TIMESTAMP', 'TIMESTAMPTZ', 'TIMETZ', 'UUID',
		'VARCHAR', 'XML'],
	sqlite: ['BLOB', 'INTEGER', 'NUMERIC', 'REAL', 'TEXT'],
};

/** A name, optionally dotted, directly followed by optional blanks and "(" (not consumed). */
export const functionCallRule: readonly unknown[] = [
	/(?:[A-Za-z_@#$][\w@#$]*\.)*[A-Za-z_@#$][\w@#$]*(?=\s*\()/,
	{
		cases: {
			'@builtinVariables': 'predefined',
			'@builtinFunctions': 'predefined',
			'@types': 'type',
			'@keywords': 'keyword',
			'@default': 'predefined',
		},
	},
];

const extraRulesByKind: Record<DbKind, readonly unknown[][]> = {
	sqlserver: [],
	mysql: [],
	postgres: [[/::/, 'operator']],
	sqlite: [],
};

/**
 * The word at the caret: an optional "@@", "@", "#" or "$", then a run of
 * word characters ("@", "#" and "$" allowed after the first); numbers as the
 * editor's default pattern has them.
 */
export const sqlWordPattern = /(-?\d*\.\d\w*)|((?:@@|@|#|\$)?[^`~!@#$%^&*()\-=+[{\]}\\|;:'",.<>/?\s][^`~!%^&*()\-=+[{\]}\\|;:'",.<>/?\s]*)/g;

const WORD_OPERATOR = /^[A-Za-z_@#$][\w@#$]*$/;

function isWordRule(rule: unknown): rule is [unknown, { cases: Record<string, unknown> }] {
	if (!Array.isArray(rule) || rule.length < 2) {
		return false;
	}
	const action = rule[1] as { cases?: Record<string, unknown> } | null;
	return typeof action === 'object' && action !== null && typeof action.cases === 'object' && action.cases !== null
		&& '@keywords' in action.cases;
}

/**
 * Key words the base definitions leave out: PostgreSQL's definition lists
 * only its reserved words, so the non-reserved ones that start or shape
 * statements are added.
 */
const extraKeywordsByKind: Partial<Record<DbKind, readonly string[]>> = {
	postgres: ('ABORT ADD ALTER BEGIN CALL CASCADE CHECKPOINT CLOSE CLUSTER COMMIT CONFLICT COPY DECLARE DELETE DISCARD DROP '
		+ 'EXECUTE EXISTS EXPLAIN FUNCTION IF INDEX INSERT LISTEN LOCK MATCHED MATERIALIZED MERGE MOVE NOTHING NOTIFY PREPARE '
		+ 'PROCEDURE REFRESH REINDEX RELEASE RENAME RESET RESTRICT RETURNING REVOKE ROLLBACK SAVEPOINT SCHEMA SEQUENCE SET SHOW '
		+ 'START TEMP TEMPORARY TRANSACTION TRIGGER TRUNCATE UPDATE VACUUM VALUES VIEW').split(' '),
};

const escapeForClass = (c: string) => c.replace(/[\\\]^-]/g, '\\$&');
const escapeForPattern = (c: string) => c.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

/**
 * The tokenizer states of the kind's comments, strings, quoted names and
 * dollar bodies, from its lexis: "lexisRuns" opens them, one state a kind of
 * run goes on in. Single quotes (and MySQL's double quotes) are strings, the
 * other quotes names.
 */
export function lexisStates(kind: DbKind): Record<string, unknown[]> {
	const lexis = KIND_LEXIS[kind];
	const runs: unknown[] = [];
	const states: Record<string, unknown[]> = { lexisRuns: runs };
	runs.push(lexis.dashCommentNeedsSpace ? [/--(?=[\s\x00-\x1f]|$).*/, 'comment'] : [/--.*/, 'comment']);
	if (lexis.hashComments) {
		runs.push([/#.*/, 'comment']);
	}
	runs.push([/\/\*/, { token: 'comment.quote', next: '@blockComment' }]);
	states.blockComment = [
		[/[^*/]+/, 'comment'],
		...(lexis.nestedComments ? [[/\/\*/, { token: 'comment.quote', next: '@push' }]] : []),
		[/\*\//, { token: 'comment.quote', next: '@pop' }],
		[/./, 'comment'],
	];
	if (lexis.dollarQuotes) {
		const tag = new RegExp(`\\$${DOLLAR_TAG_NAME}\\$`);
		runs.push([tag, { token: 'string', next: '@dollarBody.$0' }]);
		states.dollarBody = [
			[tag, { cases: { '$0==$S2': { token: 'string', next: '@pop' }, '@default': 'string' } }],
			[/[^$]+/, 'string'],
			[/./, 'string'],
		];
	}
	const quoteState = (name: string, close: string, doubled: boolean, backslash: boolean, token: string, quoteToken: string) => {
		const c = escapeForPattern(close);
		states[name] = [
			...(backslash ? [[/\\./, token]] : []),
			...(doubled ? [[new RegExp(c + c), token]] : []),
			[new RegExp(c), { token: quoteToken, next: '@pop' }],
			[new RegExp(`[^${escapeForClass(close)}${backslash ? '\\\\' : ''}]+`), token],
			[/./, token],
		];
	};
	if (lexis.escapeStrings) {
		runs.push([/[Ee]'/, { token: 'string', next: '@escapeString' }]);
		quoteState('escapeString', "'", true, true, 'string', 'string');
	}
	Object.entries(lexis.quotes).forEach(([open, rule], n) => {
		const string = open === "'" || (open === '"' && kind === 'mysql');
		const token = string ? (open === '"' ? 'string.double' : 'string') : 'identifier';
		const quoteToken = string ? token : 'identifier.quote';
		runs.push([new RegExp(escapeForPattern(open)), { token: quoteToken, next: `@quoted${n}` }]);
		quoteState(`quoted${n}`, rule.close, rule.doubled, rule.backslash, token, quoteToken);
	});
	return states;
}

/** The derived language of a kind from its base definition. */
export function buildMonarchLanguage(kind: DbKind, base: MonarchDefinition): MonarchDefinition {
	const extraFunctions = kind === 'sqlserver' ? catalogForKind('sqlserver').map(e => e.name.toUpperCase()) : [];
	const wordOperators = new Set((base.operators ?? []).filter(op => WORD_OPERATOR.test(op)).map(op => op.toUpperCase()));

	const seenFunctions = new Set<string>();
	const builtinFunctions: string[] = [];
	for (const name of [...(base.builtinFunctions ?? []), ...extraFunctions]) {
		const upper = name.toUpperCase();
		if (seenFunctions.has(upper) || wordOperators.has(upper)) {
			continue;
		}
		seenFunctions.add(upper);
		builtinFunctions.push(name);
	}

	const tokenizer: Record<string, unknown[]> = {};
	for (const [state, rules] of Object.entries(base.tokenizer)) {
		tokenizer[state] = rules.map(rule => (Array.isArray(rule) ? [...rule] : rule));
	}
	const root = tokenizer.root ?? (tokenizer.root = []);
	Object.assign(tokenizer, lexisStates(kind));
	for (const name of ['comments', 'strings', 'complexIdentifiers']) {
		const at = root.findIndex(rule => (rule as { include?: string }).include === `@${name}`);
		if (at >= 0) {
			root.splice(at, 1);
		}
	}
	// First, before the rules of numbers and "$name" words, which would take a dollar tag for one.
	root.unshift({ include: '@lexisRuns' });
	let wordRuleIndex = root.findIndex(isWordRule);
	if (wordRuleIndex >= 0) {
		const [pattern, action, ...rest] = root[wordRuleIndex] as [unknown, { cases: Record<string, unknown> }, ...unknown[]];
		const cases: Record<string, unknown> = {};
		for (const [key, value] of Object.entries(action.cases)) {
			if (key === '@keywords') {
				cases['@types'] = 'type';
			}
			cases[key] = value;
		}
		root[wordRuleIndex] = [pattern, { ...action, cases }, ...rest];
	} else {
		wordRuleIndex = root.length;
	}
	root.splice(wordRuleIndex, 0, [...functionCallRule], ...extraRulesByKind[kind].map(rule => [...rule]));

	const keywords = [...(base.keywords ?? [])];
	const knownKeywords = new Set(keywords.map(k => k.toUpperCase()));
	for (const op of [...wordOperators, ...(extraKeywordsByKind[kind] ?? [])]) {
		if (!knownKeywords.has(op)) {
			knownKeywords.add(op);
			keywords.push(op);
		}
	}

	return {
		...base,
		builtinFunctions,
		keywords,
		operators: [],
		types: [...sqlTypesByKind[kind]],
		tokenizer,
	};
}

const reservedWordCache = new Map<DbKind, Set<string>>();

/** The upper-cased keywords, builtin functions, types and builtin variables of a kind's language. */
export function reservedWordsForKind(kind: DbKind, base: MonarchDefinition): Set<string> {
	let words = reservedWordCache.get(kind);
	if (!words) {
		const language = buildMonarchLanguage(kind, base);
		words = new Set([...(language.keywords ?? []), ...(language.builtinFunctions ?? []), ...(language.types ?? []),
			...(language.builtinVariables ?? [])].map(w => w.toUpperCase()));
		reservedWordCache.set(kind, words);
	}
	return words;
}
