// The stored procedures and functions of a connection, fetched once per
// connection id with the kind's catalog query and cached until forgotten.
// Two tabs of one connection share one request. A load that failed or was
// cancelled is not cached, and a load that ends after its list was
// forgotten does not put the old list back.

import { backendApi } from '../bridge';
import { readRoutines, routineListSql, type Routine } from '../common/routineList';
import type { DbKind } from '../common/records';

export type { Routine } from '../common/routineList';

const cache = new Map<string, Routine[]>();
const inFlight = new Map<string, Promise<Routine[]>>();

/** Runs the kind's catalog query; `complete` is false when it failed or was cancelled. */
async function loadRoutines(connectionId: string, kind: DbKind): Promise<{ routines: Routine[]; complete: boolean }> {
	const sql = routineListSql[kind];
	if (sql === null) {
		return { routines: [], complete: true };
	}
	try {
		return { routines: readRoutines(await backendApi.catalogueQuery(connectionId, sql)), complete: true };
	} catch {
		return { routines: [], complete: false };
	}
}

/** The routine list of a connection; never fails (a failure gives an empty list). */
export function fetchRoutines(connectionId: string, kind: DbKind): Promise<Routine[]> {
	const cached = cache.get(connectionId);
	if (cached) {
		return Promise.resolve(cached);
	}
	const pending = inFlight.get(connectionId);
	if (pending) {
		return pending;
	}
	const request: Promise<Routine[]> = loadRoutines(connectionId, kind).then(({ routines, complete }) => {
		// Only the request still on record may write: forgetRoutines drops it.
		if (inFlight.get(connectionId) === request) {
			inFlight.delete(connectionId);
			if (complete) {
				cache.set(connectionId, routines);
			}
		}
		return routines;
	});
	inFlight.set(connectionId, request);
	return request;
}

export function cachedRoutines(connectionId: string): Routine[] | null {
	return cache.get(connectionId) ?? null;
}

/** Drops the cached list and the request in flight of one connection, or of all. */
export function forgetRoutines(connectionId?: string): void {
	if (connectionId === undefined) {
		cache.clear();
		inFlight.clear();
	} else {
		cache.delete(connectionId);
		inFlight.delete(connectionId);
	}
}
