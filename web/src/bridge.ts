// The page's one way to the back end. Every call is one JSON text
// {cmd, args}; the answer is an envelope {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, read losslessly so 64-bit cells stay exact.
// Calls settle with the value or reject with the plain error text.
//
// Inside the application window the shell's script message handler carries
// the call. In browser tests, where that handler is absent, the page talks to
// the loopback test host that served it, with the token handed over in the
// address fragment.

import { parseJsonLossless, parseJsonLosslessSliced } from './common/losslessJson';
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

function errorText(error: unknown): string {
	if (typeof error === 'string') {
		return error;
	}
	if (error instanceof Error) {
		return error.message;
	}
	return String(error);
}

async function sendToShell(bridge: ShellBridge, message: string): Promise<string> {
	let reply: unknown;
	try {
		reply = await bridge.postMessage(message);
	} catch (error) {
		throw errorText(error);
	}
	if (typeof reply !== 'string') {
		throw 'bridge: the shell answered without a reply text';
	}
	return reply;
}

async function sendToTestHost(message: string): Promise<string> {
	let response: Response;
	try {
		response = await fetch('/invoke', {
			method: 'POST',
			headers: { 'Content-Type': 'application/json', 'X-Ostrafel-Token': testHostToken() },
			body: message,
			cache: 'no-store',
		});
	} catch (error) {
		throw `bridge: ${errorText(error)}`;
	}
	const body = await response.text();
	if (!response.ok) {
		throw `bridge: the test host answered ${response.status} ${body.trim()}`.trim();
	}
	return body;
}

// Replies this long are read in slices between frames; shorter ones at once.
const SLICED_REPLY_CHARS = 1 << 20;

async function readEnvelope(text: string): Promise<unknown> {
	let envelope: unknown;
	try {
		envelope = text.length >= SLICED_REPLY_CHARS ? await parseJsonLosslessSliced(text) : parseJsonLossless(text);
	} catch (error) {
		throw `bridge: malformed reply: ${errorText(error)}`;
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

/**
 * Sends one command. Settles with its JSON answer, or rejects with the error
 * text (always a string). `options` is accepted for the shell's call form and
 * not used.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, _options?: unknown): Promise<T> {
	return invokeWithArgsText<T>(cmd, JSON.stringify(args));
}

/** As `invoke`, with the arguments given as their JSON text already (a large text encoded piece by piece). */
export async function invokeWithArgsText<T = unknown>(cmd: string, argsText: string): Promise<T> {
	const message = `{"cmd":${JSON.stringify(cmd)},"args":${argsText}}`;
	const shell = window.webkit?.messageHandlers?.bridge;
	const reply = shell ? await sendToShell(shell, message) : await sendToTestHost(message);
	return await readEnvelope(reply) as T;
}

/** The rejection of `executeQuery` after a SQL error: the result sets finished before it. */
export interface QueryFailure extends Error {
	results: QueryResult[];
}

export function isQueryFailure(error: unknown): error is QueryFailure {
	return error instanceof Error && Array.isArray((error as Partial<QueryFailure>).results);
}

function withMessages(result: QueryResult): QueryResult {
	return { ...result, messages: Array.isArray(result.messages) ? result.messages : [] };
}

async function executeQuery(id: string, sql: string): Promise<QueryResult[]> {
	const response = await invoke<ExecuteQueryResponse>('execute_query', { id, sql });
	const results = (response?.results ?? []).map(withMessages);
	if (response?.error !== null && response?.error !== undefined) {
		const failure = new Error(String(response.error)) as QueryFailure;
		failure.results = results;
		throw failure;
	}
	return results;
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
	readSession: () => invoke<string | null>('read_session'),
	writeSession: (state: string) => invoke<null>('write_session', { state }),
	readHistory: () => invoke<string | null>('read_history'),
	writeHistory: (state: string) => invoke<null>('write_history', { state }),
	/** `write_history` with its arguments' JSON text, {"state": …}. */
	writeHistoryArgs: (argsText: string) => invokeWithArgsText<null>('write_history', argsText),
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
