import { describe, expect, test } from 'vitest';
import { PlainPlaces } from './caretWindow';
import { analyzeCaret, isInsideComment, isInsideString } from './completionContext';
import type { DbKind } from './records';
import { lexisOf, lexStep, type LexState } from './sqlLexing';
import { lineStates, scanSql } from './sqlQuoting';
import { splitStatements } from './statements';
import { seededRandom, type SeededRandom } from './test-support/seededRandom';

const KINDS: readonly (DbKind | null)[] = [null, 'sqlserver', 'postgres', 'mysql', 'sqlite'];

/** What one kind or another reads otherwise: dollar bodies, escapes, doubled quotes, nested comments, GO lines. */
const FRAGMENTS = [
	'SELECT a FROM t WHERE x = 1', 'b', ' ', '\n', ';', ';\n',
	"$$ SELECT 1; 'x $$", '$f$ a; $$ b; $f$', '$1', '$1$ a; $1$', 'a$$b', '$', '$x',
	"E'\\';'", "e'x;'", "xE'y'", 'E',
	"'it''s;'", "'it\\'s; here'", "''", "'", '\\',
	'"q"";"', '"a\\";"', '"',
	'[b;]', '[a]];b]', '`t;`', '`a``;b`', '`',
	'/* a; */', '/* a /* b; */ c; */', '/', '*',
	"-- c; 'x\n", '--x;', '-- \n', '-', "# h; 'x\n", '#',
	'GO\n', '\nGO\n', 'go 2\n', ';GO\n', "'\nGO\n'", '/*\nGO\n*/', '-- x\nGO -- y\n',
];

function randomScript(random: SeededRandom, count: number): string {
	return Array.from({ length: count }, () => random.pick(FRAGMENTS)).join('');
}

/** Walks the whole text in steps of `step` and gives the window at each of the carets. */
function windowsAt(kind: DbKind | null, step: number, text: string, carets: readonly number[]) {
	const places = new PlainPlaces(kind, step);
	const read = (from: number, to: number) => text.slice(from, to);
	while (places.walkStep(text.length, read)) {
		// on to the end
	}
	return carets.map(caret => places.windowAt(caret, text.length, read));
}

/** The statements of a window, in the whole text's offsets, against those of the whole text that end after its start. */
function statementsFrom(text: string, origin: number, part: string, kind: DbKind | null) {
	const own = splitStatements(part, kind).map(s => ({ ...s, start: s.start + origin, end: s.end + origin }));
	const whole = splitStatements(text, kind).filter(s => s.end > origin);
	return { own, whole };
}

describe('a window read from a plain place reads as the whole text does from there', () => {
	test.each(KINDS)('statements and completion, kind %s', kind => {
		const random = seededRandom(5901 + KINDS.indexOf(kind));
		for (let round = 0; round < 60; round++) {
			const text = randomScript(random, random.between(5, 160));
			const carets = Array.from({ length: 12 }, () => random.between(0, text.length));
			const windows = windowsAt(kind, random.between(1, 40), text, carets);
			windows.forEach(({ origin, text: part, exact }, k) => {
				const at = `kind ${kind}, caret ${carets[k]}, origin ${origin} of ${JSON.stringify(text)}`;
				expect(exact, at).toBe(true);
				const { own, whole } = statementsFrom(text, origin, part, kind);
				// The first statement of a window that starts inside one is that statement's rest.
				expect(own.map(s => s.end), at).toEqual(whole.map(s => s.end));
				expect(own.slice(1), at).toEqual(whole.slice(1));
				const caret = carets[k] - origin;
				const { context, openName } = analyzeCaret(part, caret, kind);
				expect({ context, openName: openName && { ...openName, start: openName.start + origin } }, at)
					.toEqual(analyzeCaret(text, carets[k], kind));
				expect(isInsideComment(part, caret, kind), at).toBe(isInsideComment(text, carets[k], kind));
				expect(isInsideString(part, caret, kind), at).toBe(isInsideString(text, carets[k], kind));
			});
		}
	});

	test.each(KINDS)('inside statements longer than the distance between places, kind %s', kind => {
		const random = seededRandom(7129 + KINDS.indexOf(kind));
		// Few statement ends: the windows start at places inside statements, after any fragment.
		const text = Array.from({ length: 3 }, () => randomScript(random, 9000).replaceAll(';', ',')).join(';\n');
		const carets = Array.from({ length: 40 }, () => random.between(0, text.length));
		const windows = windowsAt(kind, 997, text, carets);
		expect(new Set(windows.map(w => w.origin)).size).toBeGreaterThan(3);
		windows.forEach(({ origin, text: part }, k) => {
			const at = `kind ${kind}, caret ${carets[k]}, origin ${origin}`;
			const { own, whole } = statementsFrom(text, origin, part, kind);
			const inWindow = whole.filter(s => s.start < origin + part.length);
			expect(own.map(s => s.end).slice(0, -1), at).toEqual(inWindow.map(s => s.end).slice(0, own.length - 1));
			expect(isInsideComment(part, carets[k] - origin, kind), at).toBe(isInsideComment(text, carets[k], kind));
			expect(isInsideString(part, carets[k] - origin, kind), at).toBe(isInsideString(text, carets[k], kind));
		});
	});

	test.each(KINDS)("the formatter's scan of each line from the state before it, kind %s", kind => {
		const random = seededRandom(3307 + KINDS.indexOf(kind));
		for (let round = 0; round < 60; round++) {
			const text = randomScript(random, random.between(5, 120));
			const whole = scanSql(text, kind).classes;
			const lines = text.split('\n');
			const { starts } = lineStates(lines, kind);
			let offset = 0;
			lines.forEach((line, n) => {
				expect(Array.from(scanSql(line, kind, starts[n]).classes), `line ${n} of ${JSON.stringify(text)}`)
					.toEqual(Array.from(whole.slice(offset, offset + line.length)));
				offset += line.length + 1;
			});
		}
	});

	test.each(KINDS)('one step at a time from any state the reading stands in, as one reading, kind %s', kind => {
		const random = seededRandom(1187 + KINDS.indexOf(kind));
		const lexis = lexisOf(kind);
		for (let round = 0; round < 60; round++) {
			const text = randomScript(random, random.between(5, 120));
			// The states at each step's end, read whole, and again with the text cut at a step's end.
			const states: [number, LexState][] = [];
			for (let i = 0, state: LexState = null; i < text.length;) {
				({ end: i, state } = lexStep(text, i, state, lexis));
				states.push([i, state]);
			}
			const [cut, stateAtCut] = random.pick(states);
			let state: LexState = stateAtCut;
			let i = cut;
			const after: [number, LexState][] = [];
			while (i < text.length) {
				({ end: i, state } = lexStep(text, i, state, lexis));
				after.push([i, state]);
			}
			expect(after, JSON.stringify(text)).toEqual(states.slice(states.findIndex(([end]) => end === cut) + 1));
		}
	});
});

