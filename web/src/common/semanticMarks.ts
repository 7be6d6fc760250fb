// The semantic marks of a whole text, statement by statement: the
// identifiers that name columns of the tables a statement reads
// ("semantic-column") and the names of calls whose parenthesis stands on a
// later line ("semantic-function"), by the scanning rules of identifiers.ts.
// The marks of a statement depend only on its text, the schema list, the
// kind and the reserved words, so they are remembered from one pass to the
// next and only statements whose text changed are scanned again.

import { buildStatementScope, findColumnReferences, findMultilineCallNames, type TextSpan } from './identifiers';
import type { DbKind, SchemaTable } from './records';
import { splitStatements } from './statements';

export interface SemanticSpan {
	className: string;
	start: number;
	end: number;
}

interface StatementMarks {
	columns: TextSpan[];
	calls: TextSpan[];
}

/**
 * The marks of statement texts, remembered from one pass to the next while
 * the schema list, kind and reserved words stay the same objects (a reload
 * replaces the list): the marks of a statement depend on nothing else, so
 * after an edit only the statements whose text changed are scanned again.
 * A pass keeps only the entries of the statements it met.
 */
export class StatementMarkCache {
	private schema: readonly SchemaTable[] | null = null;
	private kind: DbKind | null = null;
	private reserved: ReadonlySet<string> | null = null;
	private entries = new Map<string, StatementMarks>();
	private next = new Map<string, StatementMarks>();

	/** Starts a pass over a text. */
	begin(schema: readonly SchemaTable[], kind: DbKind, reserved: ReadonlySet<string>): void {
		if (schema !== this.schema || kind !== this.kind || reserved !== this.reserved) {
			this.schema = schema;
			this.kind = kind;
			this.reserved = reserved;
			this.entries = new Map();
		}
		this.next = new Map();
	}

	marksOf(statement: string, make: () => StatementMarks): StatementMarks {
		let marks = this.next.get(statement) ?? this.entries.get(statement);
		if (!marks) {
			marks = make();
		}
		this.next.set(statement, marks);
		return marks;
	}

	end(): void {
		this.entries = this.next;
		this.next = new Map();
	}
}

/**
 * Decoration spans of a text: columns first, then call names, statement by
 * statement, as offsets in the whole text, of which `text` starts at
 * `origin` (a statement's start or another place in plain text).
 */
export function semanticSpans(text: string, schema: readonly SchemaTable[], kind: DbKind,
	reserved: ReadonlySet<string>, cache: StatementMarkCache = new StatementMarkCache(), origin = 0): SemanticSpan[] {
	const spans: SemanticSpan[] = [];
	const add = (className: string, offset: number, found: readonly TextSpan[]) => {
		for (const span of found) {
			spans.push({ className, start: origin + offset + span.start, end: origin + offset + span.end });
		}
	};
	cache.begin(schema, kind, reserved);
	for (const statement of splitStatements(text, kind)) {
		const marks = cache.marksOf(statement.text, () => {
			const scope = buildStatementScope(statement.text, schema, kind, reserved);
			return {
				columns: findColumnReferences(statement.text, scope, kind, reserved),
				calls: findMultilineCallNames(statement.text, scope, kind, reserved),
			};
		});
		add('semantic-column', statement.start, marks.columns);
		add('semantic-function', statement.start, marks.calls);
	}
	cache.end();
	return spans;
}

/** One key per mark: its offsets and its class, as one number unless the mark is very long. */
export function markKey(className: string, start: number, end: number): number | string {
	return end - start < 0x200000
		? (start * 0x200000 + (end - start)) * 2 + (className === 'semantic-column' ? 0 : 1)
		: `${className}|${start}|${end}`;
}

/** One replacement in a text: `rangeLength` characters at `rangeOffset` replaced by `textLength` characters. */
export interface TextChange {
	rangeOffset: number;
	rangeLength: number;
	textLength: number;
}

/**
 * Moves marks (start and end offsets, changed in place) through edits: each
 * edit is the changes of one content change of the editor, in offsets of
 * the text before it. A mark that ends before a change stays, one that
 * starts after it moves by the change's growth; a mark that a change
 * touches (overlaps or meets) gets -1 for both, since where it went is the
 * editor's to say.
 */
export function moveMarksThroughEdits(starts: number[], ends: number[], edits: readonly (readonly TextChange[])[]): void {
	for (const changes of edits) {
		// Last change first, so that the offsets of the earlier ones still hold.
		const ordered = [...changes].sort((a, b) => b.rangeOffset - a.rangeOffset);
		for (const change of ordered) {
			const changeEnd = change.rangeOffset + change.rangeLength;
			const delta = change.textLength - change.rangeLength;
			for (let i = 0; i < starts.length; i++) {
				if (starts[i] < 0 || ends[i] < change.rangeOffset) {
					continue;
				}
				if (starts[i] > changeEnd) {
					starts[i] += delta;
					ends[i] += delta;
				} else {
					starts[i] = -1;
					ends[i] = -1;
				}
			}
		}
	}
}
