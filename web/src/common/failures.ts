// From a failure to the text the page shows for it. The bridge rejects with
// the back end's text, and the page throws texts of its own; a run whose SQL
// failed after some result sets rejects with those sets beside the text.
// Exceptions of the browser or of a library give their message.

import type { QueryResult } from './records';

/** The rejection of `executeQuery` after a SQL error: the back end's text and the result sets finished before it. */
export interface QueryFailure {
	text: string;
	results: QueryResult[];
}

export function isQueryFailure(failure: unknown): failure is QueryFailure {
	return typeof failure === 'object' && failure !== null && typeof (failure as Partial<QueryFailure>).text === 'string'
		&& Array.isArray((failure as Partial<QueryFailure>).results);
}

/** The text of a failure, as it came, with no frame of its own: the caller frames it once. */
export function failureText(failure: unknown): string {
	if (typeof failure === 'string') {
		return failure;
	}
	if (isQueryFailure(failure)) {
		return failure.text;
	}
	if (failure instanceof Error) {
		return failure.message;
	}
	return String(failure);
}

// The system's "No such file or directory" and "Not a directory", which end the back end's text.
const NOT_FOUND = /\(os error (2|20)\)$/;

/** The back end's failure says that the file or folder of the path is not there. */
export function isNotFound(failure: unknown): boolean {
	return NOT_FOUND.test(failureText(failure));
}

/**
 * The database refused the statement (an SQL error), where other failures
 * say that it could not be reached or asked: an error in a query's reply, or
 * a run's failure with the server's own error.
 */
export function isRefusedByDatabase(failure: unknown): boolean {
	return isQueryFailure(failure) || failureText(failure).startsWith('query failed: error returned from database: ');
}
