// Registers the four SQL languages with the editor library, one per kind of
// database, derived from the library's basic SQL definitions.

import { conf as mysqlConf, language as mysqlBase } from 'monaco-editor/esm/vs/basic-languages/mysql/mysql.js';
import { conf as pgsqlConf, language as pgsqlBase } from 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js';
import { conf as sqlConf, language as sqlBase } from 'monaco-editor/esm/vs/basic-languages/sql/sql.js';
import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import {
	buildMonarchLanguage, languageKinds, reservedWordsForKind as reservedWordsOf, sqlLanguageIds, sqlWordPattern,
	type MonarchDefinition,
} from '../common/monarch';
import type { DbKind } from '../common/records';

export { completionLanguageIds, languageIdForKind } from '../common/monarch';

/** Each kind's base definition and language configuration. */
export const sqlLanguageBases: Record<DbKind, { language: MonarchDefinition; conf: monaco.languages.LanguageConfiguration }> = {
	sqlserver: { language: sqlBase as unknown as MonarchDefinition, conf: sqlConf },
	mysql: { language: mysqlBase as unknown as MonarchDefinition, conf: mysqlConf },
	postgres: { language: pgsqlBase as unknown as MonarchDefinition, conf: pgsqlConf },
	sqlite: { language: sqlBase as unknown as MonarchDefinition, conf: sqlConf },
};

let registered = false;

/** Registers the languages once per page; later calls do nothing. */
export function registerSqlLanguages(): void {
	if (registered) {
		return;
	}
	registered = true;
	for (const kind of languageKinds) {
		const id = sqlLanguageIds[kind];
		const base = sqlLanguageBases[kind];
		monaco.languages.register({ id });
		monaco.languages.setMonarchTokensProvider(id, buildMonarchLanguage(kind, base.language) as monaco.languages.IMonarchLanguage);
		monaco.languages.setLanguageConfiguration(id, { ...base.conf, wordPattern: sqlWordPattern });
	}
}

/** The upper-cased reserved words of a kind's language, built once. */
export function reservedWordsForKind(kind: DbKind): Set<string> {
	return reservedWordsOf(kind, sqlLanguageBases[kind].language);
}
