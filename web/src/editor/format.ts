// Formatting SQL text for the Format command: the first pass of sql-formatter
// and the house re-flow, both in common/sqlFormat.ts.

export { formatSql } from '../common/sqlFormat';
