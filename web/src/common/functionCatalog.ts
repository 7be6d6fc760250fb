// The T-SQL function catalog: 112 built-in SQL Server functions and system
// variables with their reference signatures, a one-sentence description, a
// category and the argument names that become tab stops on insertion.
// Completion offers all of them for SQL Server tabs and tabs without a
// connection, and only the entries marked standard for the other kinds; the
// SQL Server language colours every name as a built-in function.

import type { CompletionCandidate } from './candidate';
import type { DbKind } from './records';

export type FunctionCategory = 'string' | 'datetime' | 'math' | 'conversion' | 'null' | 'aggregate' | 'system' | 'window' | 'json';

export interface FunctionHelp {
	/** Upper case; the completion label. */
	name: string;
	/** Reference form; the bare name for names without parentheses. */
	signature: string;
	description: string;
	category: FunctionCategory;
	/** Tab-stop names in order; optional parameters are left out. */
	args: readonly string[];
	/** Offered for every kind of database. */
	standard: boolean;
}

type Row = [name: string, args: readonly string[], signature: string, description: string, standard?: boolean];

function category(cat: FunctionCategory, rows: Row[]): FunctionHelp[] {
	return rows.map(([name, args, signature, description, standard]) => ({
		name, signature, description, category: cat, args, standard: standard ?? false,
	}));
}

const STANDARD = true;

