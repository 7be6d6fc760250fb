// Registers the four SQL languages with the editor library, one per kind of
// database, derived from the library's basic SQL definitions.

import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import {
	buildMonarchLanguage, languageKinds, reservedWordsForKind as reservedWordsOf, sqlLanguageIds, sqlWordPattern,
} from '../common/monarch';
import type { DbKind } from '../common/records';
import type { SqlLanguageBase } from './sqlLanguageBases';

export { languageIdForKind } from '../common/monarch';

let bases: Record<DbKind, SqlLanguageBase> | null = null;
let basesLoading: Promise<void> | null = null;

/**
 * Loads the library's basic SQL definitions, once; start-up does so beside
 * the editor library, after the workbench's first frame. Nothing below is
 * called before.
 */
export function loadSqlLanguageBases(): Promise<void> {
	basesLoading ??= import('./sqlLanguageBases').then(module => {
		bases = module.sqlLanguageBases;
	});
	return basesLoading;
}

function baseOf(kind: DbKind): SqlLanguageBase {
	if (!bases) {
		throw new Error('the SQL language definitions are not loaded yet');
	}
	return bases[kind];
}

let registered = false;

/** Registers the languages once per page; later calls do nothing. */
export function registerSqlLanguages(): void {
	if (registered) {
		return;
	}
	registered = true;
	for (const kind of languageKinds) {
		const id = sqlLanguageIds[kind];
		const base = baseOf(kind);
		monaco.languages.register({ id });
		monaco.languages.setMonarchTokensProvider(id, buildMonarchLanguage(kind, base.language) as monaco.languages.IMonarchLanguage);
		monaco.languages.setLanguageConfiguration(id, { ...base.conf, wordPattern: sqlWordPattern });
	}
}

/** The upper-cased reserved words of a kind's language, built once. */
export function reservedWordsForKind(kind: DbKind): Set<string> {
	return reservedWordsOf(kind, baseOf(kind).language);
}
