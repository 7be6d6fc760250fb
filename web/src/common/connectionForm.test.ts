import { describe, expect, it } from 'vitest';
import {
	boundTabHeader, connectionAddress, databaseAfterKindChange, defaultDatabaseForKind, deletedToast, duplicateRequest,
	formFieldsForKind, initialDatabase, needsPassword, portAfterKindChange, portProblem, requestDatabase,
} from './connectionForm';
import type { AuthMethod, ConnectionInfo, DbKind } from './records';

describe('connection form rules', () => {
	it.each([
		['1433', false, 'postgres', '5432'],
		['6543', true, 'mysql', '6543'],
		['', true, 'postgres', ''],
		['5432', false, 'sqlite', ''],
	] as const)('port %s (touched %s) after a change to %s is %s', (current, touched, kind, expected) => {
		expect(portAfterKindChange(current, touched, kind)).toBe(expected);
	});

	it.each([
		['', null], [' 5432 ', null], ['1', null], ['65535', null],
		['0', 'The port must be a whole number from 1 to 65535.'],
		['65536', 'The port must be a whole number from 1 to 65535.'],
		['-1', 'The port must be a whole number from 1 to 65535.'],
		['54.5', 'The port must be a whole number from 1 to 65535.'],
		['1e3', 'The port must be a whole number from 1 to 65535.'],
	] as const)('port %j: %j', (text, expected) => {
		expect(portProblem(text)).toBe(expected);
	});

	it.each([
		['', false, 'sqlserver', 'postgres', 'postgres'],
		['  ', true, 'sqlserver', 'postgres', 'postgres'],
		['', false, 'postgres', 'mysql', ''],
		['postgres', false, 'postgres', 'mysql', ''],
		['postgres', false, 'postgres', 'sqlite', ''],
		['postgres', true, 'postgres', 'mysql', 'postgres'],
		['postgres', false, 'sqlserver', 'mysql', 'postgres'],
		['sales', false, 'postgres', 'sqlserver', 'sales'],
		['sales', true, 'mysql', 'postgres', 'sales'],
	] as const)('database %j (touched %s) after %s -> %s is %j', (current, touched, from, to, expected) => {
		expect(databaseAfterKindChange(current, touched, from, to)).toBe(expected);
	});

	// Every sequence of Type changes, from the new dialog's SQL Server: an
	// untouched Database always ends as the last kind's default, and a typed
	// name survives them all.
	const kinds: DbKind[] = ['sqlserver', 'postgres', 'mysql', 'sqlite'];
	const sequences = (length: number): DbKind[][] =>
		length === 0 ? [[]] : sequences(length - 1).flatMap(seq => kinds.map(k => [...seq, k]));
	it.each(sequences(4).map(seq => [seq.join(' -> '), seq] as const))('kind changes %s', (_, seq) => {
		let untouched = defaultDatabaseForKind('sqlserver');
		let typed = 'inventory';
		let from: DbKind = 'sqlserver';
		for (const to of seq) {
			untouched = databaseAfterKindChange(untouched, false, from, to);
			typed = databaseAfterKindChange(typed, true, from, to);
			from = to;
		}
		expect(untouched).toBe(defaultDatabaseForKind(from));
		expect(typed).toBe('inventory');
		expect(requestDatabase(from, typed)).toBe(from === 'sqlite' ? '' : 'inventory');
	});

	it('SQLite shows and sends no database, whatever the profile holds', () => {
		const shop: ConnectionInfo = {
			id: 'p1', name: 'Shop', kind: 'sqlite', host: '', port: 0, database: 'postgres', username: '',
			encrypt: false, authMethod: 'sql', tenantId: '', clientId: '', filePath: '/data/shop.db', color: null,
		};
		expect(initialDatabase(shop, 'sqlite')).toBe('');
		expect(connectionAddress(shop, true)).toBe('/data/shop.db');
		expect(connectionAddress({ ...shop, filePath: null }, false)).toBe('Shop');
		expect(boundTabHeader(shop)).toBe('-- Shop (/data/shop.db)');
		expect(duplicateRequest(shop).database).toBe('');
		const pg: ConnectionInfo = { ...shop, kind: 'postgres', host: 'db', port: 5432, database: 'sales', username: 'me', filePath: null };
		expect(initialDatabase(pg, 'postgres')).toBe('sales');
		expect(initialDatabase(undefined, 'postgres')).toBe('postgres');
		expect(connectionAddress(pg, true)).toBe('me@db:5432/sales');
		expect(connectionAddress(pg, false)).toBe('me@db/sales');
		expect(boundTabHeader(pg)).toBe('-- Shop (sales)');
	});

	it.each([
		['sqlserver', 'sql', true],
		['sqlserver', 'aad_interactive', false],
		['postgres', 'sql', true],
		['mysql', 'sql', true],
		['sqlite', 'sql', false],
		['postgres', 'aad_interactive', true],
	] as [DbKind, AuthMethod, boolean][])('a new %s profile with %s auth needs a password: %s', (kind, auth, expected) => {
		expect(needsPassword(kind, auth)).toBe(expected);
	});

	it('shows the password, tenant and client fields by kind and authentication', () => {
		expect(formFieldsForKind('sqlserver', 'aad_interactive')).toMatchObject({ password: false, aad: true, auth: true, encrypt: true });
		expect(formFieldsForKind('postgres', 'aad_interactive')).toMatchObject({ password: true, aad: false, auth: false, encrypt: false });
		expect(formFieldsForKind('sqlite', 'sql')).toMatchObject({ host: false, port: false, file: true, username: false, password: false });
	});

	it.each([[0, 'Connection "Prod" deleted'], [1, 'Connection "Prod" deleted (1 tab unbound)'],
		[2, 'Connection "Prod" deleted (2 tabs unbound)']] as const)('delete toast with %i tabs', (count, text) => {
		expect(deletedToast('Prod', count)).toBe(text);
	});
});
