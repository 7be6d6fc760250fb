// One editor tab as the tab manager keeps it, and what is read off a tab:
// the kind whose rules it follows and the statement at a caret in it.

import type { editor, IPosition } from 'monaco-editor/esm/vs/editor/editor.api';
import type { ConnectionInfo, DbKind, SchemaTable } from '../common/records';
import { statementAtOffset, statementSpanAtOffset } from '../common/statements';
import type { Routine } from '../editor/routines';

export interface QueryTab {
	readonly id: string;
	connection: ConnectionInfo | null;
	schema: SchemaTable[];
	routines: Routine[];
	readonly model: editor.ITextModel;
	filePath: string | null;
	dirty: boolean;
	readOnly: boolean;
	title: string | null;
	transient: boolean;
	languageKind: DbKind | null;
}

/** The kind whose language and statement rules a tab follows. */
export function tabKind(tab: QueryTab | null): DbKind | null {
	return tab ? tab.languageKind ?? tab.connection?.kind ?? null : null;
}

/** The text of the statement to run at a caret position; null when the text holds none. */
export function statementAtCursor(model: editor.ITextModel, position: IPosition, kind: DbKind | null = null): string | null {
	return statementAtOffset(model.getValue(), model.getOffsetAt(position), kind);
}

/** The editor line on which the statement to run at a caret position begins; 1 when the text holds none. */
export function statementLineAtCursor(model: editor.ITextModel, position: IPosition, kind: DbKind | null = null): number {
	const statement = statementSpanAtOffset(model.getValue(), model.getOffsetAt(position), kind);
	return statement ? model.getPositionAt(statement.start).lineNumber : 1;
}
