// Running a query: the selection, or the statement at the caret, of the
// active tab runs on its connection; elapsed time shows while it runs; one
// history entry is recorded; the result sets, or the error, go to the results
// pane. A page-wide run counter lets only the newest run touch the screen.

import { backendApi, readQueryReply, type ArrivingResults, type ReplyText } from '../bridge';
import { failureText, isQueryFailure, type QueryFailure } from '../common/failures';
import type { ConnectionInfo, DbKind, QueryResult } from '../common/records';
import { connectionAddress } from '../common/connectionForm';
import { runSummaryText, sumRowsAffected, withRunDuration } from '../common/resultText';
import {
	canCancelKind, formatElapsed, inEditorLines, isCancelledError, isCurrentRun, nextRunGeneration,
} from '../common/runs';
import { scriptFailureText, statementsToRun, supersededScriptText } from '../common/statements';
import { byId } from '../ui/dom';
import { recordHistory } from './history';
import { carryGridChoices, firstWindowRows } from '../results/grid';
import { renderResultTabs, renderResults, showArrivingCount, showArrivingResult } from '../results/results';
import { currentRowLimit } from '../settings/settings';
import { rememberedResultStatus, setResultStatus, setRunningStatus, setStatus, setStatusRight } from '../ui/status';
import { showToast } from '../ui/toast';
import { activeTab, chosenTextLine, emptyPane, endArrival, keepPane, resultState, type PaneState } from '../workbench/state';
import { chosenRun } from './chosenRun';

const TICK_MS = 100;
// How often the count of rows read so far is redrawn while a big reply arrives.
const ARRIVING_COUNT_MS = 250;
let ticker = 0;

/** A run in flight: its number, its tab, the connection it runs on and its kind, and when it started. */
interface RunInFlight {
	generation: number;
	tabId: string;
	connectionId: string;
	kind: DbKind;
	startedAt: number;
}

/** The runs in flight, by tab. */
const inFlight = new Map<string, RunInFlight>();
/** The newest run of each tab: only it may change what its tab's pane shows. */
const newestOfTab = new Map<string, number>();

/** True while no later run has started in the run's tab. */
function isNewestOfTab(run: { tabId: string; generation: number }): boolean {
	return newestOfTab.get(run.tabId) === run.generation;
}

/** True while the run is its tab's newest and that tab is the one shown: then it may touch the screen. */
function isShownRun(run: { tabId: string; generation: number }): boolean {
	return isNewestOfTab(run) && activeTab()?.id === run.tabId;
}

/**
 * The end of the run sent last on each connection id, from any tab: the back
 * end serves the runs of one connection one at a time, in the order they
 * were sent, so a run sent while another is unanswered waits for it.
 */
const lastSent = new Map<string, Promise<void>>();

/** Takes the run's turn on its connection; the returned function marks its end. */
function takeTurn(run: { tabId: string; generation: number }, connectionId: string, connectionName: string): () => void {
	const before = lastSent.get(connectionId);
	let end = (): void => {};
	const done = new Promise<void>(resolve => {
		end = resolve;
	});
	lastSent.set(connectionId, done);
	if (before) {
		setRunningStatus(`Waiting for the previous run on ${connectionName}…`);
		void before.then(() => {
			if (isShownRun(run) && inFlight.get(run.tabId)?.generation === run.generation) {
				setRunningStatus(`Running on ${connectionName}…`);
			}
		});
	}
	return () => {
		end();
		if (lastSent.get(connectionId) === done) {
			lastSent.delete(connectionId);
		}
	};
}

export function stopElapsedTicker(): void {
	if (ticker) {
		clearInterval(ticker);
		ticker = 0;
	}
}

/** While any run is in flight: the elapsed time of the shown tab's run, if it has one. */
function startElapsedTicker(): void {
	if (ticker) {
		return;
	}
	ticker = window.setInterval(() => {
		if (inFlight.size === 0) {
			stopElapsedTicker();
			return;
		}
		const run = shownTabRun();
		if (run) {
			setStatusRight(`⟳ ${formatElapsed(performance.now() - run.startedAt)}`);
		}
	}, TICK_MS);
}

/** The shown tab's run in flight, if any. */
function shownTabRun(): RunInFlight | undefined {
	const tab = activeTab();
	return tab ? inFlight.get(tab.id) : undefined;
}

/** The run Stop is for: the shown tab's, else the one started last. */
function runToStop(): RunInFlight | undefined {
	return shownTabRun() ?? [...inFlight.values()].sort((a, b) => b.generation - a.generation)[0];
}

/** Run and Stop as the shown tab has them: Run while it has no run in flight, Stop while there is one to stop. */
export function updateRunButtons(): void {
	const run = byId<HTMLButtonElement>('run-btn');
	const stop = byId<HTMLButtonElement>('stop-btn');
	if (run) {
		run.disabled = shownTabRun() !== undefined;
	}
	if (stop) {
		const target = runToStop();
		stop.disabled = !(target && canCancelKind(target.kind));
	}
}

