// Semantic highlighting: a short pause after each edit or caret move, marks
// the identifiers of every statement that name columns of the tables it
// reads ("semantic-column") and the names of calls whose parenthesis stands
// on a later line ("semantic-function"); the scanning rules are
// common/identifiers. A connected tab without a schema gets no marks, and
// the schema button invites a retry.

import type { editor as MonacoEditor, IRange } from 'monaco-editor/esm/vs/editor/editor.api';
import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import { buildStatementScope, findColumnReferences, findMultilineCallNames, type TextSpan } from './common/identifiers';
import type { DbKind, SchemaTable } from './common/records';
import { splitStatements } from './common/statements';

/** What the highlighter reads of a tab. */
export interface SemanticTab {
	connection: { kind: DbKind } | null;
	schema: SchemaTable[];
}

export interface SemanticHighlighterDeps {
	getTab(): SemanticTab | null;
	getModel(): MonacoEditor.ITextModel | null;
	getReserved(kind: DbKind): ReadonlySet<string>;
	makeRange(startLine: number, startColumn: number, endLine: number, endColumn: number): IRange;
	/** Marks (true) or unmarks the schema button. */
	setEmptySchemaIndicator(missing: boolean): void;
}

export const SEMANTIC_DEBOUNCE_MS = 350;

/** Decoration spans of a whole text: columns first, then call names, statement by statement, as text offsets. */
export function semanticSpans(text: string, schema: readonly SchemaTable[], kind: DbKind,
	reserved: ReadonlySet<string>): { className: string; start: number; end: number }[] {
	const spans: { className: string; start: number; end: number }[] = [];
	const add = (className: string, offset: number, found: TextSpan[]) => {
		for (const span of found) {
			spans.push({ className, start: offset + span.start, end: offset + span.end });
		}
	};
	for (const statement of splitStatements(text, kind)) {
		const scope = buildStatementScope(statement.text, schema, kind, reserved);
		add('semantic-column', statement.start, findColumnReferences(statement.text, scope, kind, reserved));
		add('semantic-function', statement.start, findMultilineCallNames(statement.text, scope, kind, reserved));
	}
	return spans;
}

export class SemanticHighlighter {
	private timer: ReturnType<typeof setTimeout> | null = null;
	private decorationIds: string[] = [];
	/** The model the current decorations belong to. */
	private decoratedModel: MonacoEditor.ITextModel | null = null;

	constructor(private readonly deps: SemanticHighlighterDeps, private readonly debounceMs = SEMANTIC_DEBOUNCE_MS) { }

	/** Refreshes once, after the debounce interval has passed without another call. */
	schedule(): void {
		this.cancel();
		this.timer = setTimeout(() => {
			this.timer = null;
			this.refresh();
		}, this.debounceMs);
	}

	cancel(): void {
		if (this.timer !== null) {
			clearTimeout(this.timer);
			this.timer = null;
		}
	}

	/** Removes the marks from the model they were placed on. */
	clear(): void {
		const model = this.decoratedModel ?? this.deps.getModel();
		if (model && !model.isDisposed() && this.decorationIds.length > 0) {
			model.deltaDecorations(this.decorationIds, []);
		}
		this.decorationIds = [];
		this.decoratedModel = null;
	}

	refresh(): void {
		const tab = this.deps.getTab();
		const model = this.deps.getModel();
		if (!tab || !model || !tab.connection) {
			this.deps.setEmptySchemaIndicator(false);
			this.clear();
			return;
		}
		if (tab.schema.length === 0) {
			this.deps.setEmptySchemaIndicator(true);
			this.clear();
			return;
		}
		this.deps.setEmptySchemaIndicator(false);
		const kind = tab.connection.kind;
		const spans = semanticSpans(model.getValue(), tab.schema, kind, this.deps.getReserved(kind));
		const decorations = spans.map(span => {
			const start = model.getPositionAt(span.start);
			const end = model.getPositionAt(span.end);
			return {
				range: this.deps.makeRange(start.lineNumber, start.column, end.lineNumber, end.column),
				// Text typed at a mark's edge until the next refresh is not marked.
				options: { inlineClassName: span.className, stickiness: monaco.editor.TrackedRangeStickiness.NeverGrowsWhenTypingAtEdges },
			};
		});
		if (this.decoratedModel && this.decoratedModel !== model) {
			this.clear();
		}
		this.decorationIds = model.deltaDecorations(this.decorationIds, decorations);
		this.decoratedModel = model;
	}

	dispose(): void {
		this.cancel();
		this.clear();
	}
}
