// Schema-aware completion in the editor: one provider for every SQL language
// that hands the caret's context (common/completionContext) and the active
// tab's schema, routines and database kind to the candidate builder
// (common/completionCandidates) and turns its ranked list into suggestions.
// The tab manager sets the three inputs whenever the active tab, its
// connection, its schema or its routines change.

import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import type { CandidateKind, CompletionCandidate } from '../common/candidate';
import { completionOrderFor, rankSortText } from '../common/completionCandidates';
import { type CaretWindow, PlainPlaces, type ReadRange } from '../common/caretWindow';
import { analyzeCaret, isInsideComment, quotedIdentifierBeforeCaret } from '../common/completionContext';
import { completionLanguageIds } from '../common/monarch';
import type { DbKind, SchemaTable } from '../common/records';
import type { Routine } from './routines';

let completionSchema: SchemaTable[] | null = null;
let completionRoutines: Routine[] | null = null;
let completionKind: DbKind | null = null;
let registered = false;
let completionRequested: () => void = () => { };

export function setCompletionSchema(schema: SchemaTable[] | null): void {
	completionSchema = schema;
}

export function setCompletionRoutines(routines: Routine[] | null): void {
	completionRoutines = routines;
}

export function setCompletionKind(kind: DbKind | null): void {
	completionKind = kind;
}

/** The database kind of the active tab's connection, or null for a tab without one. */
export function currentCompletionKind(): DbKind | null {
	return completionKind;
}

/** Called at each completion request, before the list is made (the tab manager retries a routine load there). */
export function onCompletionRequest(listener: () => void): void {
	completionRequested = listener;
}

export const completionItemKinds: Record<CandidateKind, monaco.languages.CompletionItemKind> = {
	table: monaco.languages.CompletionItemKind.Class,
	column: monaco.languages.CompletionItemKind.Field,
	keyword: monaco.languages.CompletionItemKind.Keyword,
	function: monaco.languages.CompletionItemKind.Function,
};

/** Whether an inserted text is a quoted name, in any kind's quotes. */
function isQuotedName(text: string): boolean {
	return text.length >= 2 && ((text.startsWith('"') && text.endsWith('"')) || (text.startsWith('[') && text.endsWith(']'))
		|| (text.startsWith('`') && text.endsWith('`')));
}

/** The plain places of each model's text, kept up to date through its edits, and how far its walk is wanted. */
interface ModelPlaces {
	places: PlainPlaces;
	/** The furthest offset asked about (a caret, the first shown line): the walk between keys goes on up to it. */
	wanted: number;
	walking: boolean;
}
const modelPlaces = new WeakMap<monaco.editor.ITextModel, ModelPlaces>();

/** The places of the model's text as the kind reads it: walked afresh when the tab's kind has changed. */
function placesOf(model: monaco.editor.ITextModel, kind: DbKind | null): ModelPlaces {
	let known = modelPlaces.get(model);
	if (known && known.places.kind !== kind) {
		known.places = new PlainPlaces(kind);
		known.wanted = 0;
	}
	if (!known) {
		const made: ModelPlaces = { places: new PlainPlaces(kind), wanted: 0, walking: false };
		known = made;
		modelPlaces.set(model, made);
		const listener = model.onDidChangeContent(event => {
			made.places.edited(Math.min(...event.changes.map(change => change.rangeOffset)));
		});
		model.onWillDispose(() => listener.dispose());
	}
	return known;
}

function rangeReader(model: monaco.editor.ITextModel): ReadRange {
	return (from, to) => model.getValueInRange(monaco.Range.fromPositions(model.getPositionAt(from), model.getPositionAt(to)));
}

/** Walks on toward the furthest offset asked about, a step per task, so that keys keep their turn. */
function walkBetweenKeys(model: monaco.editor.ITextModel, known: ModelPlaces): void {
	if (known.walking) {
		return;
	}
	known.walking = true;
	const step = () => {
		if (model.isDisposed()) {
			return;
		}
		const length = model.getValueLength();
		if (known.places.frontier >= Math.min(known.wanted, length) || !known.places.walkStep(length, rangeReader(model))) {
			known.walking = false;
			return;
		}
		setTimeout(step, 0);
	};
	setTimeout(step, 0);
}

/**
 * The text completion reads around a caret offset: the caret's statement (or
 * as much of it as the bound allows) and what follows it, not the whole text.
 */
export function caretWindowOf(model: monaco.editor.ITextModel, offset: number): CaretWindow {
	const known = placesOf(model, completionKind);
	const window = known.places.windowAt(offset, model.getValueLength(), rangeReader(model));
	if (!window.exact) {
		known.wanted = Math.max(known.wanted, offset);
		walkBetweenKeys(model, known);
	}
	return window;
}

