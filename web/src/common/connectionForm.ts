// The connection dialog's per-kind rules: default ports and databases, which
// fields a kind shows, and what a Type change does to the Port and Database.

import type { AuthMethod, ConnectionInfo, DbKind, SaveConnectionRequest } from './records';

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

/** A Database that is not blank stays; a blank one takes the new kind's default. */
export function databaseAfterKindChange(current: string, kind: DbKind): string {
	return current.trim() !== '' ? current : defaultDatabaseForKind(kind);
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
		database: profile.database,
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
