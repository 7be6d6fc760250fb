// The editor library's basic SQL definitions that each kind's language is
// derived from. Loaded after the workbench is drawn (sqlLanguages.ts), as
// nothing reads them before the editor is there.

import { conf as mysqlConf, language as mysqlBase } from 'monaco-editor/esm/vs/basic-languages/mysql/mysql.js';
import { conf as pgsqlConf, language as pgsqlBase } from 'monaco-editor/esm/vs/basic-languages/pgsql/pgsql.js';
import { conf as sqlConf, language as sqlBase } from 'monaco-editor/esm/vs/basic-languages/sql/sql.js';
import type * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import type { MonarchDefinition } from '../common/monarch';
import type { DbKind } from '../common/records';

export type SqlLanguageBase = { language: MonarchDefinition; conf: monaco.languages.LanguageConfiguration };

/** Each kind's base definition and language configuration. */
export const sqlLanguageBases: Record<DbKind, SqlLanguageBase> = {
	sqlserver: { language: sqlBase as unknown as MonarchDefinition, conf: sqlConf },
	mysql: { language: mysqlBase as unknown as MonarchDefinition, conf: mysqlConf },
	postgres: { language: pgsqlBase as unknown as MonarchDefinition, conf: pgsqlConf },
	sqlite: { language: sqlBase as unknown as MonarchDefinition, conf: sqlConf },
};
