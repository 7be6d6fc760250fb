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
