import { describe, expect, test } from 'vitest';
import { commentText } from './commentText';
import { boundTabHeader } from './connectionForm';
import { definitionLookups, definitionTabText } from './definitionLookups';
import type { ConnectionInfo, DbKind, QueryResult } from './records';
import { writeInsertStatements } from './resultFormats';

function set(columns: string[], rows: string[][]): QueryResult {
	return { columns, rows, duration_ms: 0, rows_affected: null, messages: [] };
}

// Names that would end a comment if they were written as they are.
const NAMES = [
	'x\nDROP TABLE t;',
	'x\r\nDROP TABLE t;',
	'x\rDROP TABLE t;',
	'x\u2028DROP TABLE t;',
	'x\u0085DROP TABLE t;',
	'x */ DROP TABLE t; /*',
	'"\\\nDROP TABLE t; --',
];

const KINDS: DbKind[] = ['postgres', 'mysql', 'sqlite', 'sqlserver'];

/** The texts the page builds around `name` that hold nothing but comments. */
function commentsAround(name: string, kind: DbKind): string[] {
	const profile = {
		id: 'p', name, kind, host: 'h', port: 1, username: 'u', database: name, filePath: name,
	} as unknown as ConnectionInfo;
	const exported: string[] = [];
	writeInsertStatements({ add: (piece: string) => exported.push(piece) } as never, set([], []), name, kind);
	const texts = [boundTabHeader(profile), definitionTabText(name, 'table', '-- nothing'), exported.join('')];
	if (kind === 'postgres') {
		const table = definitionLookups('postgres', [name]).find(l => l.label === 'table');
		texts.push(table?.extract([set(['column_name', 'data_type'], [[name, name]])]) ?? '');
	}
	return texts;
}

describe('names inside the comments the page builds', () => {
	test.each(NAMES)('%j stays inside its comment', name => {
		for (const kind of KINDS) {
			for (const text of commentsAround(name, kind)) {
				// Whatever a server or the editor takes for a line break, each line is a comment.
				for (const line of text.split(/\r\n|[\n\r\v\f\u0085\u2028\u2029]/)) {
					expect(line === '' || line.startsWith('--'), `${kind}: ${JSON.stringify(text)}`).toBe(true);
				}
				expect(text).not.toContain('*/');
			}
		}
	});

	test('a name that cannot end a comment is shown as it is', () => {
		expect(commentText('Orders "2024" [old]')).toBe('Orders "2024" [old]');
		expect(commentText('a\nb')).toBe('"a\\nb"');
		expect(commentText('a */ "b\\"')).toBe('"a *\\/ \\"b\\\\\\""');
	});

	test('the columns of a PostgreSQL table name each column on its own comment line', () => {
		const table = definitionLookups('postgres', ['t']).find(l => l.label === 'table');
		expect(table?.extract([set(['column_name', 'data_type'], [['x\nDROP TABLE t;', 'integer'], ['id', 'bigint']])]))
			.toBe('-- Columns of t:\n--   "x\\nDROP TABLE t;" integer\n--   id bigint');
	});
});
