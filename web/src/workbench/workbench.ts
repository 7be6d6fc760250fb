// The workbench: the DOM of the whole page (sidebar, tab bar, editor pane,
// results pane, status bar), every button and key wired to the feature that
// serves it, the tab switch, the scratch tab's connection picker, the
// "+ New" menu and the schema refresh. Start-up (`startApp`) builds it.

import { backendApi, showOpenDialog } from '../bridge';
import type { ConnectionInfo } from '../common/records';
import { connectionAddress } from '../common/connectionForm';
import { failureText } from '../common/runs';
import { attachConnectionMenu, openConnectionDialog, openConnectionNewTab, refreshConnectionList } from '../connections/connections';
import { closeContextMenu, editorMenuItems, showContextMenu } from '../ui/contextMenu';
import { closeDropdownMenus, showDropdownMenu } from '../ui/dropdownMenu';
import { attachDefinitionClicks, goToDefinition } from '../editor/definitions';
import { showDiff } from '../run/diff';
import { byId, isTextInput, listen, makeElement, type Disposable } from '../ui/dom';
import { applySettingsToEditor, createEditor, monaco, registerRunKeys, formatEditorSql, type Editor } from '../editor/editor';
import { loadEditorLibrary } from '../editor/editorLibrary';
import { exportExcel, exportResults, openCopyMenu, openExportMenu, copyToClipboard } from '../results/exports';
import { FileExplorer, openFileByPath, openFileFromDisk, saveActiveTab, saveActiveTabAs } from '../files/files';
import { historyWritesDone, loadHistory, openHistoryDialog } from '../run/history';
import {
	applyResultsPaneHeight, applySidebarState, attachResultsPaneResizer, attachSidebarResizer, hasStoredResultsPaneHeight,
	toggleSidebar, watchResultsToolbar, watchTabbarOverflow,
} from '../ui/layout';
import { showPlan } from '../run/plans';
import { renderResults } from '../results/results';
import { runQuery, stopQuery } from '../run/run';
import { SemanticHighlighter } from '../editor/semantic';
import { flushBeforeClose } from '../ui/pageClose';
import { flushSessionSave, restoreSession, scheduleSessionSave } from './session';
import { applyCurrentTheme, getSetting, onSettingsChanged, openSettingsDialog } from '../settings/settings';
import { openSnippetsDialog, refreshSnippets, registerSnippetCompletions } from '../editor/snippets';
import { registerSqlLanguages, reservedWordsForKind } from '../editor/sqlLanguages';
import { setStatus } from '../ui/status';
import type { QueryTab } from './queryTab';
import {
	activeResult, activeTab, currentEditor, resetResultState, resultState, setCurrentEditor, setTabManager, tabManager,
} from './state';
import { TabManager } from './tabs';
import { showToast } from '../ui/toast';

let explorer: FileExplorer | null = null;
let dirtyListener: Disposable | null = null;
let tabListeners: Disposable[] = [];

const highlighter = new SemanticHighlighter({
	getTab: () => activeTab(),
	getModel: () => currentEditor()?.getModel() ?? null,
	getReserved: kind => reservedWordsForKind(kind),
	makeRange: (startLine, startColumn, endLine, endColumn) => new monaco.Range(startLine, startColumn, endLine, endColumn),
	setEmptySchemaIndicator: missing => setSchemaMissing(missing),
});

/** Marks the schema button while a connected tab has no schema, so that a click retries loading it. */
function setSchemaMissing(missing: boolean): void {
	const button = byId('schema-btn');
	if (!button) {
		return;
	}
	if (missing && !button.classList.contains('schema-missing')) {
		console.debug('[semantic] connected tab has no schema; purple columns disabled until it loads');
	}
	button.classList.toggle('schema-missing', missing);
	button.title = missing ? 'Schema not loaded — click to retry loading it' : 'Refresh schema for the active connection';
}

