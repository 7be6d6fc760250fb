// The hooks through which browser tests and page benchmarks look into the
// page from outside, as `window.ostrafelTest`. The page entry loads this
// module only where tests may drive the page (see main.ts).

import { invoke } from './bridge';
import { lastCompletionsRebuilt } from './common/completionCandidates';
import { historyWritesDone, recordHistory } from './run/history';
import { parseJsonLossless, parseJsonLosslessStream } from './common/losslessJson';
import type { DbKind, QueryResult, SchemaTable } from './common/records';
import { formatResults, type ExportFormat } from './common/resultFormats';
import { provideSqlCompletions, setCompletionKind, setCompletionRoutines, setCompletionSchema, shownWindowOf } from './editor/completion';
import { monaco } from './editor/editor';
import { renderResultTabs, renderResults } from './results/results';
import { shownOperatorTexts } from './run/plans';
import { showQueryReply } from './run/run';
import { byId } from './ui/dom';
import { filterUnfinished, gridStateOf, paceFilterSteps, paceSortSteps, sortPhase, sortUnfinished } from './results/grid';
import type { Routine } from './editor/routines';
import { SemanticHighlighter, semanticSpans, type SemanticTab } from './editor/semantic';
import { updateSettings } from './settings/settings';
import { reservedWordsForKind } from './editor/sqlLanguages';
import { activeResult, currentEditor, resultState, tabManager } from './workbench/state';

let benchHighlighter: SemanticHighlighter | null = null;
let benchTab: SemanticTab | null = null;
// What a benchmark built last, held so that its memory can be measured.
let keptExport: string | Uint8Array | null = null;

/** Paces steps of the page's own: the pacing's `step`, a wait for the test's cue between two. */
interface StepPacing {
	step(first: boolean): [deadline: number, now: () => number];
	between(): Promise<void>;
}

/**
 * Steps taken only when the test says: `step` lets the waiting one go on and
 * settles once the page has had its turn, answering whether one was waiting;
 * `end` goes back to steps timed as usual.
 */
function stepsOnCue(pace: (pacing: StepPacing | null) => void, step: StepPacing['step']) {
	const waiting: (() => void)[] = [];
	pace({ step, between: () => new Promise<void>(resolve => waiting.push(resolve)) });
	return {
		step: async () => {
			const next = waiting.shift();
			next?.();
			await new Promise(resolve => setTimeout(resolve, 0));
			return next !== undefined;
		},
		end: () => {
			pace(null);
			waiting.splice(0).forEach(resume => resume());
		},
	};
}

/**
 * A reply shown as a run shows it, handed over piece by piece as the test
 * goes: `push` settles once the page has read the piece and waits for the
 * next; `done` once the reply is shown; `fail` ends the reply as a lost
 * connection does.
 */
function replyFeed() {
	const pieces: string[] = [];
	let end: 'ended' | { failure: string } | null = null;
	let wake = () => { };
	let waiting = () => { };
	async function* read(): AsyncGenerator<string> {
		for (; ;) {
			const piece = pieces.shift();
			if (piece !== undefined) {
				yield piece;
			} else if (end === 'ended') {
				return;
			} else if (end) {
				throw end.failure;
			} else {
				await new Promise<void>(resolve => {
					wake = resolve;
					waiting();
				});
			}
		}
	}
	return {
		push: (text: string) => new Promise<void>(resolve => {
			waiting = resolve;
			pieces.push(text);
			wake();
		}),
		end: () => { end = 'ended'; wake(); },
		fail: (failure: string) => { end = { failure }; wake(); },
		done: showQueryReply(read()),
	};
}

/**
 * One semantic refresh of the editor's model as a tab with this schema,
 * replacing the marks of the previous call as typing does (or, `fresh`, after
 * clearing them as a tab switch does): its time in ms and the number of marks.
 */
function semanticRefresh(schema: SchemaTable[], kind: DbKind, fresh = false): { ms: number; marks: number } {
	const model = currentEditor()!.getModel()!;
	benchHighlighter ??= new SemanticHighlighter({
		getTab: () => benchTab,
		getModel: () => currentEditor()?.getModel() ?? null,
		getReserved: k => reservedWordsForKind(k),
		makeRange: (a, b, c, d) => new monaco.Range(a, b, c, d),
		setEmptySchemaIndicator: () => { },
		shownWindow: () => shownWindowOf(currentEditor()!),
	});
	benchTab = { connection: { kind }, schema };
	if (fresh) {
		benchHighlighter.clear();
	}
	const t0 = performance.now();
	benchHighlighter.refresh();
	const ms = performance.now() - t0;
	return { ms, marks: model.getAllDecorations().filter(d => d.options.inlineClassName?.startsWith('semantic-')).length };
}

