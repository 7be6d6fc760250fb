// Go to definition: the name under the caret (or the Ctrl/Cmd+click) looked
// up in the catalog of the tab's connection, its text opened in a read-only
// tab. The lookups run one after another and stay out of the history and the
// results pane.

import type { IPosition } from 'monaco-editor/esm/vs/editor/editor.api';
import { backendApi } from '../bridge';
import { catalogName, definitionLookups, definitionTabText } from '../common/definitionLookups';
import { failureText, isRefusedByDatabase } from '../common/failures';
import { identifierAtColumn, splitQualifiedName } from '../common/identifiers';
import { monaco, type Editor } from './editor';
import { rememberedResultStatus, setStatusRight } from '../ui/status';
import { currentEditor, tabManager } from '../workbench/state';

/**
 * A Ctrl/Cmd+press on the characters of a line goes to the definition of the
 * name under the pointer. A press past the end of a line is over no name,
 * although the editor gives it the line's last position.
 */
export function attachDefinitionClicks(editor: Editor): void {
	editor.onMouseDown(event => {
		const position = event.target.position;
		if ((event.event.ctrlKey || event.event.metaKey) && position && event.target.type === monaco.editor.MouseTargetType.CONTENT_TEXT) {
			event.event.preventDefault();
			void goToDefinition(position);
		}
	});
}

export async function goToDefinition(position?: IPosition): Promise<void> {
	const tabs = tabManager();
	const tab = tabs.active;
	const editor = currentEditor();
	if (!tab || !editor) {
		return;
	}
	const connection = tab.connection;
	if (!connection) {
		setStatusRight('Go to definition needs a connection');
		return;
	}
	const at = position ?? editor.getPosition();
	const identifier = at ? identifierAtColumn(tab.model.getLineContent(at.lineNumber), at.column) : null;
	if (!identifier) {
		setStatusRight('No identifier at cursor');
		return;
	}
	const parts = splitQualifiedName(identifier.name).map(p => catalogName(p, connection.kind));
	const displayName = parts.join('.');
	setStatusRight(`Looking up ${displayName}…`);
	for (const lookup of definitionLookups(connection.kind, parts)) {
		let text: string | null;
		try {
			text = lookup.extract(await backendApi.catalogueQuery(connection.id, lookup.sql));
		} catch (error) {
			// A lookup the server refuses (MySQL's SHOW CREATE VIEW of a table) finds nothing; the next one is tried.
			if (isRefusedByDatabase(error)) {
				continue;
			}
			setStatusRight(`Go to definition failed: ${failureText(error)}`);
			return;
		}
		if (text !== null) {
			tabs.openDefinitionTab(displayName, definitionTabText(displayName, lookup.label, text), connection.kind);
			setStatusRight(rememberedResultStatus());
			return;
		}
	}
	setStatusRight(`No definition found for ${displayName}`);
}
