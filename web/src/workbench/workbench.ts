// The workbench: the DOM of the whole page (sidebar, tab bar, editor pane,
// results pane, status bar) and the page's start-up (`startApp`), which
// draws it first and then loads what its buttons and keys do (wiring.ts)
// beside the editor library, so that the first frame waits for neither.
// Until then the workbench takes no input, and each button reaches its
// feature through `wired()`.

import { backendApi, showOpenDialog } from '../bridge';
import { failureText } from '../common/failures';
import { attachConnectionMenu, openConnectionDialog, refreshConnectionList } from '../connections/connections';
import { byId, listen, makeElement } from '../ui/dom';
import { loadEditorLibrary } from '../editor/editorLibrary';
import { FileExplorer } from '../files/files';
import {
	applyResultsPaneHeight, applySidebarState, attachResultsPaneResizer, attachSidebarResizer, hasStoredResultsPaneHeight,
	watchResultsToolbar, watchTabbarOverflow,
} from '../ui/layout';
import { applyCurrentTheme, openSettingsDialog } from '../settings/settings';
import { setStatus } from '../ui/status';
import { activeResult, resultState, tabManager } from './state';
import { showToast } from '../ui/toast';
import type * as Wiring from './wiring';

let behaviour: typeof Wiring | null = null;

/** What the buttons do; loaded by start-up before the workbench takes input. */
function wired(): typeof Wiring {
	return behaviour!;
}

function button(id: string, text: string, title: string, onClick: (el: HTMLButtonElement) => void, className?: string): HTMLButtonElement {
	const el = makeElement('button', className, text);
	el.id = id;
	if (title) {
		el.title = title;
	}
	el.addEventListener('click', () => onClick(el));
	return el;
}

/** A button that opens a dropdown menu: a click, Enter, Space or Down opens it. */
function menuButton(id: string, text: string, title: string, open: (el: HTMLButtonElement) => void): HTMLButtonElement {
	const el = button(id, text, title, open);
	el.setAttribute('aria-haspopup', 'menu');
	el.addEventListener('keydown', event => {
		if (event.key === 'ArrowDown') {
			event.preventDefault();
			open(el);
		}
	});
	return el;
}

function div(id: string | null, className?: string): HTMLDivElement {
	const el = makeElement('div', className);
	if (id) {
		el.id = id;
	}
	return el;
}

function buildSidebar(): { sidebar: HTMLElement; explorer: FileExplorer } {
	const sidebar = div('sidebar', 'sidebar');
	const header = div(null, 'sidebar-header');
	header.append(
		makeElement('div', 'app-title', 'Ostrafel'),
		button('add-conn', '+', 'Add connection', async () => {
			const saved = await openConnectionDialog();
			if (saved) {
				await refreshConnectionList();
				showToast(`Connection "${saved.name}" saved`);
			}
		}),
		button('snippets-btn', '✂', 'Manage snippets (type an abbreviation in the editor, press Tab to expand)', () => void wired().openSnippetsDialog()),
		button('history-btn', '🕘', 'Query history — search and reload past statements', () => wired().openHistoryDialog(sql => {
			tabManager().restoreScratchTab(sql);
			showToast('Loaded query from history into a new tab');
		})),
	);
	const list = div('connection-list');
	attachConnectionMenu(list);
	const explorer = new FileExplorer({
		listDir: path => backendApi.listDir(path),
		pickFolder: () => showOpenDialog({ directory: true, multiple: false }),
		openFile: path => {
			wired().ensureEditor();
			void wired().openFileByPath(tabManager(), path);
		},
		copyText: text => wired().copyToClipboard(text),
		reportError: message => showToast(message),
	});
	const resizer = div('sidebar-resizer', 'sidebar-resizer');
	resizer.setAttribute('role', 'button');
	resizer.tabIndex = 0;
	const caret = makeElement('span', 'resizer-caret', '›');
	caret.setAttribute('aria-hidden', 'true');
	resizer.appendChild(caret);
	attachSidebarResizer(resizer);
	sidebar.append(header, list, explorer.element, resizer);
	return { sidebar, explorer };
}

