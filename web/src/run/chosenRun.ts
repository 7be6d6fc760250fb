// What a button that runs the chosen text works on: the active tab's
// connection and the selection, or the statement at the caret.

import type { ConnectionInfo } from '../common/records';
import { showToast } from '../ui/toast';
import { chosenText, currentEditor, tabManager } from '../workbench/state';

export interface ChosenRun {
	connection: ConnectionInfo;
	text: string;
}

/**
 * The active tab's connection and chosen text; null, after a toast saying
 * why, when the tab has no connection, when `refusal` gives a text for its
 * connection, or when no text is chosen (`nothingText`).
 */
export function chosenRun(nothingText: string, refusal?: (connection: ConnectionInfo) => string | null): ChosenRun | null {
	const tab = tabManager().active;
	if (!tab || !currentEditor()) {
		return null;
	}
	const connection = tab.connection;
	if (!connection) {
		showToast('Pick a connection first (toolbar dropdown)');
		return null;
	}
	const refused = refusal?.(connection) ?? null;
	if (refused !== null) {
		showToast(refused);
		return null;
	}
	const text = chosenText();
	if (text === null || text.trim() === '') {
		showToast(nothingText);
		return null;
	}
	return { connection, text };
}
