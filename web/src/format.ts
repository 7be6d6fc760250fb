// Formatting SQL text for the Format command.
//
// Arrives with the formatting feature; until then the text comes back as it
// was, so Format changes nothing.

import type { DbKind } from './common/records';

export function formatSql(text: string, _kind: DbKind | null): string {
	return text;
}
