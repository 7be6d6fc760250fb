import { describe, expect, it } from 'vitest';
import { databaseAfterKindChange, deletedToast, formFieldsForKind, needsPassword, portAfterKindChange } from './connectionForm';
import type { AuthMethod, DbKind } from './records';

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
		['', 'postgres', 'postgres'],
		['  ', 'postgres', 'postgres'],
		['', 'mysql', ''],
		['sales', 'postgres', 'sales'],
		['postgres', 'sqlserver', 'postgres'],
	] as const)('database %j after a change to %s is %j', (current, kind, expected) => {
		expect(databaseAfterKindChange(current, kind)).toBe(expected);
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
