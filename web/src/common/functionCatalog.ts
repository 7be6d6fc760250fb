// The T-SQL function catalog used by completion and colouring.
//
// Until the completion feature brings its catalog, the list is empty: the
// SQL Server language then colours only the editor library's own builtin
// function names.

import type { DbKind } from './records';

export interface CatalogEntry {
	name: string;
}

/** Catalog entries in catalog order for a kind (null: SQL Server's). */
export function catalogForKind(_kind: DbKind | null): CatalogEntry[] {
	return [];
}