/** Puts the hooks on the window as `ostrafelTest`. */
export function installTestHooks(): void {
	(window as unknown as { ostrafelTest: unknown }).ostrafelTest = {
		invoke,
		tokenize: (text: string, languageId: string) => monaco.editor.tokenize(text, languageId),
		editor: () => currentEditor(),
		tabs: () => tabManager(),
		setRowLimit: (rowLimit: number) => updateSettings({ rowLimit }),
		recordHistory,
		historyWritesDone,
		/** Reads a big reply's text, given in the pieces it comes in, as the bridge reads it, and throws the value away. */
		readReplyPieces: async (pieces: string[]) => { await parseJsonLosslessStream(pieces); },
		/** Reads a JSON text as the bridge does, and throws the value away. */
		parseJson: (text: string) => void parseJsonLossless(text),
		/** The result set the results pane shows, or null. */
		shownResult: () => activeResult(),
		/** How many rows the results grid shows (after the row limit and the filter). */
		shownRowCount: () => {
			const grid = gridStateOf(byId('results-container')!);
			return grid?.table.isConnected ? grid.shown.length : 0;
		},
		/** Whether the results grid's filter is still finding rows. */
		filterUnfinished: () => filterUnfinished(byId('results-container')!),
		/** Filters of big results find a chunk of rows a step, a later step on the test's cue. */
		filterSteps: () => stepsOnCue(paceFilterSteps, () => {
			let chunks = 0;
			return [1, () => ++chunks];
		}),
		/** The rows the results grid shows before its filter (in its order, cut to the row limit), or null. */
		gridRows: () => gridStateOf(byId('results-container')!)?.rows ?? null,
		/** Whether the results grid waits for a sort of its rows. */
		sortUnfinished: () => sortUnfinished(byId('results-container')!),
		/** What the sort the results grid waits for does now: "sorting", "fitting" (the shown rows' widths), "drawing", or null. */
		sortPhase: () => sortPhase(byId('results-container')!),
		/** Sorts take one slice a step, a later slice on the test's cue. */
		sortSteps: () => stepsOnCue(paceSortSteps, () => [1, () => 1]),
		/** Shows result sets given as JSON text, as a finished run would. */
		showResults: (text: string) => {
			resultState.results = parseJsonLossless(text) as unknown as QueryResult[];
			resultState.runError = null;
			resultState.notice = null;
			resultState.shownIndex = 0;
			renderResultTabs();
			renderResults();
		},
		/** Shows the reply text of a query as a run does: the first rows while it is read, then the whole result. */
		showReply: (text: string) => showQueryReply(text),
		/** As `showReply`, with the reply handed over piece by piece as the test goes. */
		replyFeed,
		/** Completion at a caret of the editor's model: the number of suggestions, and whether the list was built afresh. */
		completeAt: (lineNumber: number, column: number) => ({
			suggestions: provideSqlCompletions(currentEditor()!.getModel()!, new monaco.Position(lineNumber, column)).suggestions.length,
			rebuilt: lastCompletionsRebuilt,
		}),
		setCompletionInputs: (schema: SchemaTable[] | null, kind: DbKind | null, routines: Routine[] | null) => {
			setCompletionSchema(schema);
			setCompletionKind(kind);
			setCompletionRoutines(routines);
		},
		/** The semantic analysis alone (no decorations) of the editor's text as a tab with this schema; the number of spans. */
		semanticAnalysis: (schema: SchemaTable[], kind: DbKind) =>
			semanticSpans(currentEditor()!.getModel()!.getValue(), schema, kind, reservedWordsForKind(kind)).length,
		semanticRefresh,
		/** Builds an export of the shown result set and keeps it until the next call; answers its size. */
		buildExport: async (format: ExportFormat | 'xlsx') => {
			const result = activeResult();
			keptExport = null;
			if (!result) {
				return -1;
			}
			keptExport = format === 'xlsx'
				? await (await import('./common/excelWorkbook')).buildWorkbook(result, resultState.lastSql)
				: formatResults(result, format);
			return keptExport.length;
		},
		dropExport: () => { keptExport = null; },
		planOperatorTexts: (index: number) => shownOperatorTexts(index),
	};
}