/** The window of the text from the first line the editor shows: the shown lines, unless they are very long. */
export function shownWindowOf(editor: monaco.editor.ICodeEditor): CaretWindow | null {
	const model = editor.getModel();
	const shown = editor.getVisibleRanges();
	if (!model || shown.length === 0) {
		return null;
	}
	return caretWindowOf(model, model.getOffsetAt(shown[0].getStartPosition()));
}

/** Whether the caret stands at the end of its line inside a line or block comment. */
export function caretAtCommentLineEnd(model: monaco.editor.ITextModel, position: monaco.IPosition): boolean {
	if (position.column !== model.getLineMaxColumn(position.lineNumber)) {
		return false;
	}
	const offset = model.getOffsetAt(position);
	const { origin, text } = caretWindowOf(model, offset);
	return isInsideComment(text, offset - origin, completionKind);
}

/** Documentation from the database or the user is plain Markdown: no commands, no HTML. */
export function markdownDocumentation(value: string): monaco.IMarkdownString | undefined {
	return value === '' ? undefined : { value, isTrusted: false, supportHtml: false };
}

/** The documentation of a built list's candidates as the editor takes it, made once per list (lists never change). */
const listDocumentation = new WeakMap<readonly CompletionCandidate[], (monaco.IMarkdownString | undefined)[]>();

function documentationOf(candidates: readonly CompletionCandidate[]): (monaco.IMarkdownString | undefined)[] {
	let docs = listDocumentation.get(candidates);
	if (!docs) {
		docs = candidates.map(c => markdownDocumentation(c.documentation));
		listDocumentation.set(candidates, docs);
	}
	return docs;
}

function toSuggestion(candidate: CompletionCandidate, documentation: monaco.IMarkdownString | undefined, sortText: string,
	range: monaco.IRange, filterPrefix: string): monaco.languages.CompletionItem {
	const item: monaco.languages.CompletionItem = {
		label: candidate.label,
		kind: completionItemKinds[candidate.kind],
		detail: candidate.detail,
		insertText: candidate.insertText,
		sortText,
		// The editor filters on the text from the range start, an opening quote included.
		filterText: filterPrefix + (candidate.filterText ?? candidate.label),
		range,
	};
	if (documentation) {
		item.documentation = documentation;
	}
	if (candidate.insertTextRules === 'snippet') {
		item.insertTextRules = monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet;
	}
	return item;
}

/** The suggestions at a caret position of a model. */
export function provideSqlCompletions(model: monaco.editor.ITextModel, position: monaco.Position): monaco.languages.CompletionList {
	completionRequested();
	const { origin, text } = caretWindowOf(model, model.getOffsetAt(position));
	// Offsets below are of the window's text.
	const offset = model.getOffsetAt(position) - origin;
	const { context, openName: open } = analyzeCaret(text, offset, completionKind);
	const { candidates, order } = completionOrderFor(context, completionSchema, { kind: completionKind, routines: completionRoutines });
	const word = model.getWordUntilPosition(position);
	const defaultRange = new monaco.Range(position.lineNumber, word.startColumn, position.lineNumber, word.endColumn);

	let rangeFor = (_candidate: CompletionCandidate): monaco.IRange => defaultRange;
	let filterPrefix = '';
	if (open) {
		const start = model.getPositionAt(origin + open.start);
		if (start.lineNumber === position.lineNumber) {
			// The typed quote or bracket is replaced together with the partial name.
			const quoted = defaultRange.setStartPosition(start.lineNumber, start.column);
			rangeFor = () => quoted;
			filterPrefix = text[open.start];
		}
	} else {
		const closed = quotedIdentifierBeforeCaret(text, offset);
		const start = closed ? model.getPositionAt(origin + closed.start) : null;
		if (start && start.lineNumber === position.lineNumber) {
			const span = new monaco.Range(start.lineNumber, start.column, position.lineNumber, position.column);
			rangeFor = candidate => (isQuotedName(candidate.insertText) ? span : defaultRange);
		}
	}
	const docs = documentationOf(candidates);
	return {
		suggestions: Array.from(order, (index, position) => {
			const candidate = candidates[index];
			return toSuggestion(candidate, docs[index], rankSortText(position), rangeFor(candidate), filterPrefix);
		}),
	};
}

/** Registers the provider for every SQL language, once per page. */
export function registerSqlCompletions(): void {
	if (registered) {
		return;
	}
	registered = true;
	for (const languageId of completionLanguageIds) {
		monaco.languages.registerCompletionItemProvider(languageId, {
			triggerCharacters: ['.'],
			provideCompletionItems: (model, position) => provideSqlCompletions(model, position),
		});
	}
}