describe('what each kind reads as one run', () => {
	// A text, its kind, and the statements the kind splits it into.
	test.each<[string, DbKind | null, string, string[]]>([
		['a dollar body holds ";"', 'postgres', 'SELECT $$a; b$$; SELECT 2', ['SELECT $$a; b$$;', 'SELECT 2']],
		['a tagged body holds "$$"', 'postgres', 'SELECT $f$ $$; $f$; SELECT 2', ['SELECT $f$ $$; $f$;', 'SELECT 2']],
		['"$1$" is no tag: a parameter, then "$"', 'postgres', 'SELECT $1$ ; SELECT 2 $', ['SELECT $1$ ;', 'SELECT 2 $']],
		['no body after a name character', 'postgres', 'SELECT a$$; SELECT 2$$', ['SELECT a$$;', 'SELECT 2$$']],
		["E'' holds an escaped quote", 'postgres', "SELECT E'\\';'; SELECT 2", ["SELECT E'\\';';", 'SELECT 2']],
		["elsewhere a backslash escapes nothing", 'sqlserver', "SELECT '\\'; SELECT 2", ["SELECT '\\';", 'SELECT 2']],
		["a backslash escapes in MySQL's strings", 'mysql', "SELECT 'it\\'s; here'; SELECT 2", ["SELECT 'it\\'s; here';", 'SELECT 2']],
		['"#" starts a MySQL comment', 'mysql', 'SELECT 1 # a; b\n; SELECT 2', ['SELECT 1 # a; b\n;', 'SELECT 2']],
		['"--" before a letter is no MySQL comment', 'mysql', 'SELECT 1 --a; SELECT 2', ['SELECT 1 --a;', 'SELECT 2']],
		['MySQL comments do not nest', 'mysql', 'SELECT /* /* */ 1; SELECT 2', ['SELECT /* /* */ 1;', 'SELECT 2']],
		['PostgreSQL comments nest', 'postgres', 'SELECT /* /* */ 1; */ 1; SELECT 2', ['SELECT /* /* */ 1; */ 1;', 'SELECT 2']],
		['a GO line ends a SQL Server statement', 'sqlserver', 'SELECT 1\nGO\nSELECT 2', ['SELECT 1\nGO', 'SELECT 2']],
		['GO in a string is no GO line', 'sqlserver', "SELECT '\nGO\n'\nGO", ["SELECT '\nGO\n'\nGO"]],
		['brackets and backticks hold ";"', null, 'SELECT [a;], `b;`; SELECT 2', ['SELECT [a;], `b;`;', 'SELECT 2']],
	])('%s', (_what, kind, text, statements) => {
		expect(splitStatements(text, kind).map(s => s.text)).toEqual(statements);
		// The walk of plain places finds the ends of those statements, and no place inside them.
		const ends = new Set([0, ...splitStatements(text, kind).map(s => s.end)]);
		const origins = windowsAt(kind, 3, text, Array.from({ length: text.length + 1 }, (_, i) => i)).map(w => w.origin);
		expect(origins.filter(origin => !ends.has(origin))).toEqual([]);
	});
});
