// Schema-aware completion in the editor. The tab manager hands it the active
// tab's schema, routines and database kind.
//
// The completion provider arrives with the completion feature; until then the
// inputs are only kept (the Format command reads the kind).

import type { DbKind, SchemaTable } from './common/records';
import type { Routine } from './routines';

let completionSchema: SchemaTable[] | null = null;
let completionRoutines: Routine[] | null = null;
let completionKind: DbKind | null = null;

export function registerSqlCompletions(): void { }

export function setCompletionSchema(schema: SchemaTable[] | null): void {
	completionSchema = schema;
}

export function setCompletionRoutines(routines: Routine[] | null): void {
	completionRoutines = routines;
}

export function setCompletionKind(kind: DbKind | null): void {
	completionKind = kind;
}

export function currentCompletionKind(): DbKind | null {
	return completionKind;
}

/** What completion currently works with. */
export function completionInputs(): { schema: SchemaTable[] | null; routines: Routine[] | null; kind: DbKind | null } {
	return { schema: completionSchema, routines: completionRoutines, kind: completionKind };
}