function scheduleSemanticRefresh(): void {
	highlighter.schedule();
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

function div(id: string | null, className?: string): HTMLDivElement {
	const el = makeElement('div', className);
	if (id) {
		el.id = id;
	}
	return el;
}

function connectionText(profile: ConnectionInfo, withPort = false): string {
	return connectionAddress(profile, withPort);
}

function whenEditor(action: (editor: Editor, tabs: TabManager) => void): void {
	const editor = currentEditor();
	if (editor) {
		action(editor, tabManager());
	}
}

function buildSidebar(): HTMLElement {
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
		button('snippets-btn', '✂', 'Manage snippets (type an abbreviation in the editor, press Tab to expand)', () => void openSnippetsDialog()),
		button('history-btn', '🕘', 'Query history — search and reload past statements', () => openHistoryDialog(sql => {
			tabManager().restoreScratchTab(sql);
			showToast('Loaded query from history into a new tab');
		})),
	);
	const list = div('connection-list');
	attachConnectionMenu(list);
	explorer = new FileExplorer({
		listDir: path => backendApi.listDir(path),
		pickFolder: () => showOpenDialog({ directory: true, multiple: false }),
		openFile: path => {
			ensureEditor();
			void openFileByPath(tabManager(), path);
		},
		copyText: text => copyToClipboard(text),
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
	return sidebar;
}

function buildTabbar(): HTMLElement {
	const tabbar = div('tabbar', 'tabbar');
	tabbar.append(
		div('tabs'),
		button('new-tab', '+ New', 'Open a connection in a new tab', el => void openNewTabMenu(el)),
		button('open-file', '📂 Open', 'Open a SQL file', () => {
			ensureEditor();
			void openFileFromDisk(tabManager());
		}),
		button('save-file', '💾 Save', 'Save the current query (⌘/Ctrl+S)', () => whenEditor((_e, t) => void saveActiveTab(t))),
		button('save-file-as', '💾 Save As', 'Save the current query under a new name', () => whenEditor((_e, t) => void saveActiveTabAs(t))),
		button('format-sql', '✨ Format', 'Format SQL (⌘⌥L / Ctrl+Alt+L)', () => whenEditor(e => formatEditorSql(e))),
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
	picker.addEventListener('change', () => void pickScratchConnection());
	const meta = makeElement('span', 'results-meta', 'No query run yet');
	meta.id = 'results-meta';
	const filter = makeElement('input');
	filter.id = 'results-filter';
	filter.type = 'search';
	filter.placeholder = 'Filter rows…';
	filter.title = 'Filter the displayed rows (case-insensitive, all columns). Cleared on the next run.';
	filter.addEventListener('input', () => {
		resultState.filterText = filter.value;
		renderResults();
	});
	const stop = button('stop-btn', '■ Stop', 'Cancel the running query.', () => stopQuery(), 'danger');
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
		button('run-btn', '▶ Run', 'Run (⌘/Ctrl+Enter, ⌥/Alt+Enter, or F5). Runs the selection, or the statement at the cursor.', () => void runQuery(), 'primary'),
		stop,
		button('plan-btn', 'Show plan', 'Show the estimated execution plan for the selection, or the statement at the cursor. Never executes the statement.', () => void showPlan()),
		button('diff-btn', 'Diff', 'Run the statement on two connections and compare the results. Uses the selection, or the statement at the cursor.', () => void showDiff()),
		picker,
		meta,
		filter,
		makeElement('span', 'toolbar-spacer'),
		button('schema-btn', '⟳ Schema', 'Refresh schema for the active connection', () => void refreshActiveSchema()),
		button('export-excel-btn', 'Export Excel', 'Export results as an Excel workbook (the query goes on its own sheet)', needResult(result => {
			exportExcel(result, resultState.lastSql).catch(error => showToast(`Excel export failed: ${failureText(error)}`));
		})),
		button('export-html-btn', 'Export HTML', '', needResult(result => exportResults(result, 'html'))),
		button('export-btn', 'Export ▾', 'Export results in any format', el => openExportMenu(el)),
		button('copy-btn', 'Copy ▾', '', el => openCopyMenu(el)),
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

export function buildWorkbench(): void {
	const root = byId('root');
	if (!root) {
		return;
	}
	const app = div(null, 'app');
	const main = div(null, 'main');
	const statusbar = div(null, 'statusbar');
	const left = makeElement('span', undefined, 'Not connected');
	left.id = 'status-left';
	const right = makeElement('span');
	right.id = 'status-right';
	statusbar.append(left, makeElement('span', 'sep'), right);
	main.append(buildTabbar(), buildWorkbenchArea(), statusbar);
	app.append(buildSidebar(), main);
	root.appendChild(app);
}

export function showWorkbench(hasTab: boolean): void {
	const empty = byId('workbench-empty');
	const main = byId('workbench-main');
	if (!empty || !main) {
		return;
	}
	if (hasTab) {
		empty.style.display = 'none';
		main.style.display = 'flex';
		applyResultsPaneHeight();
		ensureEditor();
	} else {
		empty.style.display = 'flex';
		main.style.display = 'none';
	}
}

export function ensureEditor(): Editor {
	const existing = currentEditor();
	if (existing) {
		return existing;
	}
	const container = byId('editor-container')!;
	const created = createEditor(container);
	setCurrentEditor(created);
	registerRunKeys(created, () => void runQuery());
	created.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => void saveActiveTab(tabManager()));
	created.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyO, () => void openFileFromDisk(tabManager()));
	attachDefinitionClicks(created);
	created.onContextMenu(event => {
		event.event.preventDefault();
		const selection = created.getSelection();
		const action = (id: string) => () => {
			created.focus();
			created.trigger('contextmenu', id, null);
		};
		showContextMenu(event.event.posx, event.event.posy, editorMenuItems(!!selection && !selection.isEmpty(), {
			run: () => void runQuery(),
			goToDefinition: () => void goToDefinition(),
			cut: action('editor.action.clipboardCutAction'),
			copy: action('editor.action.clipboardCopyAction'),
			paste: action('editor.action.clipboardPasteAction'),
			selectAll: action('editor.action.selectAll'),
		}));
	});
	return created;
}

function disposeTabListeners(): void {
	for (const listener of tabListeners) {
		listener.dispose();
	}
	tabListeners = [];
}

function onSwitch(tab: QueryTab | null): void {
	showWorkbench(tab !== null);
	const editor = currentEditor();
	if (tab && editor) {
		highlighter.clear();
		disposeTabListeners();
		editor.setModel(tab.model);
		editor.updateOptions({ readOnly: tab.readOnly });
		editor.focus();
		dirtyListener?.dispose();
		const tabId = tab.id;
		dirtyListener = tab.model.onDidChangeContent(() => {
			tabManager().markDirty(tabId);
			scheduleSessionSave();
		});
		tabListeners = [
			tab.model.onDidChangeContent(() => scheduleSemanticRefresh()),
			editor.onDidChangeCursorPosition(() => scheduleSemanticRefresh()),
		];
		scheduleSemanticRefresh();
	} else {
		disposeTabListeners();
		highlighter.clear();
	}
	if (tab?.connection) {
		setStatus(connectionText(tab.connection), `${tab.schema.length} tables`);
	} else if (tab) {
		setStatus('Scratch — no connection', 'Pick a connection in the toolbar to run queries');
	} else {
		setStatus('Not connected');
		resetResultState();
	}
	void updateConnectionPicker();
}

function onClose(tab: QueryTab): void {
	const connection = tab.connection;
	if (connection && !tabManager().findByConnection(connection.id, tab.id)) {
		backendApi.closeConnection(connection.id).catch(() => { });
	}
}

export async function openNewTabMenu(anchor: HTMLElement): Promise<void> {
	let profiles: ConnectionInfo[];
	try {
		profiles = await backendApi.listConnections();
	} catch (error) {
		showToast(`Could not list connections: ${failureText(error)}`);
		return;
	}
	showDropdownMenu(anchor, [
		{ label: 'New scratch query', hint: 'Open an editor without connecting', action: () => tabManager().openScratchTab() },
		...profiles.map(profile => ({
			label: profile.name,
			hint: `${profile.username}@${profile.host}`,
			action: () => void openConnectionNewTab(profile),
		})),
	]);
}

export async function refreshActiveSchema(): Promise<void> {
	const tab = tabManager().active;
	if (!tab) {
		return;
	}
	const connection = tab.connection;
	if (!connection) {
		showToast('No connection on this tab — pick one in the toolbar first');
		return;
	}
	try {
		const schema = await backendApi.refreshSchema(connection.id);
		tabManager().updateSchema(tab.id, schema);
		tabManager().refreshRoutines(tab.id);
		scheduleSemanticRefresh();
		setStatus(connectionText(connection), `${schema.length} tables`);
		showToast(`Schema refreshed — ${schema.length} tables`);
	} catch (error) {
		showToast(`Schema refresh failed: ${failureText(error)}`);
	}
}

export async function updateConnectionPicker(): Promise<void> {
	const picker = byId<HTMLSelectElement>('conn-picker');
	const tab = activeTab();
	if (!picker) {
		return;
	}
	if (!tab || tab.connection) {
		picker.style.display = 'none';
		return;
	}
	picker.style.display = '';
	let profiles: ConnectionInfo[];
	try {
		profiles = await backendApi.listConnections();
	} catch (error) {
		showToast(`Could not list connections: ${failureText(error)}`);
		return;
	}
	const first = makeElement('option', undefined, profiles.length === 0 ? 'No connections — add one (+ sidebar)' : 'Pick a connection…');
	first.value = '';
	picker.replaceChildren(first, ...profiles.map(profile => {
		const option = makeElement('option', undefined, `${profile.name} (${profile.username}@${profile.host})`);
		option.value = profile.id;
		return option;
	}));
}

export async function pickScratchConnection(): Promise<void> {
	const picker = byId<HTMLSelectElement>('conn-picker');
	const tab = activeTab();
	if (!picker || !tab || tab.connection || picker.value === '') {
		return;
	}
	const chosenId = picker.value;
	let profiles: ConnectionInfo[];
	try {
		profiles = await backendApi.listConnections();
	} catch (error) {
		showToast(`Could not list connections: ${failureText(error)}`);
		picker.value = '';
		return;
	}
	const profile = profiles.find(p => p.id === chosenId);
	if (!profile) {
		return;
	}
	setStatus(`Connecting to ${profile.name}…`);
	try {
		const schema = await backendApi.openConnection(profile.id);
		tabManager().assignConnection(tab.id, profile, schema);
		scheduleSemanticRefresh();
		setStatus(connectionText(profile, true), `${schema.length} tables`);
		picker.style.display = 'none';
		showToast(`Connected to ${profile.name}`);
	} catch (error) {
		showToast(`Could not open connection: ${failureText(error)}`);
		picker.value = '';
	}
}

function onGlobalKey(event: KeyboardEvent): void {
	const command = event.ctrlKey || event.metaKey;
	if (event.key === 'Escape') {
		closeDropdownMenus();
		closeContextMenu();
	}
	if (command && event.code === 'KeyB') {
		event.preventDefault();
		toggleSidebar();
	}
	// F5 and Ctrl+, work also from the editor, whose text area is a text input; never from other inputs.
	const inEditor = event.target instanceof Node && !!byId('editor-container')?.contains(event.target);
	if (event.key === 'F5' && !command && !event.altKey && (inEditor || !isTextInput(event.target))) {
		event.preventDefault();
		if (!event.repeat) {
			void runQuery();
		}
	}
	if (command && event.code === 'Comma' && (inEditor || !isTextInput(event.target))) {
		event.preventDefault();
		openSettingsDialog();
	}
}

/** The page entry: builds the workbench and starts the background loads. */
/**
 * Start-up: the workbench is drawn at once, then the editor library is
 * loaded and the features start in their order. Until then the workbench
 * takes no input. Settles when everything is wired.
 */
export async function startApp(): Promise<void> {
	applyCurrentTheme();
	buildWorkbench();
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
		await loadEditorLibrary();
	} catch (error) {
		setStatus(`Could not load the editor: ${failureText(error)}`);
		return;
	}
	applyCurrentTheme();
	startFeatures();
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

function startFeatures(): void {
	const tabs = new TabManager(onSwitch, onClose);
	setTabManager(tabs);
	tabs.onChanged = () => {
		scheduleSessionSave();
		explorer?.setActivePath(tabManager().active?.filePath ?? null);
	};
	// Capture: the editor must not swallow F5 before the page sees it.
	listen(document, 'keydown', onGlobalKey, true);
	let rowLimit = getSetting('rowLimit');
	onSettingsChanged(settings => {
		const editor = currentEditor();
		if (editor) {
			applySettingsToEditor(editor);
		} else {
			applyCurrentTheme();
		}
		if (settings.rowLimit !== rowLimit) {
			rowLimit = settings.rowLimit;
			renderResults();
		}
	});
	void refreshConnectionList();
	registerSqlLanguages();
	void restoreSession();
	void loadHistory();
	flushBeforeClose([flushSessionSave, historyWritesDone]);
	registerSnippetCompletions();
	void refreshSnippets();
	setStatus('Not connected');
}
