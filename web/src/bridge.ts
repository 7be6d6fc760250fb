// The page's one way to the back end. Every call is one JSON text
// {cmd, args}; the answer is an envelope {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, read losslessly so 64-bit cells stay exact.
// Calls settle with the value or reject with the plain error text (a run
// whose SQL failed after some result sets: with those sets beside it).
//
// Inside the application window the shell's script message handler carries
// the call. In browser tests, where that handler is absent, the page talks to
// the loopback test host that served it, with the token handed over in the
// address fragment.

import { decodedStream } from './common/decodedStream';
import { failureText, type QueryFailure } from './common/failures';
import { parseJsonLossless, parseJsonLosslessStream, type JsonValue } from './common/losslessJson';
import { textParts } from './common/utf16';
import type {
	ConnectionInfo, DirEntry, ExecuteQueryResponse, QueryResult, SaveConnectionRequest,
	SaveSnippetRequest, SchemaTable, Snippet,
} from './common/records';

interface ShellBridge {
	postMessage(message: string): Promise<unknown>;
}

declare global {
	interface Window {
		webkit?: { messageHandlers?: { bridge?: ShellBridge } };
	}
}

const TOKEN_STORAGE_KEY = 'ostrafel.bridgeToken';
const TOKEN_FRAGMENT = /(?:^#|&)bridge-token=([^&]*)/;

/** Moves a test-host token from the address fragment into session storage. */
function adoptTestHostToken(): void {
	const match = TOKEN_FRAGMENT.exec(location.hash);
	if (!match) {
		return;
	}
	try {
		sessionStorage.setItem(TOKEN_STORAGE_KEY, decodeURIComponent(match[1]));
	} catch {
		// No session storage: the token cannot be kept, calls will be refused.
	}
	history.replaceState(null, '', location.pathname + location.search);
}

function testHostToken(): string {
	try {
		return sessionStorage.getItem(TOKEN_STORAGE_KEY) ?? '';
	} catch {
		return '';
	}
}

/**
 * A reply as it comes: the whole text, or (a large one) its bytes as a
 * stream, read and parsed piece by piece so that it is never held whole.
 */
export type ReplyText = string | ReadableStream<Uint8Array> | AsyncIterable<string>;

// Replies this long are read in slices between frames; shorter ones at once.
const SLICED_REPLY_CHARS = 1 << 20;

async function sendToShell(bridge: ShellBridge, message: string): Promise<ReplyText> {
	let reply: unknown;
	try {
		reply = await bridge.postMessage(message);
	} catch (error) {
		throw failureText(error);
	}
	if (typeof reply !== 'string') {
		throw 'bridge: the shell answered without a reply text';
	}
	// A large reply comes as {"pieces":"{name}"}: its text is read piece by piece.
	const name = reply.length < 200 && reply.startsWith('{"pieces":') ? (JSON.parse(reply) as { pieces?: unknown }).pieces : undefined;
	return typeof name === 'string' ? shellReplyPieces(bridge, name) : reply;
}

/** Pieces of large replies that the shell has handed over, by reply name, not yet read. */
const handedPieces = new Map<string, { text: string; last: boolean }>();

// The shell hands each piece over by calling this.
(window as unknown as Record<string, unknown>).__ostrafelReplyPiece = (name: string, text: string, last: boolean) => {
	handedPieces.set(name, { text, last });
};

/**
 * The text of a large reply of the shell, asked for one piece at a time; the
 * next piece is asked for while the page reads the one before.
 */
async function* shellReplyPieces(bridge: ShellBridge, name: string): AsyncGenerator<string> {
	const ask = `{"cmd":"reply_piece","args":${JSON.stringify({ name })}}`;
	const askForPiece = async () => {
		try {
			await bridge.postMessage(ask);
		} catch (error) {
			throw `bridge: the reply could not be read: ${failureText(error)}`;
		}
		const piece = handedPieces.get(name);
		handedPieces.delete(name);
		if (!piece) {
			throw 'bridge: the reply could not be read: a piece is missing';
		}
		return piece;
	};
	let next = askForPiece();
	for (; ;) {
		const piece = await next;
		if (!piece.last) {
			next = askForPiece();
			next.catch(() => { /* seen by the await above, if the reader reads on */ });
		}
		yield piece.text;
		if (piece.last) {
			return;
		}
	}
}

async function sendToTestHost(message: string): Promise<ReplyText> {
	let response: Response;
	try {
		response = await fetch('/invoke', {
			method: 'POST',
			headers: { 'Content-Type': 'application/json', 'X-Ostrafel-Token': testHostToken() },
			body: message,
			cache: 'no-store',
		});
	} catch (error) {
		throw `bridge: ${failureText(error)}`;
	}
	const length = Number(response.headers.get('Content-Length') ?? NaN);
	if (!response.ok || !response.body || length < SLICED_REPLY_CHARS) {
		const body = await response.text();
		if (!response.ok) {
			throw `bridge: the test host answered ${response.status} ${body.trim()}`.trim();
		}
		return body;
	}
	return response.body;
}

/** Called while a large reply is read, with the envelope's value read so far. */
type ReplyProgress = (partial: unknown) => void;

async function readEnvelope(reply: ReplyText, onProgress?: ReplyProgress): Promise<unknown> {
	let envelope: unknown;
	try {
		if (typeof reply === 'string' && reply.length < SLICED_REPLY_CHARS) {
			envelope = parseJsonLossless(reply);
		} else {
			envelope = await parseJsonLosslessStream(typeof reply === 'string' ? [reply] : reply instanceof ReadableStream ? decodedStream(reply) : reply, {
				onProgress: onProgress && (partial => {
					const value = envelopeValue(partial);
					if (value !== undefined) {
						onProgress(value);
					}
				}),
			});
		}
	} catch (error) {
		// A text is the stream's own failure; anything else is the parser's.
		throw typeof error === 'string' ? error : `bridge: malformed reply: ${failureText(error)}`;
	}
	if (typeof envelope !== 'object' || envelope === null || Array.isArray(envelope)) {
		throw 'bridge: malformed reply: not an object';
	}
	const { ok, value, error } = envelope as { ok?: unknown; value?: unknown; error?: unknown };
	if (ok === true) {
		return value ?? null;
	}
	if (ok === false) {
		throw typeof error === 'string' ? error : 'bridge: malformed reply: error is not a text';
	}
	throw 'bridge: malformed reply: no "ok" member';
}

/** The value of a successful envelope read so far, once it has begun. */
function envelopeValue(partial: JsonValue | undefined): unknown {
	if (typeof partial !== 'object' || partial === null || Array.isArray(partial) || partial.ok !== true) {
		return undefined;
	}
	return partial.value;
}

/** Sends one command. Settles with its JSON answer, or rejects with the error text (always a string). */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
	return invokeWithArgsText<T>(cmd, JSON.stringify(args));
}

