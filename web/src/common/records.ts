// The JSON records exchanged with the back end, as the page reads and fills
// them. Cells may hold BigInt for integers beyond 2^53 (see losslessJson.ts).

import type { JsonValue } from './losslessJson';

export type DbKind = 'sqlserver' | 'postgres' | 'mysql' | 'sqlite';
export type AuthMethod = 'sql' | 'aad_interactive';

/** A saved connection profile, without its password. */
export interface ConnectionInfo {
	id: string;
	name: string;
	kind: DbKind;
	host: string;
	port: number;
	database: string;
	username: string;
	encrypt: boolean;
	authMethod: AuthMethod;
	tenantId: string;
	clientId: string;
	filePath: string | null;
	color: string | null;
}

/** What the page sends to save or test a profile; left-out keys take the back end's defaults. */
export interface SaveConnectionRequest {
	id?: string | null;
	name: string;
	kind: DbKind;
	host: string;
	port?: number | null;
	database: string;
	username: string;
	password: string;
	encrypt?: boolean;
	authMethod?: AuthMethod;
	tenantId?: string;
	clientId?: string;
	filePath?: string | null;
	color?: string | null;
}

export interface Snippet {
	id: string;
	abbreviation: string;
	description: string;
	expansion: string;
}

export interface SaveSnippetRequest {
	id?: string | null;
	abbreviation: string;
	description: string;
	expansion: string;
}

/** One cell of a result row. */
export type CellValue = JsonValue | undefined;

/** One result set. */
export interface QueryResult {
	columns: string[];
	rows: CellValue[][];
	duration_ms: number;
	rows_affected: number | null;
	messages: string[];
	/**
	 * The indexes of the columns whose "0x…" texts are bytes, ascending (the
	 * back end always sends it; results the page makes itself may leave it out:
	 * no binary columns). Elsewhere a "0x…" text is a text.
	 */
	binary_columns?: number[];
	/**
	 * The indexes of the columns whose cells are the values of JSON columns,
	 * ascending (sent only when there is one): there a text is the value's
	 * JSON text exactly as the server wrote it ('"str"', '{"a": 1}', 'null'
	 * for a JSON null); null is SQL NULL.
	 */
	json_columns?: number[];
}

export interface ExecuteQueryResponse {
	results: QueryResult[];
	error: string | null;
}

export interface SchemaColumn {
	name: string;
	data_type: string;
	nullable: boolean;
}

export interface SchemaTable {
	schema: string;
	name: string;
	columns: SchemaColumn[];
}

export interface DirEntry {
	name: string;
	path: string;
	isDir: boolean;
	/** Why the entry cannot be opened (its path is then empty and names no file). */
	unopenable?: string;
}