export const TsqlFunctionCatalog: readonly FunctionHelp[] = [
	...category('string', [
		['STRING_AGG', ['expression', 'separator'], 'STRING_AGG ( expression, separator )', 'Concatenates the values of string expressions, separated by the given separator.'],
		['STUFF', ['expression', 'start', 'length', 'replacement'], 'STUFF ( character_expression, start, length, replace_with_expression )', 'Deletes part of a string and inserts another string in its place.'],
		['SUBSTRING', ['expression', 'start', 'length'], 'SUBSTRING ( expression, start, length )', 'Returns the part of a string that begins at a position and runs for a length.', STANDARD],
		['CHARINDEX', ['find', 'search'], 'CHARINDEX ( expression_to_find, expression_to_search [, start_location ] )', 'Returns the position of one string inside another (1-based, 0 if not found).'],
		['CONCAT', ['str1', 'str2'], 'CONCAT ( str1, str2 [, ... ] )', 'Concatenates strings; NULLs are treated as empty strings.', STANDARD],
		['CONCAT_WS', ['separator', 'str1', 'str2'], 'CONCAT_WS ( separator, argument1, argument2 [, argumentN ] )', 'Concatenates strings with a separator between them, skipping NULLs.'],
		['TRIM', ['string'], 'TRIM ( [ characters FROM ] string )', 'Removes leading and trailing characters (spaces by default).', STANDARD],
		['LTRIM', ['expression'], 'LTRIM ( character_expression )', 'Removes leading spaces from a string.'],
		['RTRIM', ['expression'], 'RTRIM ( character_expression )', 'Removes trailing spaces from a string.'],
		['UPPER', ['expression'], 'UPPER ( character_expression )', 'Converts a string to upper case.', STANDARD],
		['LOWER', ['expression'], 'LOWER ( character_expression )', 'Converts a string to lower case.', STANDARD],
		['LEFT', ['expression', 'n'], 'LEFT ( character_expression, integer_expression )', 'Returns the given number of characters from the start of a string.'],
		['RIGHT', ['expression', 'n'], 'RIGHT ( character_expression, integer_expression )', 'Returns the given number of characters from the end of a string.'],
		['LEN', ['expression'], 'LEN ( string_expression )', 'Returns the number of characters of a string, trailing spaces excluded.'],
		['DATALENGTH', ['expression'], 'DATALENGTH ( expression )', 'Returns the number of bytes used to store a value.'],
		['REPLACE', ['expression', 'pattern', 'replacement'], 'REPLACE ( string_expression, string_pattern, string_replacement )', 'Replaces every occurrence of a substring with another string.', STANDARD],
		['REPLICATE', ['expression', 'n'], 'REPLICATE ( string_expression, integer_expression )', 'Repeats a string the given number of times.'],
		['REVERSE', ['expression'], 'REVERSE ( string_expression )', 'Returns a string with its characters in reverse order.'],
		['SPACE', ['n'], 'SPACE ( integer_expression )', 'Returns a string of the given number of spaces.'],
		['STRING_SPLIT', ['string', 'separator'], 'STRING_SPLIT ( string, separator [, enable_ordinal ] )', 'Splits a string into rows of substrings at a separator.'],
		['FORMAT', ['value', 'format'], 'FORMAT ( value, format [, culture ] )', 'Formats a value with a .NET format string and an optional culture.'],
		['QUOTENAME', ['string'], "QUOTENAME ( 'character_string' [, 'quote_character' ] )", 'Wraps a string in delimiters so that it is a valid quoted identifier.'],
		['PATINDEX', ['pattern', 'expression'], "PATINDEX ( '%pattern%', expression )", 'Returns the position of a wildcard pattern in a string.'],
		['UNICODE', ['expression'], "UNICODE ( 'ncharacter_expression' )", 'Returns the Unicode code point of the first character of a string.'],
		['NCHAR', ['code'], 'NCHAR ( integer_expression )', 'Returns the Unicode character of a code point.'],
		['CHAR', ['code'], 'CHAR ( integer_expression )', 'Returns the single-byte character of a character code.'],
		['ASCII', ['expression'], 'ASCII ( character_expression )', 'Returns the character code of the first character of a string.'],
		['DIFFERENCE', ['expr1', 'expr2'], 'DIFFERENCE ( character_expression, character_expression )', 'Compares the SOUNDEX codes of two strings and returns a likeness from 0 to 4.'],
		['SOUNDEX', ['expression'], 'SOUNDEX ( character_expression )', 'Returns a four-character code for how a string sounds.'],
	]),
	...category('datetime', [
		['DATEADD', ['datepart', 'number', 'date'], 'DATEADD ( datepart, number, date )', 'Adds an interval to a date (datepart: year, month, day, hour, …).'],
		['DATEDIFF', ['datepart', 'start', 'end'], 'DATEDIFF ( datepart, startdate, enddate )', 'Returns the number of datepart boundaries crossed between two dates as int.'],
		['DATEDIFF_BIG', ['datepart', 'start', 'end'], 'DATEDIFF_BIG ( datepart, startdate, enddate )', 'Returns the number of datepart boundaries crossed between two dates as bigint.'],
		['DATENAME', ['datepart', 'date'], 'DATENAME ( datepart, date )', 'Returns a part of a date as text, such as the name of the month.'],
		['DATEPART', ['datepart', 'date'], 'DATEPART ( datepart, date )', 'Returns a part of a date as an integer.'],
		['EOMONTH', ['date'], 'EOMONTH ( start_date [, month_to_add ] )', 'Returns the last day of the month of a date, optionally moved by months.'],
		['SYSDATETIME', [], 'SYSDATETIME ( )', 'Current date and time of the server as datetime2.'],
		['SYSUTCDATETIME', [], 'SYSUTCDATETIME ( )', 'Current UTC date and time as datetime2.'],
		['SYSDATETIMEOFFSET', [], 'SYSDATETIMEOFFSET ( )', 'Current date and time with the server\'s time-zone offset as datetimeoffset.'],
		['GETDATE', [], 'GETDATE ( )', 'Current date and time as datetime.'],
		['GETUTCDATE', [], 'GETUTCDATE ( )', 'Current UTC date and time as datetime.'],
		['SWITCHOFFSET', ['datetimeoffset', 'time_zone'], 'SWITCHOFFSET ( datetimeoffset_expression, timezoneoffset_expression )', 'Converts a datetimeoffset value to another time-zone offset.'],
		['TODATETIMEOFFSET', ['expression', 'time_zone'], 'TODATETIMEOFFSET ( datetime_expression, timezoneoffset_expression )', 'Attaches a time-zone offset to a date and time value.'],
		['DATEFROMPARTS', ['year', 'month', 'day'], 'DATEFROMPARTS ( year, month, day )', 'Builds a date from a year, a month and a day.'],
		['ISDATE', ['expression'], 'ISDATE ( expression )', 'Returns 1 when an expression is a valid date or time, else 0.'],
		['YEAR', ['date'], 'YEAR ( date )', 'Returns the year of a date as an integer.'],
		['MONTH', ['date'], 'MONTH ( date )', 'Returns the month of a date as an integer.'],
		['DAY', ['date'], 'DAY ( date )', 'Returns the day of the month of a date as an integer.'],
	]),
	...category('math', [
		['ABS', ['n'], 'ABS ( numeric_expression )', 'Returns the absolute value of a number.', STANDARD],
		['CEILING', ['n'], 'CEILING ( numeric_expression )', 'Returns the smallest integer greater than or equal to a number.', STANDARD],
		['FLOOR', ['n'], 'FLOOR ( numeric_expression )', 'Returns the largest integer less than or equal to a number.', STANDARD],
		['ROUND', ['n', 'length'], 'ROUND ( numeric_expression, length [, function ] )', 'Rounds a number to the given precision, or truncates it.', STANDARD],
		['POWER', ['x', 'y'], 'POWER ( float_expression, y )', 'Raises a number to a power.', STANDARD],
		['SQRT', ['n'], 'SQRT ( float_expression )', 'Returns the square root of a number.', STANDARD],
		['SQUARE', ['n'], 'SQUARE ( float_expression )', 'Returns the square of a number.'],
		['EXP', ['x'], 'EXP ( float_expression )', 'Returns e raised to the power of a number.', STANDARD],
		['LOG', ['x'], 'LOG ( float_expression [, base ] )', 'Returns the natural logarithm of a number, or its logarithm to a base.', STANDARD],
		['LOG10', ['x'], 'LOG10 ( float_expression )', 'Returns the base-10 logarithm of a number.', STANDARD],
		['PI', [], 'PI ( )', 'Returns the constant pi.', STANDARD],
		['RAND', [], 'RAND ( [ seed ] )', 'Returns a pseudo-random float between 0 and 1.', STANDARD],
		['SIGN', ['n'], 'SIGN ( numeric_expression )', 'Returns -1, 0 or 1 for a negative, zero or positive number.', STANDARD],
	]),
	...category('conversion', [
		['CAST', ['expression AS type'], 'CAST ( expression AS data_type )', 'Converts an expression to another data type.', STANDARD],
		['TRY_CAST', ['expression AS type'], 'TRY_CAST ( expression AS data_type [ ( length ) ] )', 'Converts an expression to another data type, giving NULL when it cannot.'],
		['CONVERT', ['type', 'expression'], 'CONVERT ( data_type, expression [, style ] )', 'Converts types, with an optional style code for dates.'],
		['TRY_CONVERT', ['type', 'expression'], 'TRY_CONVERT ( data_type [ ( length ) ], expression [, style ] )', 'Converts types like CONVERT, giving NULL when the conversion fails.'],
		['PARSE', ['string', 'type'], 'PARSE ( string_value AS data_type [ USING culture ] )', 'Reads a string as a date, time or number, optionally for a culture.'],
		['TRY_PARSE', ['string', 'type'], 'TRY_PARSE ( string_value AS data_type [ USING culture ] )', 'Reads a string like PARSE, giving NULL when it cannot.'],
		['STR', ['n'], 'STR ( float_expression [, length [, decimal ] ] )', 'Converts a number to right-aligned text of a given length.'],
	]),
	...category('null', [
		['ISNULL', ['expression', 'replacement'], 'ISNULL ( check_expression, replacement_value )', 'Returns the replacement value when an expression is NULL.'],
		['COALESCE', ['expression', '...'], 'COALESCE ( expression [, ...n ] )', 'Returns the first non-NULL expression.', STANDARD],
		['NULLIF', ['expr1', 'expr2'], 'NULLIF ( expression, expression )', 'Returns NULL when two expressions are equal, else the first one.', STANDARD],
		['IIF', ['condition', 'true_value', 'false_value'], 'IIF ( boolean_expression, true_value, false_value )', 'Returns one of two values depending on a condition.'],
		['CHOOSE', ['index', 'val1', 'val2'], 'CHOOSE ( index, val_1, val_2 [, val_n ] )', 'Returns the value at a 1-based position of a list.'],
	]),
	...category('aggregate', [
		['COUNT', ['*'], 'COUNT ( { [ ALL | DISTINCT ] expression | * } )', 'Counts rows.', STANDARD],
		['COUNT_BIG', ['*'], 'COUNT_BIG ( { [ ALL | DISTINCT ] expression | * } )', 'COUNT returning bigint.'],
		['SUM', ['expression'], 'SUM ( [ ALL | DISTINCT ] expression )', 'Returns the sum of the values of a group.', STANDARD],
		['AVG', ['expression'], 'AVG ( [ ALL | DISTINCT ] expression )', 'Returns the average of the values of a group.', STANDARD],
		['MIN', ['expression'], 'MIN ( [ ALL | DISTINCT ] expression )', 'Returns the smallest value of a group.', STANDARD],
		['MAX', ['expression'], 'MAX ( [ ALL | DISTINCT ] expression )', 'Returns the largest value of a group.', STANDARD],
		['STDEV', ['expression'], 'STDEV ( [ ALL | DISTINCT ] expression )', 'Returns the sample standard deviation of the values of a group.'],
		['STDEVP', ['expression'], 'STDEVP ( [ ALL | DISTINCT ] expression )', 'Returns the population standard deviation of the values of a group.'],
		['VAR', ['expression'], 'VAR ( [ ALL | DISTINCT ] expression )', 'Returns the sample variance of the values of a group.'],
		['VARP', ['expression'], 'VARP ( [ ALL | DISTINCT ] expression )', 'Returns the population variance of the values of a group.'],
		['CHECKSUM_AGG', ['expression'], 'CHECKSUM_AGG ( [ ALL | DISTINCT ] expression )', 'Returns a checksum of the values of a group, to detect changes.'],
		['GROUPING', ['column'], 'GROUPING ( column_expression )', 'Returns 1 when a column is aggregated in a ROLLUP, CUBE or GROUPING SETS row, else 0.'],
		['GROUPING_ID', ['columns'], 'GROUPING_ID ( cols... )', 'Bitmask of GROUPING() results for several columns.'],
	]),
	...category('system', [
		['@@ROWCOUNT', [], '@@ROWCOUNT', 'Number of rows affected by the last statement.'],
		['@@IDENTITY', [], '@@IDENTITY', 'Last identity value inserted in the session.'],
		['@@VERSION', [], '@@VERSION', 'Version, edition and platform of the server.'],
		['@@SERVERNAME', [], '@@SERVERNAME', 'Name of the local server.'],
		['SUSER_NAME', [], 'SUSER_NAME ( [ server_user_sid ] )', 'Login name of the current (or given) user.'],
		['SUSER_SNAME', [], 'SUSER_SNAME ( [ server_user_sid ] )', 'Login name for the current login, or for a security identifier.'],
		['USER_NAME', [], 'USER_NAME ( [ id ] )', 'Database user name of the current user, or of a user id.'],
		['DB_NAME', [], 'DB_NAME ( [ database_id ] )', 'Name of the current database, or of a database id.'],
		['DB_ID', [], "DB_ID ( [ 'database_name' ] )", 'Id of the current database, or of a named database.'],
		['OBJECT_ID', ['object_name'], "OBJECT_ID ( '[ database_name . [ schema_name ] . | schema_name . ] object_name' [, 'object_type' ] )", 'Id of a schema-scoped object, or NULL when there is none.'],
		['OBJECT_NAME', ['object_id'], 'OBJECT_NAME ( object_id [, database_id ] )', 'Name of the schema-scoped object with the given id.'],
		['SCHEMA_NAME', [], 'SCHEMA_NAME ( [ schema_id ] )', 'Name of the default schema, or of a schema id.'],
		['HOST_NAME', [], 'HOST_NAME ( )', 'Name of the client workstation of the session.'],
		['APP_NAME', [], 'APP_NAME ( )', 'Application name the session gave when it connected.'],
		['NEWID', [], 'NEWID ( )', 'Returns a new unique uniqueidentifier value.'],
		['CURRENT_USER', [], 'CURRENT_USER', 'Name of the current user.'],
	]),
	...category('window', [
		['ROW_NUMBER', [], 'ROW_NUMBER ( ) OVER ( ... )', 'Sequential row number; requires an OVER clause.'],
		['RANK', [], 'RANK ( ) OVER ( ... )', 'Rank of each row in its partition, with gaps after ties; requires an OVER clause.'],
		['DENSE_RANK', [], 'DENSE_RANK ( ) OVER ( ... )', 'Rank of each row in its partition, without gaps after ties; requires an OVER clause.'],
		['NTILE', ['n'], 'NTILE ( integer_expression ) OVER ( ... )', 'Number of the group a row falls in when the partition is cut into n groups; requires an OVER clause.'],
		['LEAD', ['expression'], 'LEAD ( scalar_expression [, offset ] [, default ] ) OVER ( ... )', 'Value from a later row; requires an OVER clause.'],
		['LAG', ['expression'], 'LAG ( scalar_expression [, offset ] [, default ] ) OVER ( ... )', 'Value from an earlier row; requires an OVER clause.'],
	]),
	...category('json', [
		['JSON_VALUE', ['expression', 'path'], 'JSON_VALUE ( expression, path )', 'Extracts a scalar value from JSON.'],
		['JSON_QUERY', ['expression', 'path'], 'JSON_QUERY ( expression [, path ] )', 'Extracts an object or an array from JSON.'],
		['JSON_MODIFY', ['expression', 'path', 'value'], 'JSON_MODIFY ( expression, path, newValue )', 'Returns JSON text with the value at a path changed.'],
		['ISJSON', ['expression'], 'ISJSON ( expression [, json_type_constraint ] )', 'Returns 1 when a string holds valid JSON, else 0.'],
		['OPENJSON', ['expression'], 'OPENJSON ( jsonExpression [, path ] ) [ WITH ( ... ) ]', 'Reads JSON text as rows and columns.'],
	]),
];

