// Page entry: styles first (the editor library's follow), then the workbench.

import '../styles/app.css';
import { invoke } from './bridge';
import { historyWritesDone, recordHistory } from './history';
import { parseJsonLossless } from './common/losslessJson';
import type { QueryResult } from './common/records';
import { monaco } from './editor';
import { renderResultTabs, renderResults, resultState } from './results';
import { updateSettings } from './settings';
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
		recordHistory,
		historyWritesDone,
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
	};
}
