// What the workbench does: the editor of the tabs, the tab switch, the
// scratch tab's connection picker, the "+ New" menu, the schema refresh, the
// page's keys and the start of the features. Start-up loads it after the
// workbench's first frame, beside the editor library (workbench.ts).

import { backendApi } from '../bridge';
import type { ConnectionInfo } from '../common/records';
import { connectionAddress } from '../common/connectionForm';
import { failureText } from '../common/failures';
import { openConnectionNewTab, refreshConnectionList } from '../connections/connections';
import { closeContextMenu, editorMenuItems, showContextMenu } from '../ui/contextMenu';
import { closeDropdownMenus, showDropdownMenu } from '../ui/dropdownMenu';
import { attachDefinitionClicks, goToDefinition } from '../editor/definitions';
import { byId, isTextInput, listen, makeElement, type Disposable } from '../ui/dom';
import { applySettingsToEditor, createEditor, monaco, registerRunKeys, type Editor } from '../editor/editor';
import { openFileFromDisk, saveActiveTab, type FileExplorer } from '../files/files';
import { historyWritesDone, loadHistory } from '../run/history';
import { applyResultsPaneHeight, toggleSidebar } from '../ui/layout';
import { renderResultTabs, renderResults } from '../results/results';
import { runQuery, shownResultStatus, updateRunButtons } from '../run/run';
import { updatePlanButton } from '../run/plans';
import { SEMANTIC_WHOLE_TEXT_MAX_CHARS, SemanticHighlighter } from '../editor/semantic';
import { shownWindowOf } from '../editor/completion';
import { flushBeforeClose } from '../ui/pageClose';
import { flushSessionSave, restoreSession, scheduleSessionSave } from './session';
import { applyCurrentTheme, getSetting, onSettingsChanged, openSettingsDialog } from '../settings/settings';
import { refreshSnippets, registerSnippetCompletions } from '../editor/snippets';
import { registerSqlLanguages, reservedWordsForKind } from '../editor/sqlLanguages';
import { setResultStatus, setStatus, setStatusRight } from '../ui/status';
import type { QueryTab } from './queryTab';
import { activeTab, currentEditor, forgetPane, resetResultState, resultState, setCurrentEditor, setTabManager, switchPane, tabManager } from './state';
import { TabManager } from './tabs';
import { showNotice } from '../ui/notice';
import { showToast } from '../ui/toast';

// What the workbench's buttons call, besides the functions below.
export { loadSqlLanguageBases } from '../editor/sqlLanguages';
export { formatEditorSql } from '../editor/editor';
export { openSnippetsDialog } from '../editor/snippets';
export { copyToClipboard, exportExcel, exportResults, openCopyMenu, openExportMenu } from '../results/exports';
export { openFileByPath, openFileFromDisk, saveActiveTab, saveActiveTabAs } from '../files/files';
export { openHistoryDialog } from '../run/history';
export { showPlan } from '../run/plans';
export { showDiff } from '../run/diff';
export { renderResults } from '../results/results';
export { runQuery, stopQuery } from '../run/run';

let explorer: FileExplorer | null = null;
let dirtyListener: Disposable | null = null;
let tabListeners: Disposable[] = [];

