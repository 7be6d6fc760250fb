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
import { statementsToRun, supersededScriptText } from '../common/statements';
import { byId, makeElement } from '../ui/dom';
import { recordHistory } from './history';
import { carryGridChoices, clearResultGrid, firstWindowRows } from '../results/grid';
import { renderResultTabs, renderResults, setResultMark, showArrivingCount, showArrivingResult } from '../results/results';
import { currentRowLimit } from '../settings/settings';
import { setResultStatus, setRunningStatus, setStatus, setStatusRight } from '../ui/status';
import { showToast } from '../ui/toast';
import { chosenTextLine, endArrival, resultState } from '../workbench/state';
import { chosenRun } from './chosenRun';

const TICK_MS = 100;
// How often the count of rows read so far is redrawn while a big reply arrives.
const ARRIVING_COUNT_MS = 250;
let ticker = 0;

/** The run in flight: its number and the connection it runs on, captured when it started. */
let inFlight: { generation: number; connectionId: string } | null = null;

/**
 * The end of the run sent last on each connection id, from any tab: the back
 * end serves the runs of one connection one at a time, in the order they
 * were sent, so a run sent while another is unanswered waits for it.
 */
const lastSent = new Map<string, Promise<void>>();

/** Takes the run's turn on its connection; the returned function marks its end. */
function takeTurn(connectionId: string, connectionName: string, generation: number): () => void {
	const before = lastSent.get(connectionId);
	let end = (): void => {};
	const done = new Promise<void>(resolve => {
		end = resolve;
	});
	lastSent.set(connectionId, done);
	if (before) {
		setRunningStatus(`Waiting for the previous run on ${connectionName}…`);
		void before.then(() => {
			if (isCurrentRun(generation) && inFlight?.generation === generation) {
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

export function startElapsedTicker(generation: number, startedAt: number): void {
	stopElapsedTicker();
	const id = window.setInterval(() => {
		if (!isCurrentRun(generation)) {
			clearInterval(id);
			if (ticker === id) {
				ticker = 0;
			}
			return;
		}
		setStatusRight(`⟳ ${formatElapsed(performance.now() - startedAt)}`);
	}, TICK_MS);
	ticker = id;
}

function setRunButtons(running: boolean, canStop: boolean): void {
	const run = byId<HTMLButtonElement>('run-btn');
	const stop = byId<HTMLButtonElement>('stop-btn');
	if (run) {
		run.disabled = running;
	}
	if (stop) {
		stop.disabled = !(running && canStop);
	}
}

/** A run sent: its number, when it started, its history entry's fields and the end of its turn on the connection. */
interface SentRun {
	generation: number;
	startedAt: number;
	history: { sql: string; connectionId: string; connectionName: string };
	endTurn: () => void;
}

export async function runQuery(): Promise<void> {
	const chosen = chosenRun('Nothing to run');
	if (!chosen) {
		return;
	}
	const { connection, text } = chosen;
	const firstLine = chosenTextLine();
	const run = startRun(connection, text);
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
function startRun(connection: ConnectionInfo, text: string): SentRun {
	setRunningStatus(`Running on ${connection.name}…`);
	setStatusRight('0.0s');
	setRunButtons(true, canCancelKind(connection.kind));
	resultState.filterText = '';
	const filterBox = byId<HTMLInputElement>('results-filter');
	if (filterBox) {
		filterBox.value = '';
	}
	const startedAt = performance.now();
	const generation = nextRunGeneration();
	inFlight = { generation, connectionId: connection.id };
	const endTurn = takeTurn(connection.id, connection.name, generation);
	startElapsedTicker(generation, startedAt);
	return { generation, startedAt, history: { sql: text, connectionId: connection.id, connectionName: connection.name }, endTurn };
}

/**
 * The result sets of the text: SQLite's statements run one after another, any
 * other kind's text whole. Null when a newer run took over between two
 * statements; what ran is recorded then.
 */
async function runStatements(run: SentRun, connection: ConnectionInfo, text: string, firstLine: number): Promise<QueryResult[] | null> {
	// A text with a NUL character goes whole: the back end refuses it before
	// any of it runs, where its pieces would run up to the NUL.
	const pieces = connection.kind === 'sqlite' && !text.includes('\0') ? statementsToRun(text, 'sqlite') : [text];
	const gathered: QueryResult[] = [];
	for (let i = 0; i < pieces.length; i++) {
		if (!isCurrentRun(run.generation)) {
			// A newer run took over between two statements: record what ran and
			// say where the script stopped, so that nobody takes it for done.
			recordHistory({ ...run.history, durationMs: performance.now() - run.startedAt, rows: countRows(gathered),
				rowsAffected: sumRowsAffected(gathered), error: null });
			showToast(supersededScriptText(i, pieces.length));
			return null;
		}
		try {
			gathered.push(...await backendApi.executeQuery(connection.id, pieces[i], i === 0 ? showFirstRows(run.generation) : undefined));
		} catch (error) {
			throw statementFailure(error, connection.kind, firstLine, i, pieces.length);
		}
	}
	return gathered;
}

/**
 * A statement's failure as the run reports it: MySQL gives the line of a
 * syntax error in the text that ran, the editor's line is shown; in a script
 * of several, the text says which statement failed.
 */
function statementFailure(failure: unknown, kind: DbKind, firstLine: number, index: number, count: number): unknown {
	let inEditor = failure;
	if (kind === 'mysql' && typeof failure === 'string') {
		inEditor = inEditorLines(failure, firstLine);
	} else if (kind === 'mysql' && isQueryFailure(failure)) {
		inEditor = { ...failure, text: inEditorLines(failure.text, firstLine) } satisfies QueryFailure;
	}
	return count > 1 ? `Statement ${index + 1} of ${count} failed: ${failureText(inEditor)}` : inEditor;
}

function finishRun(run: SentRun, gathered: QueryResult[], connection: ConnectionInfo): void {
	const durationMs = performance.now() - run.startedAt;
	recordHistory({ ...run.history, durationMs, rows: countRows(gathered), rowsAffected: sumRowsAffected(gathered), error: null });
	if (!isCurrentRun(run.generation)) {
		return;
	}
	const shown = withRunDuration(gathered, durationMs);
	showRunResults(run.generation, shown, run.history.sql, connection.kind);
	setStatus(connectionAddress(connection, false));
	setResultStatus(runSummaryText(shown, durationMs));
}

function failRun(run: SentRun, error: unknown, connection: ConnectionInfo): void {
	const durationMs = performance.now() - run.startedAt;
	recordHistory({ ...run.history, durationMs, rows: 0, rowsAffected: null, error: failureText(error) });
	if (!isCurrentRun(run.generation)) {
		return;
	}
	// The pane goes back to what the result state holds before the failure is shown.
	dropArrival(run.generation);
	showFailure(error, connection.name, durationMs, run.history.sql, connection.kind);
}

function endRun(run: SentRun): void {
	run.endTurn();
	// Rows of a run that did not finish on the screen (a newer run took over) leave it.
	dropArrival(run.generation);
	if (inFlight?.generation === run.generation) {
		inFlight = null;
	}
	if (isCurrentRun(run.generation)) {
		stopElapsedTicker();
		setRunButtons(false, false);
	}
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
function showFirstRows(generation: number): ArrivingResults {
	let shown: QueryResult | null = null;
	let whole = false;
	let countShownAt = 0;
	let earlyRows = 0;
	let latest: readonly Partial<QueryResult>[] = [];
	let drawQueued = false;
	return partial => {
		latest = partial;
		if (!isCurrentRun(generation)) {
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
		if (!isCurrentRun(generation) || generation <= arrivalsEnded) {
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
		const results = await readQueryReply(reply, showFirstRows(generation));
		if (isCurrentRun(generation)) {
			showRunResults(generation, results, '');
		}
	} catch (error) {
		if (isCurrentRun(generation)) {
			dropArrival(generation);
			showFailure(error, 'the reply', performance.now() - startedAt, '');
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

function showFailure(error: unknown, connectionName: string, durationMs: number, sql: string, kind: DbKind | null = null): void {
	if (isCancelledError(error)) {
		setResultMark('cancelled');
		setStatus(`Cancelled on ${connectionName}`);
		setResultStatus(`⊘ cancelled after ${formatElapsed(durationMs)}`);
		return;
	}
	if (isQueryFailure(error)) {
		resultState.results = withRunDuration(error.results, durationMs);
		resultState.runError = error.text;
		resultState.lastSql = sql;
		resultState.lastKind = kind;
		resultState.shownIndex = error.results.length;
		renderResultTabs();
		renderResults();
		setStatus(`Error on ${connectionName}`);
		return;
	}
	resultState.results = [];
	resultState.runError = null;
	resultState.shownIndex = 0;
	renderResultTabs();
	const container = byId('results-container');
	if (container) {
		clearResultGrid(container, makeElement('div', 'results-empty results-error', `Error: ${failureText(error)}`));
	}
	setResultMark('err');
	setStatus(`Error on ${connectionName}`);
}

/** Stops the run in flight on the connection it started on, whichever tab is active now. */
export function stopQuery(): void {
	const run = inFlight;
	if (!run || !isCurrentRun(run.generation)) {
		return;
	}
	const stop = byId<HTMLButtonElement>('stop-btn');
	if (stop) {
		stop.disabled = true;
	}
	setStatus('Cancelling…');
	setStatusRight('');
	backendApi.cancelQuery(run.connectionId).catch(error => console.error('cancelQuery failed:', error));
}