function buildTabbar(): HTMLElement {
	const tabbar = div('tabbar', 'tabbar');
	tabbar.append(
		div('tabs'),
		menuButton('new-tab', '+ New', 'Open a connection in a new tab', el => void wired().openNewTabMenu(el)),
		button('open-file', '📂 Open', 'Open a SQL file', () => {
			wired().ensureEditor();
			void wired().openFileFromDisk(tabManager());
		}),
		button('save-file', '💾 Save', 'Save the current query (Ctrl+S)', () => wired().whenEditor((_e, t) => void wired().saveActiveTab(t))),
		button('save-file-as', '💾 Save As', 'Save the current query under a new name', () => wired().whenEditor((_e, t) => void wired().saveActiveTabAs(t))),
		button('format-sql', '✨ Format', 'Format SQL (Ctrl+Alt+L)', () => wired().whenEditor(e => wired().formatEditorSql(e))),
		button('settings-btn', '⚙ Settings', 'Settings (Ctrl+,)', () => openSettingsDialog()),
	);
	watchTabbarOverflow(tabbar);
	return tabbar;
}

function buildResultsToolbar(): HTMLElement {
	const toolbar = div(null, 'results-toolbar');
	const picker = makeElement('select');
	picker.id = 'conn-picker';
	picker.title = 'Connection for this scratch tab';
	picker.style.display = 'none';
	picker.addEventListener('change', () => void wired().pickScratchConnection());
	const meta = makeElement('span', 'results-meta', 'No query run yet');
	meta.id = 'results-meta';
	const filter = makeElement('input');
	filter.id = 'results-filter';
	filter.type = 'search';
	filter.placeholder = 'Filter rows…';
	filter.title = 'Filter the displayed rows (case-insensitive, all columns). Cleared on the next run.';
	filter.addEventListener('input', () => {
		resultState.filterText = filter.value;
		wired().renderResults();
	});
	const stop = button('stop-btn', '■ Stop', 'Cancel the running query.', () => wired().stopQuery(), 'danger');
	stop.disabled = true;
	const needResult = (action: (result: NonNullable<ReturnType<typeof activeResult>>) => void) => () => {
		const result = activeResult();
		if (!result) {
			showToast('Run a query first');
			return;
		}
		action(result);
	};
	toolbar.append(
		button('run-btn', '▶ Run', 'Run (Ctrl+Enter, Alt+Enter, or F5). Runs the selection, or the statement at the cursor.', () => void wired().runQuery(), 'primary'),
		stop,
		button('plan-btn', 'Show plan', 'Show the estimated execution plan for the selection, or the statement at the cursor. Never executes the statement.', () => void wired().showPlan()),
		button('diff-btn', 'Diff', 'Run the statement on two connections and compare the results. Uses the selection, or the statement at the cursor.', () => void wired().showDiff()),
		picker,
		meta,
		filter,
		makeElement('span', 'toolbar-spacer'),
		button('schema-btn', '⟳ Schema', 'Refresh schema for the active connection', () => void wired().refreshActiveSchema()),
		button('export-excel-btn', 'Export Excel', 'Export results as an Excel workbook (the query goes on its own sheet)', needResult(result => {
			wired().exportExcel(result, resultState.lastSql).catch(error => showToast(`Excel export failed: ${failureText(error)}`));
		})),
		button('export-html-btn', 'Export HTML', '', needResult(result => wired().exportResults(result, 'html'))),
		menuButton('export-btn', 'Export ▾', 'Export results in any format', el => wired().openExportMenu(el)),
		menuButton('copy-btn', 'Copy ▾', '', el => wired().openCopyMenu(el)),
	);
	watchResultsToolbar(toolbar);
	return toolbar;
}

