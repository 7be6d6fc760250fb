// The editor library, loaded after the workbench is drawn. The page's
// modules import the library by its usual name; the build points that name
// at this module (see vite.config.mts), whose bindings stay empty until
// `loadEditorLibrary` has brought the library in and then are the library's
// own. So the workbench appears without waiting for the library's few
// megabytes, and nothing touches the editor before start-up has loaded it.
// Only the enumerations that modules read when they load are here at once.

import type * as EditorApi from 'monaco-editor/esm/vs/editor/editor.api';
import {
	CompletionItemInsertTextRule, CompletionItemKind, KeyCode as KeyCodes,
} from 'monaco-editor/esm/vs/editor/common/standalone/standaloneEnums.js';
import { loadFormatterLibrary } from './formatterLibrary';

export let editor = undefined as unknown as typeof EditorApi.editor;
export let languages = { CompletionItemKind, CompletionItemInsertTextRule } as unknown as typeof EditorApi.languages;
export let Range = undefined as unknown as typeof EditorApi.Range;
export let Position = undefined as unknown as typeof EditorApi.Position;
export let KeyMod = undefined as unknown as typeof EditorApi.KeyMod;
export let KeyCode = KeyCodes as unknown as typeof EditorApi.KeyCode;

let loading: Promise<void> | null = null;
let loaded = false;

/** Whether the library has arrived. */
export function editorLibraryLoaded(): boolean {
	return loaded;
}

/** Loads the library and the basic SQL language registrations, once; later calls share the first load. */
export function loadEditorLibrary(): Promise<void> {
	loading ??= (async () => {
		const [library] = await Promise.all([import('monaco-editor/esm/vs/editor/edcore.main.js'), loadFormatterLibrary()]);
		await import('monaco-editor/esm/vs/basic-languages/sql/sql.contribution.js');
		editor = library.editor;
		languages = library.languages;
		Range = library.Range;
		Position = library.Position;
		KeyMod = library.KeyMod;
		KeyCode = library.KeyCode;
		loaded = true;
	})();
	return loading;
}