const standardEntries = TsqlFunctionCatalog.filter(e => e.standard);

/** Entries in catalog order: all for SQL Server and for no connection, the standard ones otherwise. */
export function catalogForKind(kind: DbKind | null): readonly FunctionHelp[] {
	return kind === null || kind === 'sqlserver' ? TsqlFunctionCatalog : standardEntries;
}

function isBareName(entry: FunctionHelp): boolean {
	return !entry.signature.includes('(');
}

/** What accepting the entry inserts: the bare name, NAME(), or NAME( with numbered tab stops ). */
export function functionInsertText(entry: FunctionHelp): string {
	if (isBareName(entry)) {
		return entry.name;
	}
	if (entry.args.length === 0) {
		return `${entry.name}()`;
	}
	return `${entry.name}(${entry.args.map((arg, i) => `\${${i + 1}:${arg}}`).join(', ')})`;
}

export function functionCandidate(entry: FunctionHelp, priority: number): CompletionCandidate {
	return {
		label: entry.name,
		detail: `function · ${entry.category}`,
		documentation: `**${entry.signature}**\n\n${entry.description}`,
		kind: 'function',
		insertText: functionInsertText(entry),
		...(isBareName(entry) ? {} : { insertTextRules: 'snippet' as const }),
		sortText: '',
		matchTier: 0,
		kindPri: priority,
	};
}