/** A run sent: its number, its tab, when it started, its history entry's fields and the end of its turn on the connection. */
interface SentRun {
	generation: number;
	tabId: string;
	startedAt: number;
	history: { sql: string; connectionId: string; connectionName: string };
	endTurn: () => void;
}

export async function runQuery(): Promise<void> {
	const chosen = chosenRun('Nothing to run');
	const tab = activeTab();
	if (!chosen || !tab) {
		return;
	}
	const { connection, text } = chosen;
	const firstLine = chosenTextLine();
	const run = startRun(tab.id, connection, text);
	try {
		const gathered = await runStatements(run, connection, text, firstLine);
		if (gathered) {
			finishRun(run, gathered, connection);
		}
	} catch (error) {
		failRun(run, error, connection);
	} finally {
		endRun(run);
	}
}

/** Shows that the run has started, takes its turn on the connection and starts its clock. */
function startRun(tabId: string, connection: ConnectionInfo, text: string): SentRun {
	setRunningStatus(`Running on ${connection.name}…`);
	setStatusRight('0.0s');
	resultState.filterText = '';
	const filterBox = byId<HTMLInputElement>('results-filter');
	if (filterBox) {
		filterBox.value = '';
	}
	const startedAt = performance.now();
	const generation = nextRunGeneration();
	newestOfTab.set(tabId, generation);
	inFlight.set(tabId, { generation, tabId, connectionId: connection.id, kind: connection.kind, startedAt });
	updateRunButtons();
	const endTurn = takeTurn({ tabId, generation }, connection.id, connection.name);
	startElapsedTicker();
	return { generation, tabId, startedAt, history: { sql: text, connectionId: connection.id, connectionName: connection.name }, endTurn };
}

/**
 * The result sets of the text: SQLite's statements run one after another, any
 * other kind's text whole. Null when a newer run took over between two
 * statements; what ran is recorded then.
 */
async function runStatements(run: SentRun, connection: ConnectionInfo, text: string, firstLine: number): Promise<QueryResult[] | null> {
	// A text with a NUL character goes whole: the back end refuses it before
	// any of it runs, where its pieces would run up to the NUL.
	const pieces = runsByStatement(connection.kind) && !text.includes('\0') ? statementsToRun(text, connection.kind) : [text];
	const gathered: QueryResult[] = [];
	for (let i = 0; i < pieces.length; i++) {
		if (!isNewestOfTab(run)) {
			// A newer run took over between two statements: record what ran and
			// say where the script stopped, so that nobody takes it for done.
			recordHistory({ ...run.history, durationMs: performance.now() - run.startedAt, rows: countRows(gathered),
				rowsAffected: sumRowsAffected(gathered), error: null });
			showToast(supersededScriptText(i, pieces.length));
			return null;
		}
		try {
			gathered.push(...await backendApi.executeQuery(connection.id, pieces[i], i === 0 ? showFirstRows(run.generation, () => isShownRun(run)) : undefined));
		} catch (error) {
			throw statementFailure(error, connection.kind, firstLine, i, pieces.length, gathered);
		}
	}
	return gathered;
}

/**
 * Whether the page sends a script a statement at a time: SQLite answers a
 * text as one run that fails whole, PostgreSQL refuses several commands in
 * one prepared statement; so each statement gives its own result set and a
 * failing one is named.
 */
function runsByStatement(kind: DbKind): boolean {
	return kind === 'sqlite' || kind === 'postgres';
}

/**
 * A statement's failure as the run reports it: MySQL gives the line of a
 * syntax error in the text that ran, the editor's line is shown; in a script
 * of several, the text says which statement failed and what ran before it,
 * and the result sets of the statements that ran stay beside it.
 */
function statementFailure(failure: unknown, kind: DbKind, firstLine: number, index: number, count: number, ran: readonly QueryResult[]): unknown {
	let inEditor = failure;
	if (kind === 'mysql' && typeof failure === 'string') {
		inEditor = inEditorLines(failure, firstLine);
	} else if (kind === 'mysql' && isQueryFailure(failure)) {
		inEditor = { ...failure, text: inEditorLines(failure.text, firstLine) } satisfies QueryFailure;
	}
	if (count <= 1) {
		return inEditor;
	}
	const results = [...ran, ...(isQueryFailure(inEditor) ? inEditor.results : [])];
	// A stop stays a stop: what ran of the script is shown with it.
	const text = isCancelledError(inEditor) ? failureText(inEditor) : scriptFailureText(index, count, failureText(inEditor));
	return results.length > 0 ? { text, results } satisfies QueryFailure : text;
}

