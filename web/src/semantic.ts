// Semantic highlighting: a short pause after each edit or caret move, marks
// the identifiers of every statement that name columns of the tables it
// reads ("semantic-column") and the names of calls whose parenthesis stands
// on a later line ("semantic-function"); the scanning rules are
// common/identifiers. A connected tab without a schema gets no marks, and
// the schema button invites a retry.

import type { editor as MonacoEditor, IRange } from 'monaco-editor/esm/vs/editor/editor.api';
import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import type { DbKind, SchemaTable } from './common/records';
import { lineStartOffsets, markKey, semanticSpans, StatementMarkCache, type SemanticSpan } from './common/semanticMarks';

export { semanticSpans } from './common/semanticMarks';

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

const markStickiness = monaco.editor.TrackedRangeStickiness.NeverGrowsWhenTypingAtEdges;

export class SemanticHighlighter {
	private timer: ReturnType<typeof setTimeout> | null = null;
	private decorationIds: string[] = [];
	/** The class of each placed decoration, in the order of `decorationIds`. */
	private decorationClasses: string[] = [];
	/** The model the current decorations belong to. */
	private decoratedModel: MonacoEditor.ITextModel | null = null;
	private readonly marks = new StatementMarkCache();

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
		this.decorationClasses = [];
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
		const text = model.getValue();
		const spans = semanticSpans(text, tab.schema, kind, this.deps.getReserved(kind), this.marks);
		if (this.decoratedModel && this.decoratedModel !== model) {
			this.clear();
		}
		this.place(model, text, spans);
	}

	/**
	 * Makes the model's marks the given spans. Marks move with the text they
	 * cover, so after an edit most of them already stand where the new spans
	 * are: only those that differ are removed and added.
	 */
	private place(model: MonacoEditor.ITextModel, text: string, spans: readonly SemanticSpan[]): void {
		const lineStarts = lineStartOffsets(text);
		const offsetOf = (lineNumber: number, column: number) => lineStarts[lineNumber - 1] + column - 1;
		// Where each placed mark stands now: its key, and its position in the lists.
		const placed = new Map<number | string, number>();
		const stale: string[] = [];
		this.decorationIds.forEach((id, i) => {
			const range = model.getDecorationRange(id);
			const key = range && markKey(this.decorationClasses[i], offsetOf(range.startLineNumber, range.startColumn),
				offsetOf(range.endLineNumber, range.endColumn));
			if (key !== null && !placed.has(key)) {
				placed.set(key, i);
			} else {
				stale.push(id);
			}
		});
		const keptIds: string[] = [];
		const keptClasses: string[] = [];
		const added: SemanticSpan[] = [];
		for (const span of spans) {
			const key = markKey(span.className, span.start, span.end);
			const i = placed.get(key);
			if (i === undefined) {
				added.push(span);
			} else {
				placed.delete(key);
				keptIds.push(this.decorationIds[i]);
				keptClasses.push(span.className);
			}
		}
		for (const i of placed.values()) {
			stale.push(this.decorationIds[i]);
		}
		if (stale.length === 0 && added.length === 0) {
			this.decorationIds = keptIds;
			this.decorationClasses = keptClasses;
			this.decoratedModel = model;
			return;
		}
		const decorations = added.map(span => {
			const start = model.getPositionAt(span.start);
			const end = model.getPositionAt(span.end);
			return {
				range: this.deps.makeRange(start.lineNumber, start.column, end.lineNumber, end.column),
				// Text typed at a mark's edge until the next refresh is not marked.
				options: { inlineClassName: span.className, stickiness: markStickiness },
			};
		});
		const addedIds = model.deltaDecorations(stale, decorations);
		this.decorationIds = keptIds.concat(addedIds);
		this.decorationClasses = keptClasses.concat(added.map(span => span.className));
		this.decoratedModel = model;
	}

	dispose(): void {
		this.cancel();
		this.clear();
	}
}
