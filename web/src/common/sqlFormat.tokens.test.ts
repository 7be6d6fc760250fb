// Formatting changes white space only: the statements before and after read as
// the same tokens, with every string, quoted name and comment unchanged (block
// comments may have their lines re-indented). Checked over every .sql file in
// the repository and over generated statements of each kind.
//
// The tokens are read here with regular expressions of their own, written
// apart from the scanner that the formatter uses.

import { format } from 'sql-formatter';
import { describe, expect, test } from 'vitest';
import type { DbKind } from './records';
import { formatSql, formatterDialect } from './sqlFormat';
import { sampleStatements } from './sqlSamples';

const KINDS: (DbKind | null)[] = ['sqlserver', 'postgres', 'mysql', 'sqlite', null];

const STRINGS: Record<string, string[]> = {
	sqlserver: [String.raw`'(?:[^']|'')*'`, String.raw`"(?:[^"]|"")*"`, String.raw`\[(?:[^\]]|\]\])*\]`, String.raw`\{[^}]*\}`],
	postgres: [String.raw`[Ee]'(?:[^'\\]|\\[\s\S]|'')*'`, String.raw`'(?:[^']|'')*'`, String.raw`"(?:[^"]|"")*"`,
		String.raw`\$(\w*)\$[\s\S]*?\$\1\$`],
	mysql: [String.raw`'(?:[^'\\]|\\[\s\S]|'')*'`, String.raw`"(?:[^"\\]|\\[\s\S]|"")*"`, '`(?:[^`]|``)*`'],
	sqlite: [String.raw`'(?:[^']|'')*'`, String.raw`"(?:[^"]|"")*"`, '`(?:[^`]|``)*`', String.raw`\[(?:[^\]]|\]\])*\]`],
	none: [String.raw`'(?:[^'\\]|\\[\s\S]|'')*'`, String.raw`"(?:[^"]|"")*"`, '`(?:[^`]|``)*`'],
};

function blockCommentEnd(text: string, at: number, nested: boolean): number {
	let depth = 0;
	for (let i = at; i < text.length; i++) {
		if (text.startsWith('/*', i) && (nested || depth === 0)) {
			depth++;
			i++;
		} else if (text.startsWith('*/', i)) {
			depth--;
			i++;
			if (depth === 0) {
				return i + 1;
			}
		}
	}
	return text.length;
}

/** The text's tokens: strings and names as written, comments without the white space a formatter may move, words, single marks. */
function tokens(text: string, kind: DbKind | null): string[] {
	const strings = STRINGS[kind ?? 'none'];
	const lineComment = kind === 'mysql' ? /--[^\n]*|#[^\n]*/y : /--[^\n]*/y;
	const string = new RegExp(strings.map(s => `(?:${s})`).join('|'), 'y');
	const word = /[\p{L}\p{N}_$#@]+/uy;
	const nested = kind === 'sqlserver' || kind === 'postgres';
	const out: string[] = [];
	let i = 0;
	const at = (pattern: RegExp) => {
		pattern.lastIndex = i;
		return pattern.exec(text)?.[0] ?? null;
	};
	while (i < text.length) {
		if (/\s/.test(text[i])) {
			i++;
			continue;
		}
		let match: string | null;
		if (text.startsWith('/*', i)) {
			const end = blockCommentEnd(text, i, nested);
			out.push(`comment ${text.slice(i, end).split('\n').map(line => line.trim()).join('\n')}`);
			i = end;
		} else if ((match = at(lineComment))) {
			out.push(`comment ${match.trimEnd()}`);
			i += match.length;
		} else if ((match = at(string))) {
			out.push(`quoted ${match}`);
			i += match.length;
		} else if ((match = at(word))) {
			out.push(match);
			i += match.length;
		} else {
			out.push(text[i]);
			i++;
		}
	}
	return out;
}

function firstPassAccepts(text: string, kind: DbKind | null): boolean {
	try {
		format(text, { language: formatterDialect(kind) });
		return true;
	} catch {
		return false;
	}
}

/** Formatting either keeps the tokens or fails only where the first pass itself fails. */
function expectSameTokens(text: string, kind: DbKind | null, where: string): void {
	let formatted: string;
	try {
		formatted = formatSql(text, kind);
	} catch (error) {
		expect(firstPassAccepts(text, kind), `${where}: ${String(error)}`).toBe(false);
		return;
	}
	expect(tokens(formatted, kind), `${where}\n--- input\n${text}\n--- formatted\n${formatted}`).toEqual(tokens(text, kind));
}

/** Every .sql file of the repository, by its path from the repository's root. */
const fixtures = Object.entries(import.meta.glob<string>(
	['../../../**/*.sql', '!../../../**/node_modules/**', '!../../../build*/**', '!../../../**/dist/**', '!../../../.git/**'],
	{ query: '?raw', import: 'default', eager: true },
)).map(([path, text]) => [path.replace(/^(\.\.\/)+/, ''), text] as const);

/** The kind a fixture's name starts with ("postgres-…"), or every kind. */
function kindsOf(path: string): (DbKind | null)[] {
	const name = path.slice(path.lastIndexOf('/') + 1);
	const named = KINDS.find(kind => kind !== null && name.startsWith(`${kind}-`));
	return named ? [named] : KINDS;
}

describe('formatting changes white space only', () => {
	test('the checker itself sees a created comment and merged words', () => {
		expect(tokens('a--1', 'sqlserver')).not.toEqual(tokens('a - -1', 'sqlserver'));
		expect(tokens('ab', 'sqlserver')).not.toEqual(tokens('a b', 'sqlserver'));
		expect(tokens("'a  b'", 'sqlserver')).not.toEqual(tokens("'a b'", 'sqlserver'));
		expect(tokens('/* a\n    b */', 'sqlserver')).toEqual(tokens('/* a\n b */', 'sqlserver'));
	});

	test('the repository holds .sql fixtures', () => {
		expect(fixtures).not.toEqual([]);
	});

	test.each(fixtures)('%s', (path, text) => {
		for (const kind of kindsOf(path)) {
			expectSameTokens(text, kind, `${kind ?? 'generic'}: ${path}`);
		}
	});

	test.each(KINDS.map(kind => [kind ?? 'generic', kind]))('generated statements: %s', (_name, kind) => {
		sampleStatements(kind, 300).forEach((text, n) => expectSameTokens(text, kind, `statement ${n}`));
	});
});