function finishRun(run: SentRun, gathered: QueryResult[], connection: ConnectionInfo): void {
	const durationMs = performance.now() - run.startedAt;
	recordHistory({ ...run.history, durationMs, rows: countRows(gathered), rowsAffected: sumRowsAffected(gathered), error: null });
	if (!isNewestOfTab(run)) {
		return;
	}
	const shown = withRunDuration(gathered, durationMs);
	const status = runSummaryText(shown, durationMs);
	if (!isShownRun(run)) {
		// Kept for its tab, shown when that tab is.
		keepPane(run.tabId, { ...emptyPane(), results: shown, lastSql: run.history.sql, lastKind: connection.kind, status });
		return;
	}
	showRunResults(run.generation, shown, run.history.sql, connection.kind);
	setStatus(connectionAddress(connection, false));
	setResultStatus(status);
}

function failRun(run: SentRun, error: unknown, connection: ConnectionInfo): void {
	const durationMs = performance.now() - run.startedAt;
	recordHistory({ ...run.history, durationMs, rows: 0, rowsAffected: null, error: failureText(error) });
	if (!isNewestOfTab(run)) {
		return;
	}
	const { pane, left } = failurePane(error, connection.name, durationMs, run.history.sql, connection.kind);
	if (!isShownRun(run)) {
		keepPane(run.tabId, pane);
		return;
	}
	// The pane goes back to what the result state holds before the failure is shown.
	dropArrival(run.generation);
	showPane(pane, left);
}

function endRun(run: SentRun): void {
	run.endTurn();
	// Rows of a run that did not finish on the screen (a newer run took over) leave it.
	dropArrival(run.generation);
	if (inFlight.get(run.tabId)?.generation === run.generation) {
		inFlight.delete(run.tabId);
	}
	if (inFlight.size === 0) {
		stopElapsedTicker();
	}
	updateRunButtons();
}

// The newest run whose reply has been read (or has failed): a draw of its
// arriving rows still waiting for a frame is dropped.
let arrivalsEnded = 0;

/**
 * While a large reply is read: the first result set's first rows are drawn as
 * soon as there are enough to fill the pane's first window of rows, then its
 * first `rowLimit` rows once it holds more than that (or the next set has
 * begun, so it is whole), and the count of rows read so far follows as more
 * arrive. Rows are drawn in the next frame, with what has been read by then,
 * so that rows read between two frames are drawn once. The whole result is
 * drawn when the reply is read.
 */
function showFirstRows(generation: number, isShown: () => boolean): ArrivingResults {
	let shown: QueryResult | null = null;
	let whole = false;
	let countShownAt = 0;
	let earlyRows = 0;
	let latest: readonly Partial<QueryResult>[] = [];
	let drawQueued = false;
	return partial => {
		latest = partial;
		if (!isShown()) {
			return;
		}
		const ready = readyRows(partial);
		if (!whole && !drawQueued && ready >= 0) {
			earlyRows ||= Math.min(currentRowLimit(), firstWindowRows(byId('results-container') ?? document.body));
			if (ready >= (shown ? currentRowLimit() : earlyRows) || partial.length > 1) {
				drawQueued = true;
				requestAnimationFrame(draw);
			}
		}
		showCount();
	};

	/** How many rows of the first set are whole, or -1 before its rows begin. */
	function readyRows(partial: readonly Partial<QueryResult>[]): number {
		const first = partial[0];
		if (!Array.isArray(first?.columns) || !Array.isArray(first.rows)) {
			return -1;
		}
		// The last row read may not be whole yet, unless the next set has begun.
		return partial.length > 1 ? first.rows.length : Math.max(0, first.rows.length - 1);
	}

	function draw(): void {
		drawQueued = false;
		if (!isShown() || generation <= arrivalsEnded) {
			return;
		}
		const first = latest[0] as QueryResult;
		const limit = currentRowLimit();
		whole = readyRows(latest) >= limit || latest.length > 1;
		const result: QueryResult = {
			columns: first.columns.slice(), rows: first.rows.slice(0, whole ? limit : earlyRows), duration_ms: 0, rows_affected: null, messages: [],
		};
		const before = shown;
		shown = result;
		if (before) {
			keepViewOf(before, result, () => showArrivingResult(generation, result));
		} else {
			showArrivingResult(generation, result);
		}
		countShownAt = 0;
		showCount();
	}

	function showCount(): void {
		// The count is redrawn a few times a second, not after every slice of reading.
		const now = performance.now();
		if (shown && now - countShownAt >= ARRIVING_COUNT_MS) {
			countShownAt = now;
			showArrivingCount(generation, latest[0]?.rows?.length ?? 0);
		}
	}
}

