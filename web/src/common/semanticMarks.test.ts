import { describe, expect, test } from 'vitest';
import type { SchemaTable } from './records';
import { lineStartOffsets, semanticSpans, StatementMarkCache } from './semanticMarks';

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

test.each([
	['', [0]],
	['a\nb', [0, 2]],
	['a\r\nb\r\n', [0, 3, 6]],
	['a\rb\n\nc', [0, 2, 4, 5]],
])('line starts of %j', (text, starts) => {
	expect(lineStartOffsets(text)).toEqual(starts);
});
