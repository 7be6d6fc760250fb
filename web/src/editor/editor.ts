// The page's one code editor: the editor library set up with its worker,
// created once with its options, and the Run and Format keys.

import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import EditorWorker from 'monaco-editor/esm/vs/editor/editor.worker?worker';
import { TabFocus } from 'monaco-editor/esm/vs/editor/browser/config/tabFocus.js';
import { caretAtCommentLineEnd, registerSqlCompletions, currentCompletionKind } from './completion';
import { formatSql } from './format';
import { applyCurrentTheme, editorThemeId, getSetting } from '../settings/settings';
import { registerSqlLanguages } from './sqlLanguages';
import { showToast } from '../ui/toast';

export { monaco };
export type Editor = monaco.editor.IStandaloneCodeEditor;

/** Every worker the editor asks for is a new module worker of its editor worker script. */
export function createEditorWorker(): Worker {
	return new EditorWorker();
}

(self as unknown as { MonacoEnvironment: monaco.Environment }).MonacoEnvironment = {
	getWorker: () => createEditorWorker(),
};

// The editor library cancels its own pending work (a disposed delay, a
// superseded request) by rejecting with a "Canceled" error that nobody awaits.
// A cancellation is not a failure: keep it out of the page's error reports.
window.addEventListener('unhandledrejection', event => {
	const reason: unknown = event.reason;
	if (reason instanceof Error && reason.name === 'Canceled' && reason.message === 'Canceled') {
		event.preventDefault();
	}
});

const INITIAL_TEXT = '-- Ctrl+Enter or Alt+Enter: run statement at cursor (or selection)\nSELECT 1;\n';

/** The monospaced font list of the page style's "--mono" variable. */
export function monoFontFamily(): string {
	const value = getComputedStyle(document.documentElement).getPropertyValue('--mono').trim();
	return value || 'Menlo, Consolas, monospace';
}

export function createEditor(container: HTMLElement): Editor {
	applyCurrentTheme();
	registerSqlLanguages();
	registerSqlCompletions();
	const editor = monaco.editor.create(container, {
		value: INITIAL_TEXT,
		language: 'velno-tsql',
		theme: editorThemeId(),
		fontFamily: monoFontFamily(),
		fontSize: getSetting('fontSize'),
		minimap: { enabled: false },
		// The editor's sticky scope lines are drawn from a view of the text
		// computed after a pause; a text replaced meanwhile (a tab switch, a
		// loaded file, setValue) makes it measure lines the new text lacks.
		stickyScroll: { enabled: false },
		scrollBeyondLastLine: false,
		renderLineHighlight: 'all',
		padding: { top: 10 },
		automaticLayout: true,
		suggestOnTriggerCharacters: true,
		// Nothing opens by itself in a comment or a string.
		quickSuggestions: { other: true, comments: false, strings: false },
		contextmenu: false,
		tabCompletion: 'onlySnippets',
		// Ctrl/Cmd+click goes to definition; extra cursors come from Alt+click.
		multiCursorModifier: 'alt',
		tabSize: 2,
		insertSpaces: true,
	});
	editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Alt | monaco.KeyCode.KeyL, () => formatEditorSql(editor));
	showTabKeyHint(editor);
	keepEnterALineBreakInComments(editor);
	noOccurrenceMarksInLongTexts(editor);
	return editor;
}

/** Texts longer than this get no marks on the other occurrences of the word at the caret. */
const OCCURRENCE_MARKS_MAX_CHARS = 4 * 1024 * 1024;

/**
 * After each key, while the editor has the focus, the editor searches the
 * whole text for the word at the caret to mark its other occurrences: in a
 * 20 MB script that is a task of some 30 ms a key, and more for a word on
 * every line ("WHERE"). Above the bound the marks are off; they come back
 * when the text is short again (another tab, lines taken out).
 */
function noOccurrenceMarksInLongTexts(editor: Editor): void {
	let off: boolean | null = null;
	const update = () => {
		const long = (editor.getModel()?.getValueLength() ?? 0) > OCCURRENCE_MARKS_MAX_CHARS;
		if (long !== off) {
			off = long;
			editor.updateOptions({ occurrencesHighlight: long ? 'off' : 'singleFile' });
		}
	};
	editor.onDidChangeModel(update);
	editor.onDidChangeModelContent(update);
	update();
}

/**
 * Enter at the end of a comment line is a line break even while the
 * suggestion list is open: a list asked for there, or one that opened by
 * itself before the new line was known to be a comment (words of the open
 * texts are offered where the SQL lists have nothing). The list is closed as
 * the key goes down, before the editor looks up what Enter does.
 */
function keepEnterALineBreakInComments(editor: Editor): void {
	editor.onKeyDown(event => {
		if (event.keyCode !== monaco.KeyCode.Enter || event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) {
			return;
		}
		const model = editor.getModel();
		const position = editor.getPosition();
		if (model && position && caretAtCommentLineEnd(model, position)) {
			editor.trigger('keyboard', 'hideSuggestWidget', undefined);
		}
	});
}

/** While the editor has the focus, the status bar says what Tab does there and that Ctrl+M changes it. */
function showTabKeyHint(editor: Editor): void {
	const update = () => {
		const hint = document.getElementById('status-hint');
		if (hint) {
			hint.textContent = TabFocus.getTabFocusMode() ? 'Tab moves the focus · Ctrl+M: Tab indents' : 'Tab indents · Ctrl+M: Tab moves the focus';
			hint.hidden = !editor.hasTextFocus();
		}
	};
	editor.onDidFocusEditorText(update);
	editor.onDidBlurEditorText(update);
	TabFocus.onDidChangeTabFocus(update);
}

/** Ctrl/Cmd+Enter and Alt+Enter run the given action while the editor has focus. */
export function registerRunKeys(editor: Editor, run: () => void): void {
	editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, run);
	editor.addCommand(monaco.KeyMod.Alt | monaco.KeyCode.Enter, run);
}

/** Formats the selection, or the whole text, as one undoable edit. */
export function formatEditorSql(editor: Editor): void {
	const model = editor.getModel();
	if (!model) {
		return;
	}
	const selection = editor.getSelection();
	const range = selection && !selection.isEmpty() ? selection : model.getFullModelRange();
	const text = model.getValueInRange(range);
	if (text.trim() === '') {
		return;
	}
	let formatted: string;
	try {
		formatted = formatSql(text, currentCompletionKind());
	} catch {
		showToast('Couldn\'t format that SQL — leaving it untouched.');
		return;
	}
	if (formatted === text) {
		return;
	}
	editor.pushUndoStop();
	editor.executeEdits('sql-format', [{ range, text: formatted, forceMoveMarkers: true }]);
	editor.pushUndoStop();
}

export function applySettingsToEditor(editor: Editor): void {
	applyCurrentTheme();
	editor.updateOptions({ fontSize: getSetting('fontSize') });
}
