// Semantic highlighting: a short pause after each edit or caret move, marks
// the identifiers of every statement that name columns of the tables it
// reads ("semantic-column") and the names of calls whose parenthesis stands
// on a later line ("semantic-function"); the scanning rules are
// common/identifiers. A connected tab without a schema gets no marks, and
// the schema button invites a retry. A long text is marked around the lines
// shown, not whole.

import type { editor as MonacoEditor, IRange } from 'monaco-editor/esm/vs/editor/editor.api';
import { TrackedRangeStickiness } from 'monaco-editor/esm/vs/editor/common/standalone/standaloneEnums.js';
import type { CaretWindow } from '../common/caretWindow';
import type { DbKind, SchemaTable } from '../common/records';
import {
	markKey, moveMarksThroughEdits, semanticSpans, StatementMarkCache, type SemanticSpan, type TextChange,
} from '../common/semanticMarks';

export { semanticSpans } from '../common/semanticMarks';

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
	/** The window of the model's text from the first line the editor shows; null when it shows none. */
	shownWindow(): CaretWindow | null;
}

/**
 * A text longer than this is marked from the first line shown, a window of
 * it, and again after a scroll, not whole: in the application window a
 * refresh of the whole text, at every pause in typing, took some 80 ms for
 * 200 KB and 4 s for 20 MB, and one of a window about 25 ms.
 */
export const SEMANTIC_WHOLE_TEXT_MAX_CHARS = 128 * 1024;

const SEMANTIC_DEBOUNCE_MS = 350;

// Read from the enumerations module: the library itself may not have loaded
// yet when this module does.
const markStickiness = TrackedRangeStickiness.NeverGrowsWhenTypingAtEdges;

export class SemanticHighlighter {
	private timer: ReturnType<typeof setTimeout> | null = null;
	private decorationIds: string[] = [];
	/** The class and the offsets of each placed decoration when it was placed, in the order of `decorationIds`. */
	private decorationClasses: string[] = [];
	private decorationStarts: number[] = [];
	private decorationEnds: number[] = [];
	/** The model the current decorations belong to, and its edits since they were placed. */
	private decoratedModel: MonacoEditor.ITextModel | null = null;
	private edits: TextChange[][] = [];
	/** The whole text was replaced since the decorations were placed. */
	private flushed = false;
	private editListener: { dispose(): void } | null = null;
	private watchedModel: MonacoEditor.ITextModel | null = null;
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
		this.decorationStarts = [];
		this.decorationEnds = [];
		this.decoratedModel = null;
		this.watchEdits(null);
	}

	/** Follows the edits of the model the decorations are on. */
	private watchEdits(model: MonacoEditor.ITextModel | null): void {
		this.edits = [];
		this.flushed = false;
		if (model === this.watchedModel) {
			return;
		}
		this.editListener?.dispose();
		this.editListener = model && model.onDidChangeContent(event => {
			if (event.isFlush) {
				this.flushed = true;
			}
			this.edits.push(event.changes.map(c => ({ rangeOffset: c.rangeOffset, rangeLength: c.rangeLength, textLength: c.text.length })));
		});
		this.watchedModel = model;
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
		const reserved = this.deps.getReserved(kind);
		let spans: SemanticSpan[];
		if (model.getValueLength() > SEMANTIC_WHOLE_TEXT_MAX_CHARS) {
			const shown = this.deps.shownWindow();
			spans = shown ? semanticSpans(shown.text, tab.schema, kind, reserved, this.marks, shown.origin) : [];
			if (shown && !shown.exact) {
				// Read from a guessed place: again once the walk of the text has got there.
				this.schedule();
			}
		} else {
			spans = semanticSpans(model.getValue(), tab.schema, kind, reserved, this.marks);
		}
		if (this.decoratedModel && this.decoratedModel !== model) {
			this.clear();
		}
		this.place(model, spans);
	}

	/**
	 * Makes the model's marks the given spans. Marks move with the text they
	 * cover, so after an edit most of them already stand where the new spans
	 * are: only those that differ are removed and added.
	 */
	private place(model: MonacoEditor.ITextModel, spans: readonly SemanticSpan[]): void {
		// Where each placed mark stands now: moved through the edits since, or, where an edit touched it, as
		// the editor has it.
		const starts = this.decorationStarts.slice();
		const ends = this.decorationEnds.slice();
		if (this.flushed) {
			starts.fill(-1);
		} else {
			moveMarksThroughEdits(starts, ends, this.edits);
		}
		const placed = new Map<number | string, number>();
		const stale: string[] = [];
		this.decorationIds.forEach((id, i) => {
			let key: number | string | null = null;
			if (starts[i] >= 0) {
				key = markKey(this.decorationClasses[i], starts[i], ends[i]);
			} else {
				const range = model.getDecorationRange(id);
				key = range && markKey(this.decorationClasses[i], model.getOffsetAt(range.getStartPosition()),
					model.getOffsetAt(range.getEndPosition()));
			}
			if (key !== null && !placed.has(key)) {
				placed.set(key, i);
			} else {
				stale.push(id);
			}
		});
		const keptIds: string[] = [];
		const kept: SemanticSpan[] = [];
		const added: SemanticSpan[] = [];
		for (const span of spans) {
			const key = markKey(span.className, span.start, span.end);
			const i = placed.get(key);
			if (i === undefined) {
				added.push(span);
			} else {
				placed.delete(key);
				keptIds.push(this.decorationIds[i]);
				kept.push(span);
			}
		}
		for (const i of placed.values()) {
			stale.push(this.decorationIds[i]);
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
		const addedIds = stale.length > 0 || decorations.length > 0 ? model.deltaDecorations(stale, decorations) : [];
		const now = kept.concat(added);
		this.decorationIds = keptIds.concat(addedIds);
		this.decorationClasses = now.map(span => span.className);
		this.decorationStarts = now.map(span => span.start);
		this.decorationEnds = now.map(span => span.end);
		this.decoratedModel = model;
		this.watchEdits(model);
	}

	dispose(): void {
		this.cancel();
		this.clear();
	}
}