const highlighter = new SemanticHighlighter({
	getTab: () => activeTab(),
	getModel: () => currentEditor()?.getModel() ?? null,
	getReserved: kind => reservedWordsForKind(kind),
	makeRange: (startLine, startColumn, endLine, endColumn) => new monaco.Range(startLine, startColumn, endLine, endColumn),
	setEmptySchemaIndicator: missing => setSchemaMissing(missing),
	shownWindow: () => {
		const editor = currentEditor();
		return editor ? shownWindowOf(editor) : null;
	},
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

function connectionText(profile: ConnectionInfo, withPort = false): string {
	return connectionAddress(profile, withPort);
}

export function whenEditor(action: (editor: Editor, tabs: TabManager) => void): void {
	const editor = currentEditor();
	if (editor) {
		action(editor, tabManager());
	}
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
			// A long text is marked around the lines shown: other lines shown, other marks.
			editor.onDidScrollChange(event => {
				if (event.scrollTopChanged && tab.model.getValueLength() > SEMANTIC_WHOLE_TEXT_MAX_CHARS) {
					scheduleSemanticRefresh();
				}
			}),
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
	if (tab) {
		showPaneOf(tab);
	}
	updateRunButtons();
	updatePlanButton();
	void updateConnectionPicker();
}

/** The results pane shows the tab's own last result, as the tab left it. */
function showPaneOf(tab: QueryTab): void {
	if (!switchPane(tab.id, shownResultStatus())) {
		return;
	}
	const filterBox = byId<HTMLInputElement>('results-filter');
	if (filterBox) {
		filterBox.value = resultState.filterText;
	}
	renderResultTabs();
	renderResults();
	if (resultState.results.length === 0 && resultState.notice === null && resultState.runError === null) {
		// Nothing ran in this tab yet: the meta line says so, not what another tab's run said.
		byId('results-meta')?.replaceChildren('No query run yet');
	}
	// A tab with no result keeps the status text its switch wrote (its connection's, or the hint to pick one).
	const shownRight = byId('status-right')?.textContent ?? '';
	setResultStatus(resultState.status);
	if (resultState.status === '') {
		setStatusRight(shownRight);
	}
}

function onClose(tab: QueryTab): void {
	forgetPane(tab.id);
	const connection = tab.connection;
	if (connection && !tabManager().findByConnection(connection.id, tab.id)) {
		backendApi.closeConnection(connection.id).catch(() => { });
	}
}

/** The saved connection profiles; null, after a toast that says why, when they cannot be listed. */
async function listedProfiles(): Promise<ConnectionInfo[] | null> {
	try {
		return await backendApi.listConnections();
	} catch (error) {
		showToast(`Could not list connections: ${failureText(error)}`);
		return null;
	}
}

export async function openNewTabMenu(anchor: HTMLElement): Promise<void> {
	const profiles = await listedProfiles();
	if (!profiles) {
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
	const profiles = await listedProfiles();
	if (!profiles) {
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
	const profiles = await listedProfiles();
	if (!profiles) {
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
		showNotice(`Could not open ${profile.name}: ${failureText(error)}`);
		picker.value = '';
	}
}

function onGlobalKey(event: KeyboardEvent): void {
	const command = event.ctrlKey || event.metaKey;
	if (event.key === 'Escape') {
		closeDropdownMenus();
		closeContextMenu();
	}
	// The tab strip's keys, from anywhere in the page: Ctrl+Tab and Ctrl+PageDown to the next tab,
	// Ctrl+Shift+Tab and Ctrl+PageUp to the one before, Ctrl+W closes the active one.
	if (event.ctrlKey && !event.altKey && !event.metaKey && !document.querySelector('dialog[open]')) {
		// (With Shift, GTK's key is the left tab: its code is still Tab.)
		const step = event.key === 'Tab' || event.code === 'Tab' ? (event.shiftKey ? -1 : 1)
			: !event.shiftKey && event.key === 'PageDown' ? 1 : !event.shiftKey && event.key === 'PageUp' ? -1 : 0;
		if (step !== 0) {
			event.preventDefault();
			event.stopPropagation();
			tabManager().focusNeighbour(step);
			return;
		}
		if (!event.shiftKey && event.code === 'KeyW') {
			event.preventDefault();
			event.stopPropagation();
			const active = tabManager().active;
			if (active && !event.repeat) {
				void tabManager().requestClose(active.id);
			}
			return;
		}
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

/** Starts the features once the editor library is there; `shown` is the workbench's file explorer. */
export function startFeatures(shown: FileExplorer | null): void {
	explorer = shown;
	const tabs = new TabManager(onSwitch, onClose);
	setTabManager(tabs);
	tabs.onChanged = () => {
		// A tab bound or unbound: Show plan follows its kind.
		updatePlanButton();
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