/** Shows a finished run's result sets, in place of the rows of them drawn while they arrived. */
function showRunResults(generation: number, results: QueryResult[], sql: string, kind: DbKind | null = null): void {
	arrivalsEnded = Math.max(arrivalsEnded, generation);
	const shownEarly = endArrival(generation);
	resultState.results = results;
	resultState.runError = null;
	resultState.notice = null;
	resultState.lastSql = sql;
	resultState.lastKind = kind;
	resultState.shownIndex = 0;
	if (shownEarly && results.length > 0) {
		keepViewOf(shownEarly, results[0], () => {
			renderResultTabs();
			renderResults();
		});
	} else {
		renderResultTabs();
		renderResults();
	}
}

/** Takes a run's arriving rows off the screen, if it had any there: the pane shows the result state again. */
function dropArrival(generation: number): void {
	arrivalsEnded = Math.max(arrivalsEnded, generation);
	if (endArrival(generation)) {
		renderResultTabs();
		renderResults();
	}
}

/**
 * Shows the reply text of `execute_query` as a run shows its reply: the first
 * rows while it is read, then the whole result, or the failure. For tests and
 * benchmarks, which hand the page a reply without a back end.
 */
export async function showQueryReply(reply: ReplyText): Promise<void> {
	const generation = nextRunGeneration();
	const startedAt = performance.now();
	try {
		const results = await readQueryReply(reply, showFirstRows(generation, () => isCurrentRun(generation)));
		if (isCurrentRun(generation)) {
			showRunResults(generation, results, '');
		}
	} catch (error) {
		if (isCurrentRun(generation)) {
			dropArrival(generation);
			const { pane, left } = failurePane(error, 'the reply', performance.now() - startedAt, '');
			showPane(pane, left);
		}
	} finally {
		dropArrival(generation);
	}
}

/**
 * Draws a result in place of one with the same first rows, keeping what the
 * user did meanwhile: the sort, column widths and the scroll position.
 */
function keepViewOf(shown: QueryResult, result: QueryResult, draw: () => void): void {
	const container = byId('results-container');
	const scroll = container ? { top: container.scrollTop, left: container.scrollLeft } : null;
	carryGridChoices(shown, result);
	draw();
	if (container && scroll) {
		container.scrollTop = scroll.top;
		container.scrollLeft = scroll.left;
	}
}

function countRows(results: readonly QueryResult[]): number {
	return results.reduce((sum, r) => sum + r.rows.length, 0);
}

/** The pane a failed run leaves, and the status bar's left text that goes with it. */
function failurePane(error: unknown, connectionName: string, durationMs: number, sql: string, kind: DbKind | null = null): { pane: PaneState; left: string } {
	const pane = emptyPane();
	if (isCancelledError(error)) {
		// The stopped run's own outcome: what ran of it, never the rows of a run before it.
		pane.notice = { kind: 'cancelled', text: stoppedText(failureText(error)) };
		pane.status = `⊘ cancelled after ${formatElapsed(durationMs)}`;
		if (isQueryFailure(error) && error.results.length > 0) {
			pane.results = withRunDuration(error.results, durationMs);
			pane.runError = error.text;
			pane.shownIndex = error.results.length;
			pane.lastSql = sql;
			pane.lastKind = kind;
		}
		return { pane, left: `Cancelled on ${connectionName}` };
	}
	if (isQueryFailure(error)) {
		pane.results = withRunDuration(error.results, durationMs);
		pane.runError = error.text;
		pane.lastSql = sql;
		pane.lastKind = kind;
		pane.shownIndex = error.results.length;
		pane.status = '✗ failed';
		return { pane, left: `Error on ${connectionName}` };
	}
	pane.notice = { kind: 'err', text: `Error: ${failureText(error)}` };
	pane.status = '✗ failed';
	return { pane, left: `Error on ${connectionName}` };
}

/** "Stopped: query cancelled by user" for the back end's "cancelled: query cancelled by user". */
function stoppedText(text: string): string {
	return `Stopped: ${text.replace(/^cancelled:\s*/, '')}`;
}

/** Shows a pane in the results pane and its texts in the status bar. */
function showPane(pane: PaneState, left: string): void {
	Object.assign(resultState, pane);
	renderResultTabs();
	renderResults();
	setStatus(left);
	setResultStatus(pane.status);
}

/** Stops the shown tab's run in flight, or else the one started last, on the connection it started on. */
export function stopQuery(): void {
	const run = runToStop();
	if (!run) {
		return;
	}
	const stop = byId<HTMLButtonElement>('stop-btn');
	if (stop) {
		stop.disabled = true;
	}
	if (activeTab()?.id === run.tabId) {
		setStatus('Cancelling…');
		setStatusRight('');
	}
	backendApi.cancelQuery(run.connectionId).catch(error => console.error('cancelQuery failed:', error));
}

/** The result status the shown pane goes with, kept with it when another tab is shown. */
export function shownResultStatus(): string {
	return rememberedResultStatus();
}
