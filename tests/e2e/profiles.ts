// The connection profiles the suites save for the servers of the test
// environment: PostgreSQL and MariaDB from the test-env file, SQLite files,
// and the SQL Server stand-in with the login its scenarios accept.

/** The login every stand-in scenario accepts, to be spread into a scenario. */
export const STAND_IN_LOGIN = { login: { accept: { user: 'sa', password: 'Stand-in-pw1' } } };

/** A profile of the test environment's PostgreSQL server; fails at once when the environment is not set up. */
export function postgresRequest(name: string): Record<string, unknown> {
	if (!process.env.PGHOST || !process.env.PGPORT) {
		throw new Error('the PostgreSQL test server is not set up (source the test-env file)');
	}
	return {
		name, kind: 'postgres', host: process.env.PGHOST, port: Number(process.env.PGPORT), database: process.env.PGDATABASE ?? 'postgres',
		username: process.env.PGUSER ?? 'postgres', password: process.env.PGPASSWORD ?? '',
	};
}

/** A profile of the test environment's MariaDB server; fails at once when the environment is not set up. */
export function mariaDbRequest(name: string): Record<string, unknown> {
	if (!process.env.MYSQL_HOST || !process.env.MYSQL_TCP_PORT) {
		throw new Error('the MariaDB test server is not set up (source the test-env file)');
	}
	return {
		name, kind: 'mysql', host: process.env.MYSQL_HOST, port: Number(process.env.MYSQL_TCP_PORT), database: process.env.MYSQL_DB ?? 'testdb',
		username: process.env.MYSQL_USER ?? 'test', password: process.env.MYSQL_PWD ?? '',
	};
}

/** A profile of a SQLite file. */
export function sqliteRequest(name: string, filePath: string): Record<string, unknown> {
	return { name, kind: 'sqlite', host: '', database: '', username: '', password: '', filePath };
}

/** A profile of the SQL Server stand-in listening on `port`, encrypted with its certificate. */
export function standInRequest(name: string, port: number): Record<string, unknown> {
	return { name, kind: 'sqlserver', host: '127.0.0.1', port, database: 'master', username: 'sa', password: 'Stand-in-pw1', encrypt: true };
}
