// The connection dialog's per-kind rules: default ports and databases, which
// fields a kind shows, and what a Type change does to the Port and Database.

import type { AuthMethod, ConnectionInfo, DbKind, SaveConnectionRequest } from './records';
import { commentText } from './commentText';

export const DEFAULT_TENANT = 'common';
/** The public client id the back end also uses for a profile without one. */
export const DEFAULT_CLIENT_ID = '04b07795-8ddb-461a-bbee-02f9e1bf7b46';

export const ConnectionColors: readonly { name: string; value: string | null }[] = [
	{ name: 'None', value: null },
	{ name: 'Red', value: '#e5484d' },
	{ name: 'Orange', value: '#f76b15' },
	{ name: 'Green', value: '#30a46c' },
	{ name: 'Blue', value: '#3e63dd' },
	{ name: 'Purple', value: '#8e4ec6' },
];

export const kindLabel: Record<DbKind, string> = {
	sqlserver: 'SQL Server',
	postgres: 'PostgreSQL',
	mysql: 'MySQL / MariaDB',
	sqlite: 'SQLite',
};

export const defaultPorts: Record<DbKind, number> = { sqlserver: 1433, postgres: 5432, mysql: 3306, sqlite: 0 };

export function defaultDatabaseForKind(kind: DbKind): string {
	return kind === 'postgres' ? 'postgres' : '';
}

export interface FormFields {
	host: boolean;
	port: boolean;
	database: boolean;
	username: boolean;
	password: boolean;
	encrypt: boolean;
	file: boolean;
	auth: boolean;
	aad: boolean;
}

export function supportsAuthChoice(kind: DbKind): boolean {
	return kind === 'sqlserver';
}

export function formFieldsForKind(kind: DbKind, auth: AuthMethod): FormFields {
	const server = kind !== 'sqlite';
	const entra = kind === 'sqlserver' && auth === 'aad_interactive';
	return {
		host: server,
		port: server,
		database: server,
		username: server,
		password: server && !entra,
		encrypt: kind === 'sqlserver',
		file: kind === 'sqlite',
		auth: supportsAuthChoice(kind),
		aad: entra,
	};
}

/** The Port field's text after a Type change: a typed port stays. */
export function portAfterKindChange(current: string, touched: boolean, kind: DbKind): string {
	if (touched) {
		return current;
	}
	return kind === 'sqlite' ? '' : String(defaultPorts[kind]);
}

/**
 * The Database field's text after a Type change from `from` to `to`: a name
 * the user typed stays; a blank field, and the untouched default of the kind
 * left, become the new kind's default, so that no kind's default ever sticks
 * to another kind.
 */
export function databaseAfterKindChange(current: string, touched: boolean, from: DbKind, to: DbKind): string {
	if (current.trim() === '' || (!touched && current === defaultDatabaseForKind(from))) {
		return defaultDatabaseForKind(to);
	}
	return current;
}

/** The Database a dialog opens with: SQLite has none, whatever a profile holds. */
export function initialDatabase(profile: ConnectionInfo | undefined, kind: DbKind): string {
	if (kind === 'sqlite') {
		return '';
	}
	return profile?.database ?? defaultDatabaseForKind(kind);
}

/** The Database a request carries: SQLite has none. */
export function requestDatabase(kind: DbKind, field: string): string {
	return formFieldsForKind(kind, 'sql').database ? field : '';
}

/**
 * Where a profile connects, as the status bar and the list show it:
 * "{username}@{host}[:{port}]/{database}", and for SQLite its file (its name
 * when it has none).
 */
export function connectionAddress(profile: ConnectionInfo, withPort: boolean): string {
	if (profile.kind === 'sqlite') {
		return profile.filePath || profile.name;
	}
	const port = withPort ? `:${profile.port}` : '';
	return `${profile.username}@${profile.host}${port}/${profile.database}`;
}

/** The first line of a new bound tab: the profile's name and its database (for SQLite its file). */
export function boundTabHeader(profile: ConnectionInfo): string {
	if (profile.kind === 'sqlite') {
		return profile.filePath ? `-- ${commentText(profile.name)} (${commentText(profile.filePath)})` : `-- ${commentText(profile.name)}`;
	}
	return `-- ${commentText(profile.name)} (${commentText(profile.database)})`;
}

export function needsPassword(kind: DbKind, auth: AuthMethod): boolean {
	return kind !== 'sqlite' && !(kind === 'sqlserver' && auth === 'aad_interactive');
}

/** The request that saves a copy of a profile (no id, no password). */
export function duplicateRequest(profile: ConnectionInfo): SaveConnectionRequest {
	return {
		name: `${profile.name} (copy)`,
		kind: profile.kind,
		host: profile.host,
		port: profile.port,
		database: requestDatabase(profile.kind, profile.database),
		username: profile.username,
		password: '',
		encrypt: profile.encrypt,
		color: profile.color,
		filePath: profile.filePath,
	};
}

export function deletedToast(name: string, unbound: number): string {
	if (unbound === 0) {
		return `Connection "${name}" deleted`;
	}
	return `Connection "${name}" deleted (${unbound} ${unbound === 1 ? 'tab' : 'tabs'} unbound)`;
}

/** What is wrong with a typed port, or null when it is empty (the kind's default) or a port from 1 to 65535. */
export function portProblem(text: string): string | null {
	const trimmed = text.trim();
	if (trimmed === '') {
		return null;
	}
	const port = Number(trimmed);
	return /^\d+$/.test(trimmed) && port >= 1 && port <= 65535 ? null : 'The port must be a whole number from 1 to 65535.';
}
