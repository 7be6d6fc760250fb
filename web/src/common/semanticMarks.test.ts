import { describe, expect, test } from 'vitest';
import { PlainPlaces } from './caretWindow';
import type { DbKind, SchemaTable } from './records';
import { moveMarksThroughEdits, semanticSpans, StatementMarkCache } from './semanticMarks';
import { seededRandom } from './test-support/seededRandom';

const reserved: ReadonlySet<string> = new Set(['SELECT', 'FROM', 'WHERE', 'AND', 'AS', 'JOIN', 'ON', 'COALESCE']);
const schema: SchemaTable[] = [
	{ schema: 'dbo', name: 'orders', columns: [{ name: 'id', data_type: 'int', nullable: false }, { name: 'total', data_type: 'money', nullable: true }] },
];

describe('semantic spans remembered per statement', () => {
	test('after each edit they equal a pass from scratch; a new schema list or kind is scanned afresh', () => {
		const cache = new StatementMarkCache();
		const edits = [
			'SELECT id, total FROM dbo.orders;\nSELECT o.total FROM orders o;',
			'SELECT id, totalx FROM dbo.orders;\nSELECT o.total FROM orders o;',
			'SELECT o.total FROM orders o;\nSELECT id, totalx FROM dbo.orders;\nSELECT o.total FROM orders o;',
			"SELECT o.total FROM orders o;\nSELECT 'id, totalx FROM dbo.orders;\nSELECT o.total FROM orders o;",
			'SELECT o.total, dbo.fn\n\n  (o.id) FROM orders o;',
			'',
		];
		for (const text of edits) {
			expect(semanticSpans(text, schema, 'sqlserver', reserved, cache), text).toEqual(semanticSpans(text, schema, 'sqlserver', reserved));
		}
		const text = 'SELECT id, total FROM dbo.orders;';
		expect(semanticSpans(text, schema, 'sqlserver', reserved, cache)).toHaveLength(2);
		const reloaded: SchemaTable[] = [{ ...schema[0], columns: schema[0].columns.slice(0, 1) }];
		expect(semanticSpans(text, reloaded, 'sqlserver', reserved, cache).map(s => text.slice(s.start, s.end))).toEqual(['id']);
		// MySQL unquotes backticks, SQL Server does not.
		const ticked = 'SELECT `id` FROM orders;';
		expect(semanticSpans(ticked, schema, 'mysql', reserved, cache)).toHaveLength(1);
		expect(semanticSpans(ticked, schema, 'sqlserver', reserved, cache)).toHaveLength(0);
	});
});

describe('semantic spans of a window of a long text', () => {
	// Per kind, statements whose strings, quoted names, comments and bodies hold quotes and ";".
	test.each<[DbKind, string[]]>([
		['sqlserver', [
			'SELECT id, total FROM dbo.orders;\n',
			"SELECT o.total FROM orders o WHERE o.id = 1 -- it's; a note\n;\n",
			"SELECT 'a; b', total FROM orders /* x; 'y */;\n",
			'SELECT [id;x], total FROM orders;\n',
			"SELECT o.id, 'it''s;' FROM orders o;\n",
		]],
		['postgres', [
			'CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $$ SELECT 1; SELECT 2 $$;\n',
			'SELECT id FROM orders WHERE total = 1;\n',
			"SELECT $q$ it's; $q$, total FROM orders;\n",
			"SELECT E'it\\'s;', o.total FROM orders o;\n",
			'SELECT id /* a /* b; */ c; */, total FROM orders;\n',
		]],
		['mysql', [
			"SELECT 'it\\'s; here', total FROM orders;\n",
			"SELECT id FROM orders # it's; a note\n;\n",
			'SELECT `id`, total FROM orders;\n',
			'SELECT "a\\";", o.id FROM orders o;\n',
			"SELECT id FROM orders WHERE total --x; 'y'\n;\n",
		]],
	])('from any first shown line on, they equal those of the whole text there (%s)', (kind, statements) => {
		const random = seededRandom(7);
		let text = '';
		while (text.length < 6000) {
			text += random.pick(statements);
		}
		const read = (from: number, to: number) => text.slice(from, to);
		const whole = semanticSpans(text, schema, kind, reserved);
		expect(whole.length).toBeGreaterThan(100);
		const places = new PlainPlaces(kind, 50);
		const cache = new StatementMarkCache();
		for (let shown = 0; shown < text.length; shown += 37) {
			const window = places.windowAt(shown, text.length, read);
			expect(window.exact).toBe(true);
			expect(window.origin).toBeLessThanOrEqual(shown);
			const spans = semanticSpans(window.text, schema, kind, reserved, cache, window.origin);
			expect(spans, `shown from ${shown}`).toEqual(whole.filter(span => span.start >= window.origin));
		}
	});
});

describe('marks moved through edits', () => {
	const ins = (at: number, text: string) => ({ rangeOffset: at, rangeLength: 0, textLength: text.length });
	const del = (at: number, length: number) => ({ rangeOffset: at, rangeLength: length, textLength: 0 });
	// Marks at [2,5), [10,14) and [20,22) of a text of 30 characters.
	test.each<[string, { rangeOffset: number; rangeLength: number; textLength: number }[][], number[], number[]]>([
		['no edit', [], [2, 10, 20], [5, 14, 22]],
		['typed between two marks', [[ins(7, 'ab')]], [2, 12, 22], [5, 16, 24]],
		['typed at a mark\'s end: the editor decides', [[ins(5, 'x')]], [-1, 11, 21], [-1, 15, 23]],
		['typed at a mark\'s start: the editor decides', [[ins(10, 'x')]], [2, -1, 21], [5, -1, 23]],
		['a deletion that meets a mark', [[del(14, 3)]], [2, -1, 17], [5, -1, 19]],
		['a deletion over a mark', [[del(9, 6)]], [2, -1, 14], [5, -1, 16]],
		['two edits in sequence', [[ins(0, 'abc')], [del(6, 2)]], [-1, 11, 21], [-1, 15, 23]],
		['two changes of one edit, in offsets before it', [[ins(0, 'a'), ins(16, 'bcd')]], [3, 11, 24], [6, 15, 26]],
	])('%s', (_name, edits, starts, ends) => {
		const s = [2, 10, 20];
		const e = [5, 14, 22];
		moveMarksThroughEdits(s, e, edits);
		expect([s, e]).toEqual([starts, ends]);
	});
});
