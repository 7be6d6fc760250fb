// Page entry: styles first (the editor library's follow), then the workbench.

import '../styles/app.css';
import { invoke } from './bridge';
import { lastCompletionsRebuilt } from './common/completionCandidates';
import { parseJsonLossless } from './common/losslessJson';
import type { DbKind, QueryResult, SchemaTable } from './common/records';
import { provideSqlCompletions, setCompletionKind, setCompletionRoutines, setCompletionSchema } from './completion';
import { monaco } from './editor';
import { renderResultTabs, renderResults, resultState } from './results';
import type { Routine } from './routines';
import { SemanticHighlighter } from './semantic';
import { updateSettings } from './settings';
import { reservedWordsForKind } from './sqlLanguages';
import { currentEditor, startApp, tabManager } from './workbench';

startApp();

// Browser tests look into the page from outside; only where the shell's
// bridge is absent, that is never inside the application window.
if (!window.webkit?.messageHandlers?.bridge) {
	(window as unknown as { ostrafelTest: unknown }).ostrafelTest = {
		invoke,
		tokenize: (text: string, languageId: string) => monaco.editor.tokenize(text, languageId),
		editor: () => currentEditor(),
		tabs: () => tabManager(),
		setRowLimit: (rowLimit: number) => updateSettings({ rowLimit }),
		/** Reads a JSON text as the bridge does, and throws the value away. */
		parseJson: (text: string) => void parseJsonLossless(text),
		/** Shows result sets given as JSON text, as a finished run would. */
		showResults: (text: string) => {
			resultState.results = parseJsonLossless(text) as unknown as QueryResult[];
			resultState.runError = null;
			resultState.shownIndex = 0;
			renderResultTabs();
			renderResults();
		},
		/** Completion at a caret of the editor's model: the number of suggestions, and whether the list was built afresh. */
		completeAt: (lineNumber: number, column: number) => ({
			suggestions: provideSqlCompletions(currentEditor()!.getModel()!, new monaco.Position(lineNumber, column)).suggestions.length,
			rebuilt: lastCompletionsRebuilt,
		}),
		setCompletionInputs: (schema: SchemaTable[] | null, kind: DbKind | null, routines: Routine[] | null) => {
			setCompletionSchema(schema);
			setCompletionKind(kind);
			setCompletionRoutines(routines);
		},
		/** One semantic refresh of the editor's model as a tab with this schema; the number of marks. */
		semanticRefresh: (schema: SchemaTable[], kind: DbKind) => {
			const model = currentEditor()!.getModel()!;
			const highlighter = new SemanticHighlighter({
				getTab: () => ({ connection: { kind }, schema }),
				getModel: () => model,
				getReserved: k => reservedWordsForKind(k),
				makeRange: (a, b, c, d) => new monaco.Range(a, b, c, d),
				setEmptySchemaIndicator: () => { },
			});
			highlighter.refresh();
			const marks = model.getAllDecorations().filter(d => d.options.inlineClassName?.startsWith('semantic-')).length;
			highlighter.clear();
			return marks;
		},
	};
}
