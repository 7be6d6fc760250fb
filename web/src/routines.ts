// The stored procedures and functions of a connection, fetched once per
// connection id and cached.
//
// Arrives with the routines feature; until then no routine list is fetched
// and every tab's list stays empty.

import type { DbKind } from './common/records';

export interface Routine {
	schema: string;
	name: string;
	routineKind: string;
}

/** The routine list of a connection; never fails (a failure gives an empty list). */
export async function fetchRoutines(_connectionId: string, _kind: DbKind): Promise<Routine[]> {
	return [];
}

export function cachedRoutines(_connectionId: string): Routine[] | null {
	return null;
}

export function forgetRoutines(_connectionId?: string): void { }
