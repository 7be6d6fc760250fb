// Types for the editor library's deep imports that ship without declarations.

declare module 'monaco-editor/esm/vs/editor/edcore.main' {
	export * from 'monaco-editor/esm/vs/editor/editor.api';
}

declare module 'monaco-editor/esm/vs/basic-languages/sql/sql.js' {
	import type { languages } from 'monaco-editor/esm/vs/editor/editor.api';
	export const language: languages.IMonarchLanguage;
	export const conf: languages.LanguageConfiguration;
}

declare module 'monaco-editor/esm/vs/basic-languages/mysql/mysql.js' {
	import type { languages } from 'monaco-editor/esm/vs/editor/editor.api';
	export const language: languages.IMonarchLanguage;
	export const conf: languages.LanguageConfiguration;
}

declare module 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js' {
	import type { languages } from 'monaco-editor/esm/vs/editor/editor.api';
	export const language: languages.IMonarchLanguage;
	export const conf: languages.LanguageConfiguration;
}

declare module 'monaco-editor/esm/vs/basic-languages/sql/sql.contribution';

// The library itself, under a name the build does not redirect (see editorLibrary.ts).
declare module 'monaco-editor/esm/vs/editor/edcore.main.js' {
	export * from 'monaco-editor/esm/vs/editor/editor.api';
}

declare module 'monaco-editor/esm/vs/basic-languages/sql/sql.contribution.js';

declare module 'monaco-editor/esm/vs/editor/common/standalone/standaloneEnums.js' {
	import type { editor, languages, KeyCode as KeyCodeEnum } from 'monaco-editor/esm/vs/editor/editor.api';
	export const CompletionItemKind: typeof languages.CompletionItemKind;
	export const CompletionItemInsertTextRule: typeof languages.CompletionItemInsertTextRule;
	export const KeyCode: typeof KeyCodeEnum;
	export const TrackedRangeStickiness: typeof editor.TrackedRangeStickiness;
}

/** The SQL formatter by the name that the build does not point at src/editor/formatterLibrary.ts. */
declare module 'sql-formatter-library' {
	export * from 'sql-formatter';
}

// What Tab does in the editor (Ctrl+M switches it): the editor library's own switch.
declare module 'monaco-editor/esm/vs/editor/browser/config/tabFocus.js' {
	export const TabFocus: {
		getTabFocusMode(): boolean;
		onDidChangeTabFocus(listener: (tabFocusMode: boolean) => void): { dispose(): void };
	};
}

// The colouring tokenizer itself, which the tests run on the derived languages.
declare module 'monaco-editor/esm/vs/editor/standalone/common/monarch/monarchCompile.js' {
	export function compile(languageId: string, json: unknown): unknown;
}

declare module 'monaco-editor/esm/vs/editor/standalone/common/monarch/monarchLexer.js' {
	export const MonarchTokenizer: new (...services: unknown[]) => unknown;
}
