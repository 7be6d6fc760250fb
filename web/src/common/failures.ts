// From a failure to the text the page shows for it.

import type { QueryResult } from './records';

/** The rejection of `executeQuery` after a SQL error: the result sets finished before it. */
export interface QueryFailure extends Error {
	results: QueryResult[];
}

export function isQueryFailure(error: unknown): error is QueryFailure {
	return error instanceof Error && Array.isArray((error as Partial<QueryFailure>).results);
}

/** The string form of a failure as shown to the user: text unchanged, an error as "Error: {message}". */
export function failureText(error: unknown): string {
	return String(error);
}