/** As `invoke`, with the arguments given as their JSON text already (a large text encoded piece by piece). */
async function invokeWithArgsText<T = unknown>(cmd: string, argsText: string): Promise<T> {
	return await readEnvelope(await send(cmd, argsText)) as T;
}

async function send(cmd: string, argsText: string): Promise<ReplyText> {
	const message = `{"cmd":${JSON.stringify(cmd)},"args":${argsText}}`;
	const shell = window.webkit?.messageHandlers?.bridge;
	return shell ? await sendToShell(shell, message) : await sendToTestHost(message);
}

function withMessages(result: QueryResult): QueryResult {
	return { ...result, messages: Array.isArray(result.messages) ? result.messages : [] };
}

/**
 * Called while a large reply is read, with the result sets read so far: the
 * last one may still be filling (its rows growing), and only its members that
 * have begun are there.
 */
export type ArrivingResults = (partial: readonly Partial<QueryResult>[]) => void;

async function executeQuery(id: string, sql: string, onArriving?: ArrivingResults): Promise<QueryResult[]> {
	return readQueryReply(await send('execute_query', JSON.stringify({ id, sql })), onArriving);
}

/**
 * The page's own catalogue query (the routine list, the definition lookups): it runs on a connection of the
 * id other than the user's session, so it never waits behind the user's runs, never sees what their session
 * holds and leaves the news of a lost session to their next run. Its reply reads as `executeQuery`'s.
 */
async function catalogueQuery(id: string, sql: string): Promise<QueryResult[]> {
	return readQueryReply(await send('catalogue_query', JSON.stringify({ id, sql })));
}

/** Reads the reply of `execute_query`: its result sets, or a `QueryFailure` after a SQL error. */
export async function readQueryReply(reply: ReplyText, onArriving?: ArrivingResults): Promise<QueryResult[]> {
	const response = await readEnvelope(reply, onArriving && (partial => {
		const results = (partial as Partial<ExecuteQueryResponse> | null)?.results;
		if (Array.isArray(results)) {
			onArriving(results);
		}
	})) as ExecuteQueryResponse | null;
	const results = (response?.results ?? []).map(withMessages);
	if (response?.error !== null && response?.error !== undefined) {
		throw { text: String(response.error), results } satisfies QueryFailure;
	}
	return results;
}

