import { describe, expect, test } from 'vitest';
import { analyzeCaret } from './completionContext';
import { CARET_WINDOW_CHARS, PlainPlaces } from './caretWindow';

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
