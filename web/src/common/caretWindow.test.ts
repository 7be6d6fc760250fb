import { describe, expect, test } from 'vitest';
import { analyzeCaret } from './completionContext';
import { CARET_WINDOW_CHARS, PlainPlaces, WALK_STEP_CHARS } from './caretWindow';
import { seededRandom, type SeededRandom } from './test-support/seededRandom';

/** A text whose reads are counted, as the editor's model would give them. */
function reader(text: () => string) {
	const reads: number[] = [];
	return {
		reads,
		read: (from: number, to: number) => {
			reads.push(to - from);
			return text().slice(from, to);
		},
	};
}

/** The context at a caret from the window, with the window's offsets made the whole text's. */
function contextAt(places: PlainPlaces, text: string, caret: number, read: (from: number, to: number) => string) {
	const { origin, text: part } = places.windowAt(caret, text.length, read);
	return { origin, ...analyzeCaret(part, caret - origin) };
}

describe('the window completion reads around the caret', () => {
	const statements = Array.from({ length: 20000 }, (_, i) => `SELECT c${i} FROM t${i} WHERE s = 'a;b' -- x;y\n;`).join('\n');

	test('gives the same context as the whole text, and reads only the caret\'s statement once the text is walked', () => {
		let text = statements;
		const { reads, read } = reader(() => text);
		const places = new PlainPlaces();
		const caret = text.lastIndexOf('FROM t19990 ') + 'FROM t19990 '.length;
		const first = contextAt(places, text, caret, read);
		expect(first.context).toEqual(analyzeCaret(text, caret).context);
		reads.length = 0;
		// A key typed at the caret: the places before it still hold.
		text = `${text.slice(0, caret)}W${text.slice(caret)}`;
		places.edited(caret);
		const next = contextAt(places, text, caret + 1, read);
		expect(next.context).toEqual(analyzeCaret(text, caret + 1).context);
		expect(Math.max(...reads)).toBeLessThan(2 * CARET_WINDOW_CHARS);
	});

	test.each<[string, string, string]>([
		['a string holding a ";"', "SELECT 'x;", "' FROM t WHERE |"],
		['a line comment holding a ";"', 'SELECT 1 -- x;', '\nFROM t WHERE |'],
		['a nested block comment', 'SELECT /* a /* b; */ c; */', ' x FROM t WHERE |'],
		['a bracketed name', 'SELECT [a;', '] FROM t WHERE |'],
	])('an edit before %s walks it again', (_name, head, tail) => {
		const padding = 'SELECT 1;\n'.repeat(5000);
		let text = `${padding}${head}${tail.replace('|', '')}`;
		const { read } = reader(() => text);
		const places = new PlainPlaces();
		const caret = text.length;
		contextAt(places, text, caret, read);
		// The opening quote or comment taken away and put back: the places after it change and come back.
		const at = padding.length + head.search(/['[]|--|\/\*/);
		const without = `${text.slice(0, at)}${text.slice(at + 1)}`;
		places.edited(at);
		text = without;
		expect(contextAt(places, text, text.length, read).context).toEqual(analyzeCaret(text, text.length).context);
		text = `${padding}${head}${tail.replace('|', '')}`;
		places.edited(at);
		expect(contextAt(places, text, text.length, read).context).toEqual(analyzeCaret(text, text.length).context);
	});

	test('a statement longer than the bound is read from a plain place the bound allows', () => {
		const long = `SELECT ${Array.from({ length: 40000 }, (_, i) => `c${i}`).join(', ')} FROM big WHERE `;
		const text = `SELECT 1;\n${long}`;
		const { read } = reader(() => text);
		const places = new PlainPlaces();
		const window = places.windowAt(text.length, text.length, read);
		expect(text.length - window.origin).toBeLessThanOrEqual(CARET_WINDOW_CHARS);
		expect(window.text).toBe(text.slice(window.origin));
		expect(analyzeCaret(window.text, window.text.length).context.kind).toBe('column');
	});
});

/** Pieces of SQL that open and close what the walk must see through: strings with escapes, quoted names, comments. */
const PIECES = ['SELECT a ', 'FROM t ', ';', ';\n', "'x;y'", "'it''s'", "'it'';s'", "''", '"q;"', '"q"";"', '[b;]', '[a]];b]', '-- c;\n', '--\n', '-',
	'/* d; */', '/* a /* b; */ c */', '/', '*', ' ', '\n', 'x', "'"];

function randomSql(random: SeededRandom, pieces: number): string {
	return Array.from({ length: pieces }, () => random.pick(PIECES)).join('');
}

/** Walks the whole text and gives the window at each of the carets. */
function windowsAt(places: PlainPlaces, text: string, carets: number[]) {
	const read = (from: number, to: number) => text.slice(from, to);
	while (places.walkStep(text.length, read)) {
		// on to the end
	}
	return carets.map(caret => places.windowAt(caret, text.length, read));
}

describe('the walk in steps', () => {
	test.each([1, 2, 3, 5, 8, 13])('finds the places one walk of the whole text finds, %i characters a step', step => {
		const random = seededRandom(4242 + step);
		for (let round = 0; round < 40; round++) {
			const text = randomSql(random, random.between(20, 400));
			const carets = Array.from({ length: 20 }, () => random.between(0, text.length));
			expect(windowsAt(new PlainPlaces(null, step), text, carets)).toEqual(windowsAt(new PlainPlaces(null, Infinity), text, carets));
		}
	});

	test.each<[string, number, number]>([
		['short statements', 300, 4],
		// Places inside long statements also lie just after quotes and comments, where one typed character changes what they are.
		['long statements', 12000, 1000],
	])('after edits anywhere in %s, finds the places a fresh walk of the edited text finds', (_what, pieces, step) => {
		const random = seededRandom(977 + pieces);
		let text = randomSql(random, pieces).replaceAll(pieces > 1000 ? ';' : '\u0000', ',');
		const places = new PlainPlaces(null, step);
		windowsAt(places, text, []);
		for (let edit = 0; edit < 300; edit++) {
			// Half of the edits just after a closing quote, a bracket or a line end.
			const near = random.below(text.length);
			const found = random.chance(0.5) ? text.slice(near).search(/['"\]\n]/) : -1;
			const at = found < 0 ? random.between(0, text.length) : near + found + 1;
			const removed = random.chance(0.5) ? random.between(0, Math.min(3, text.length - at)) : 0;
			text = `${text.slice(0, at)}${random.chance(0.7) ? random.pick(["'", ']', '-', '*', ...PIECES]) : ''}${text.slice(at + removed)}`;
			places.edited(at);
			const carets = [at, random.between(0, text.length), text.length];
			expect(windowsAt(places, text, carets)).toEqual(windowsAt(new PlainPlaces(null, Infinity), text, carets));
		}
	});

	test.each<[string, string, string, string]>([
		['a minus sign', 'a - b, ', '-', '-'],
		['a closing quote', "'qqqqqqqqqqqq' , ", "'", "'"],
		['a slash', 'a / b, ', '/', '*'],
	])('a place just after %s is forgotten when a character typed there changes what the place is', (_what, unit, before, typed) => {
		const base = `SELECT ${unit.repeat(Math.ceil(300_000 / unit.length))}`;
		const random = seededRandom(7);
		let found = 0;
		for (let k = 0; k < 200 && found < 5; k++) {
			const places = new PlainPlaces();
			const caret = random.between(2 * CARET_WINDOW_CHARS, base.length);
			const [{ origin }] = windowsAt(places, base, [caret]);
			if (base[origin - 1] !== before) {
				continue;
			}
			found++;
			const text = `${base.slice(0, origin)}${typed}${base.slice(origin)}`;
			places.edited(origin);
			expect(windowsAt(places, text, [caret, text.length])).toEqual(windowsAt(new PlainPlaces(null, Infinity), text, [caret, text.length]));
		}
		expect(found).toBeGreaterThan(0);
	});

	test('a character typed where the walk has stopped is walked again with what stands before it', () => {
		const random = seededRandom(2718);
		for (let round = 0; round < 300; round++) {
			const base = randomSql(random, random.between(20, 200));
			const places = new PlainPlaces(null, random.between(1, 9));
			const read = (from: number, to: number) => base.slice(from, to);
			for (let steps = random.between(1, 6); steps > 0 && places.walkStep(base.length, read); steps--) {
				// part of the way
			}
			const at = places.frontier;
			const text = `${base.slice(0, at)}${random.pick(['-', '*', "'", '"', ']', '/'])}${base.slice(at)}`;
			places.edited(at);
			const carets = [at, at + 1, text.length];
			expect(windowsAt(places, text, carets)).toEqual(windowsAt(new PlainPlaces(null, Infinity), text, carets));
		}
	});

	test('long statements get places inside them, also when steps split their strings and comments', () => {
		const random = seededRandom(31);
		const text = Array.from({ length: 6 }, () => `SELECT ${randomSql(random, 9000).replaceAll(';', ',')};`).join('\n');
		const carets = Array.from({ length: 30 }, () => random.between(0, text.length));
		const stepped = windowsAt(new PlainPlaces(null, 1000), text, carets);
		expect(stepped).toEqual(windowsAt(new PlainPlaces(null, Infinity), text, carets));
		for (const [k, window] of stepped.entries()) {
			expect(carets[k] - window.origin).toBeLessThanOrEqual(CARET_WINDOW_CHARS);
		}
	});

	test('a caret far beyond the walk is read from a line start not far before it, and exactly once the walk has got there', () => {
		const line = "SELECT a.id FROM dbo.t a WHERE a.note = 'x; y' -- a comment\n";
		const text = `${line.repeat(Math.ceil((8 * WALK_STEP_CHARS) / line.length))}SELECT a.id FROM dbo.t a WHERE a.`;
		const { reads, read } = reader(() => text);
		const places = new PlainPlaces();
		const guessed = places.windowAt(text.length, text.length, read);
		expect(guessed.exact).toBe(false);
		expect(text.length - guessed.origin).toBeLessThanOrEqual(CARET_WINDOW_CHARS);
		expect(text[guessed.origin - 1]).toBe('\n');
		expect(Math.max(...reads)).toBeLessThanOrEqual(2 * CARET_WINDOW_CHARS);
		// What completion offers there: the members of the alias, as the whole text tells.
		const offered = (part: string, caret: number) => {
			const { kind, qualifier, tableRefs } = analyzeCaret(part, caret).context;
			return { kind, qualifier, tableRefs };
		};
		const wanted = offered(text, text.length);
		expect(wanted).toEqual({ kind: 'member', qualifier: 'a', tableRefs: new Map([['t', 'dbo.t'], ['a', 'dbo.t']]) });
		expect(offered(guessed.text, text.length - guessed.origin)).toEqual(wanted);
		// The walk between keys: a step at a time, each reading one step's text.
		reads.length = 0;
		let steps = 0;
		while (places.walkStep(text.length, read)) {
			steps++;
		}
		expect(steps).toBeGreaterThanOrEqual(8);
		expect(Math.max(...reads)).toBeLessThanOrEqual(WALK_STEP_CHARS);
		const exact = places.windowAt(text.length, text.length, read);
		expect(exact.exact).toBe(true);
		expect(offered(exact.text, text.length - exact.origin)).toEqual(wanted);
	});
});
