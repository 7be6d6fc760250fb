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

/** Decoration spans of a whole text: columns first, then call names, statement by statement, as text offsets. */
export function semanticSpans(text: string, schema: readonly SchemaTable[], kind: DbKind,
	reserved: ReadonlySet<string>, cache: StatementMarkCache = new StatementMarkCache()): SemanticSpan[] {
	const spans: SemanticSpan[] = [];
	const add = (className: string, offset: number, found: readonly TextSpan[]) => {
		for (const span of found) {
			spans.push({ className, start: offset + span.start, end: offset + span.end });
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

/** The offset where each line of the text starts, with the editor's line breaks (CR LF, LF or a lone CR). */
export function lineStartOffsets(text: string): number[] {
	const starts = [0];
	for (let i = 0; i < text.length; i++) {
		const c = text.charCodeAt(i);
		if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10)) {
			starts.push(i + 1);
		}
	}
	return starts;
}

/** One key per mark: its offsets and its class, as one number unless the mark is very long. */
export function markKey(className: string, start: number, end: number): number | string {
	return end - start < 0x200000
		? (start * 0x200000 + (end - start)) * 2 + (className === 'semantic-column' ? 0 : 1)
		: `${className}|${start}|${end}`;
}
