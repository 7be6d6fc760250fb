// What several features of the workbench share, held in one place: the
// editor and the tab manager that start-up creates, the result state of the
// last run and the first rows of the run in flight, and what is read off
// them (the shown result set, the text to run, the active connection's
// kind). No feature module is imported here, so that every feature may
// import this one.

import type { DbKind, QueryResult } from '../common/records';
import type { Editor } from '../editor/editor';
import { statementAtCursor, statementLineAtCursor, tabKind, type QueryTab } from './queryTab';
import type { TabManager } from './tabs';

let editor: Editor | null = null;
let tabs: TabManager | null = null;

/** The page's one code editor, once the first tab has needed it. */
export function currentEditor(): Editor | null {
	return editor;
}

export function setCurrentEditor(created: Editor): void {
	editor = created;
}

export function tabManager(): TabManager {
	if (!tabs) {
		throw new Error('the tab manager is created at start-up');
	}
	return tabs;
}

export function setTabManager(created: TabManager): void {
	tabs = created;
}

/** The active tab; none before start-up has created the tab manager. */
export function activeTab(): QueryTab | null {
	return tabs?.active ?? null;
}

/** What the pane says in place of result sets: a failure with none, or a stopped run. */
export interface PaneNotice {
	kind: 'err' | 'cancelled';
	text: string;
}

/** What the results pane shows for one tab: a run's result sets, its error, or its notice. */
export interface PaneState {
	/** Result sets of the last run that finished or failed with partial results. */
	results: QueryResult[];
	/** The shown set; equal to the number of sets while the Messages view is shown. */
	shownIndex: number;
	/** The SQL error of the last run that failed with partial results. */
	runError: string | null;
	/** What the pane says when the last run ended with no result set to show, or was stopped. */
	notice: PaneNotice | null;
	/** The SQL of the last run that produced results. */
	lastSql: string;
	/** The database kind that run ran on (its exports are written for it), none for a reply shown without one. */
	lastKind: DbKind | null;
	filterText: string;
	/** The status bar's result text that goes with it. */
	status: string;
}

export function emptyPane(): PaneState {
	return { results: [], shownIndex: 0, runError: null, notice: null, lastSql: '', lastKind: null, filterText: '', status: '' };
}

/** The result state of the workbench: the pane of the active tab. */
export const resultState: PaneState = emptyPane();

/** The panes of the tabs not shown, each as its tab last showed it (or as its last run left it). */
const keptPanes = new Map<string, PaneState>();
/** The tab whose pane `resultState` holds. */
let paneTab: string | null = null;

/**
 * Keeps the shown pane for its tab and takes up `tabId`'s; answers whether
 * the pane changed (the caller redraws it). Arriving rows shown belong to the
 * tab left: they leave the screen with it.
 */
export function switchPane(tabId: string | null, shownStatus: string): boolean {
	if (tabId === paneTab) {
		return false;
	}
	if (paneTab !== null) {
		keptPanes.set(paneTab, { ...resultState, status: shownStatus });
	}
	arriving = null;
	Object.assign(resultState, (tabId !== null ? keptPanes.get(tabId) : undefined) ?? emptyPane());
	if (tabId !== null) {
		keptPanes.delete(tabId);
	}
	paneTab = tabId;
	return true;
}

/** Keeps a pane for a tab that is not shown: it is there when the tab is. */
export function keepPane(tabId: string, pane: PaneState): void {
	keptPanes.set(tabId, pane);
}

/** Forgets the pane of a closed tab. */
export function forgetPane(tabId: string): void {
	keptPanes.delete(tabId);
	if (paneTab === tabId) {
		paneTab = null;
	}
}

/** The first rows of a run in flight and how many rows of its reply have been read. */
export interface Arrival {
	generation: number;
	result: QueryResult;
	count: number;
}

/**
 * The first rows of the run in flight, shown while the rest of its reply is
 * still read. A sort or filter set meanwhile acts on these rows and carries
 * over to the whole result once it is there; exports wait for it: while these
 * rows are shown there is no active result.
 */
let arriving: Arrival | null = null;

/** The arriving rows shown, if any. */
export function arrival(): Arrival | null {
	return arriving;
}

/** A run's first rows become the arriving rows shown (in place of any shown before). */
export function beginArrival(generation: number, result: QueryResult): void {
	arriving = { generation, result, count: result.rows.length };
}

/** Ends the showing of a run's arriving rows; answers what was shown, or null when that run had shown none. */
export function endArrival(generation: number): QueryResult | null {
	if (arriving?.generation !== generation) {
		return null;
	}
	const { result } = arriving;
	arriving = null;
	return result;
}

/** Forgets the result sets (no tab left open), without redrawing. */
export function resetResultState(): void {
	arriving = null;
	paneTab = null;
	Object.assign(resultState, emptyPane());
}

/** The shown result set, or null while the Messages view is shown or nothing ran. */
export function activeResult(): QueryResult | null {
	return arriving ? null : resultState.results[resultState.shownIndex] ?? null;
}

/** The text to run: the non-empty selection, else the statement at the caret. */
export function chosenText(): string | null {
	const tab = tabManager().active;
	if (!editor || !tab) {
		return null;
	}
	const selection = editor.getSelection();
	if (selection && !selection.isEmpty()) {
		return tab.model.getValueInRange(selection);
	}
	const position = editor.getPosition();
	return position ? statementAtCursor(tab.model, position, tabKind(tab)) : null;
}

/** The editor line on which the text `chosenText` gives begins. */
export function chosenTextLine(): number {
	const tab = tabManager().active;
	if (!editor || !tab) {
		return 1;
	}
	const selection = editor.getSelection();
	if (selection && !selection.isEmpty()) {
		return selection.startLineNumber;
	}
	const position = editor.getPosition();
	return position ? statementLineAtCursor(tab.model, position, tabKind(tab)) : 1;
}

/** The database kind of the active editor tab's connection (none without one). */
export function activeConnectionKind(): DbKind | null {
	return tabManager().active?.connection?.kind ?? null;
}

/**
 * The kind the shown results' SQL is written for: the kind their run ran on
 * (the active tab may have moved to another connection since), else the
 * active tab's.
 */
export function resultsKind(): DbKind | null {
	return resultState.lastKind ?? activeConnectionKind();
}