function buildWorkbenchArea(): HTMLElement {
	const workbench = div(null, 'workbench');
	const empty = div('workbench-empty', 'workbench-empty');
	// One inline run, so the flex box centres it as a whole.
	const message = makeElement('span');
	message.append('No query tab open.', document.createElement('br'), 'Press ', makeElement('b', undefined, '+ New'),
		' for a scratch query or a connection,', document.createElement('br'), 'or double-click a connection on the left.');
	const restoring = makeElement('span', 'workbench-restoring');
	restoring.id = 'workbench-restoring';
	restoring.hidden = true;
	message.append(restoring);
	empty.appendChild(message);
	const main = div('workbench-main', 'workbench');
	main.style.display = 'none';
	const editorPane = div(null, 'editor-pane');
	editorPane.appendChild(div('editor-container'));
	const pane = div('results-pane', 'results-pane');
	const resizer = div('results-pane-resizer', 'results-pane-resizer');
	resizer.title = 'Resize the results pane (drag) · reset (double-click)';
	resizer.setAttribute('role', 'separator');
	resizer.setAttribute('aria-orientation', 'vertical');
	resizer.setAttribute('aria-label', 'Resize results pane');
	attachResultsPaneResizer(resizer);
	const resultTabs = div('result-tabs');
	resultTabs.style.display = 'none';
	pane.append(resizer, buildResultsToolbar(), resultTabs, div('results-container'));
	main.append(editorPane, pane);
	workbench.append(empty, main);
	return workbench;
}

function buildWorkbench(): FileExplorer | null {
	const root = byId('root');
	if (!root) {
		return null;
	}
	const app = div(null, 'app');
	const main = div(null, 'main');
	const statusbar = div(null, 'statusbar');
	const left = makeElement('span', undefined, 'Not connected');
	left.id = 'status-left';
	const right = makeElement('span');
	right.id = 'status-right';
	// What Tab does in the editor and how to change it, while the editor has the focus.
	const hint = makeElement('span', 'status-hint');
	hint.id = 'status-hint';
	hint.hidden = true;
	statusbar.append(left, makeElement('span', 'sep'), hint, right);
	main.append(buildTabbar(), buildWorkbenchArea(), statusbar);
	const { sidebar, explorer } = buildSidebar();
	app.append(sidebar, main);
	root.appendChild(app);
	return explorer;
}

/**
 * Start-up: the workbench is drawn at once, then the editor library is
 * loaded and the features start in their order. Until then the workbench
 * takes no input. Settles when everything is wired.
 */
export async function startApp(): Promise<void> {
	applyCurrentTheme();
	const explorer = buildWorkbench();
	applySidebarState();
	applyResultsPaneHeight();
	listen(window, 'resize', () => {
		if (hasStoredResultsPaneHeight()) {
			applyResultsPaneHeight();
		}
	});
	const app = document.querySelector<HTMLElement>('.app');
	if (app) {
		app.inert = true;
	}
	reportWorkbenchDrawn();
	try {
		// The library's scripts take the main thread for a while: the
		// workbench's first frame goes to the screen before they arrive (the
		// second frame's callbacks run once the first has been drawn).
		await afterFrames(2);
		[behaviour] = await Promise.all([
			import('./wiring').then(async wiring => {
				await wiring.loadSqlLanguageBases();
				return wiring;
			}),
			loadEditorLibrary(),
		]);
	} catch (error) {
		setStatus(`Could not load the editor: ${failureText(error)}`);
		return;
	}
	applyCurrentTheme();
	behaviour.startFeatures(explorer);
	if (app) {
		app.inert = false;
	}
}

/**
 * Settles in the animation-frame callbacks of the `count`-th frame from now,
 * or after half a second where no frames come (a window not shown).
 */
function afterFrames(count: number): Promise<void> {
	return new Promise(resolve => {
		const step = (left: number) => requestAnimationFrame(() => left > 1 ? step(left - 1) : resolve());
		step(count);
		setTimeout(resolve, 500);
	});
}

/** Start-up measurements wait for this moment: the workbench is in the document. */
function reportWorkbenchDrawn(): void {
	(window as { ostrafelWorkbenchDrawn?: boolean }).ostrafelWorkbenchDrawn = true;
	window.dispatchEvent(new Event('ostrafel-workbench-drawn'));
}