/** Code units of a tab's text sent in one call: a longer text goes in parts, so that no task of the page sends it whole. */
export const SESSION_TAB_PART_CHARS = 1 << 20;

/** Stores a tab's whole text under its key, part after part; the back end writes it once the last part is there. */
async function writeSessionTab(key: string, text: string): Promise<null> {
	for (const [from, to] of textParts(text, SESSION_TAB_PART_CHARS)) {
		const args: Record<string, unknown> = { key, text: text.slice(from, to) };
		if (from > 0) {
			args.continued = true;
		}
		if (to < text.length) {
			args.more = true;
		}
		await invoke<null>('write_session_tab', args);
	}
	return null;
}

/** The typed methods of the back end that the page uses. */
export const backendApi = {
	listConnections: () => invoke<ConnectionInfo[]>('list_connections'),
	saveConnection: (req: SaveConnectionRequest) => invoke<ConnectionInfo>('save_connection', { req }),
	deleteConnection: (id: string) => invoke<null>('delete_connection', { id }),
	testConnectionParams: (req: SaveConnectionRequest) => invoke<null>('test_connection_params', { req }),
	openConnection: (id: string) => invoke<SchemaTable[]>('open_connection', { id }),
	closeConnection: (id: string) => invoke<null>('close_connection', { id }),
	executeQuery,
	catalogueQuery,
	cancelQuery: (id: string) => invoke<null>('cancel_query', { id }),
	executeQueryRaw: (id: string, sql: string) => invoke<QueryResult[]>('execute_query_raw', { id, sql }),
	/** SQL Server: the statement's SHOWPLAN_ALL rows; the back end switches the option on and off around it. */
	executeShowplan: (id: string, sql: string) => invoke<QueryResult[]>('execute_query_raw', { id, sql, showplan: true }),
	refreshSchema: (id: string) => invoke<SchemaTable[]>('refresh_schema', { id }),
	listSnippets: () => invoke<Snippet[]>('list_snippets'),
	saveSnippet: (req: SaveSnippetRequest) => invoke<Snippet>('save_snippet', { req }),
	deleteSnippet: (id: string) => invoke<null>('delete_snippet', { id }),
	readTextFile: (path: string) => invoke<string>('read_text_file', { path }),
	writeTextFile: (path: string, content: string) => invoke<null>('write_text_file', { path, content }),
	listDir: (path: string) => invoke<DirEntry[]>('list_dir', { path }),
	/** Shows the folder exports are saved in, in the desktop's file manager. */
	openDownloadFolder: () => invoke<null>('open_download_folder'),
	readSession: () => invoke<string | null>('read_session'),
	writeSession: (state: string) => invoke<null>('write_session', { state }),
	/** The whole text of a tab too long for the session text, stored under its key; null when none is. */
	readSessionTab: (key: string) => invoke<string | null>('read_session_tab', { key }),
	writeSessionTab,
	/** Removes the stored tab texts whose keys are not listed. */
	keepSessionTabs: (keys: string[]) => invoke<null>('keep_session_tabs', { keys }),
	readHistory: () => invoke<string | null>('read_history'),
	/** Answers where a stored file that was no history log was kept, or null. */
	writeHistory: (state: string) => invoke<string | null>('write_history', { state }),
	/** `write_history` with its arguments' JSON text, {"state": …}. */
	writeHistoryArgs: (argsText: string) => invokeWithArgsText<string | null>('write_history', argsText),
	/** Puts entries in front of the stored history; the arguments' JSON text is {"entries": …}. */
	appendHistoryArgs: (argsText: string) => invokeWithArgsText<null>('append_history', argsText),
};

export interface DialogFilter {
	name: string;
	extensions: string[];
}

export interface OpenDialogOptions {
	multiple?: boolean;
	directory?: boolean;
	filters?: DialogFilter[];
}

export interface SaveDialogOptions {
	defaultPath?: string;
	filters?: DialogFilter[];
}

function chosenPath(answer: unknown): string | null {
	return typeof answer === 'string' && answer !== '' ? answer : null;
}

/** The shell's open dialog (a file, or a folder with `directory`); null when nothing was chosen. */
export async function showOpenDialog(options: OpenDialogOptions): Promise<string | null> {
	const frozen = Object.freeze({ multiple: false, ...options });
	return chosenPath(await invoke('dialog_open', { options: frozen }));
}

/** The shell's save dialog; null when nothing was chosen. */
export async function showSaveDialog(options: SaveDialogOptions): Promise<string | null> {
	return chosenPath(await invoke('dialog_save', { options: Object.freeze({ ...options }) }));
}

adoptTestHostToken();
