import { language as mysqlBase } from 'monaco-editor/esm/vs/basic-languages/mysql/mysql.js';
import { language as pgsqlBase } from 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js';
import { language as sqlBase } from 'monaco-editor/esm/vs/basic-languages/sql/sql.js';
import { compile } from 'monaco-editor/esm/vs/editor/standalone/common/monarch/monarchCompile.js';
import { MonarchTokenizer } from 'monaco-editor/esm/vs/editor/standalone/common/monarch/monarchLexer.js';
import { describe, expect, test } from 'vitest';
import { buildMonarchLanguage, type MonarchDefinition } from './monarch';
import type { DbKind } from './records';
import { lexisOf, lexStep, type LexState } from './sqlLexing';

const bases = { sqlserver: sqlBase, mysql: mysqlBase, postgres: pgsqlBase, sqlite: sqlBase } as unknown as Record<DbKind, MonarchDefinition>;

/** What a character is to colouring: in a comment, in a string, or anything else (code, quoted names). */
type Part = 'c' | 's' | '.';

/** The editor's own tokenizer for the kind's language, run line by line as the editor runs it. */
function colouredParts(kind: DbKind, text: string): string {
	const language = buildMonarchLanguage(kind, bases[kind]);
	// The tokenizer asks these services nothing for a language without embedded languages.
	const none = { dispose() { /* nothing */ } };
	const languages = { languageIdCodec: { encodeLanguageId: () => 1 }, isRegisteredLanguageId: () => false };
	const theme = { onDidColorThemeChange: () => none, getColorTheme: () => ({ tokenTheme: { match: () => 0 } }) };
	const configuration = { onDidChangeConfiguration: () => none, getValue: () => 20_000 };
	const tokenizer = new MonarchTokenizer(languages, theme, kind, compile(kind, language), configuration) as {
		getInitialState(): unknown;
		tokenize(line: string, hasEOL: boolean, state: unknown): { tokens: { offset: number; type: string }[]; endState: unknown };
	};
	let state = tokenizer.getInitialState();
	return text.split('\n').map(line => {
		const { tokens, endState } = tokenizer.tokenize(line, true, state);
		state = endState;
		let parts = '';
		tokens.forEach((token, n) => {
			const end = n + 1 < tokens.length ? tokens[n + 1].offset : line.length;
			const part: Part = token.type.startsWith('comment') ? 'c' : token.type.startsWith('string') ? 's' : '.';
			parts += part.repeat(end - token.offset);
		});
		return parts;
	}).join('\n');
}

/** The same from the kind's lexis: comments, strings (single quotes, dollar bodies, MySQL's double quotes). */
function lexisParts(kind: DbKind, text: string): string {
	const lexis = lexisOf(kind);
	let parts = '';
	let state: LexState = null;
	for (let i = 0; i < text.length;) {
		const step = lexStep(text, i, state, lexis);
		const run = step.run;
		const part: Part = run === null ? '.'
			: run.run === 'line' || run.run === 'block' ? 'c'
				: run.run === 'dollar' || run.close === "'" || (run.close === '"' && kind === 'mysql') ? 's' : '.';
		parts += part.repeat(step.end - i);
		i = step.end;
		state = step.state;
	}
	// Line breaks are no part of any token.
	return parts.replace(/./g, (p, at: number) => (text[at] === '\n' ? '\n' : p));
}

/** Texts whose quotes, comments and bodies the kinds read each their own way. */
const TEXTS = [
	"SELECT 'it''s; here', \"q\"\"x\" FROM t -- it's\nWHERE a = 1",
	"SELECT 'it\\'s; here' FROM t # it's\n; SELECT 2",
	'SELECT 1 --x; 2\nFROM t',
	'SELECT /* a /* b; */ c; */ d FROM t',
	"SELECT /* one\nline; 'two\n*/ x FROM t",
	"CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $$\nSELECT 'a;'; -- x\nSELECT 2 $$;\nSELECT a FROM t",
	"SELECT $f$ it's $$ $f$, $1, a$$b FROM t",
	"SELECT E'it\\'s', e'x\\\\', xE'y' FROM t",
	"SELECT [a'b], `c'd`, \"e'f\" FROM t",
	"SELECT 'open\nstring' FROM t; SELECT \"a\\\"b\" FROM u",
	"SELECT 'a\\\\' FROM t -- 'b\n",
];

describe("the editor's colouring reads the kind's lexis", () => {
	test.each<DbKind>(['sqlserver', 'postgres', 'mysql', 'sqlite'])('comments and strings of %s', kind => {
		for (const text of TEXTS) {
			expect(colouredParts(kind, text), JSON.stringify(text)).toBe(lexisParts(kind, text));
		}
	});
});
