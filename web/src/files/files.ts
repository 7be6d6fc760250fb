// Files: opening and saving tabs as files, and the folder explorer in the
// sidebar. Disk access goes through the back end's file commands and the
// shell's dialogs; the page's own file input reads a file without them.

import { backendApi, showOpenDialog, showSaveDialog } from '../bridge';
import {
	defaultExplorerState, loadExplorerState, saveExplorerState, type ExplorerState, type TextStorage,
} from '../common/explorerState';
import {
	NEW_FILE_FORM, fileTextToWrite, lineEndingName, parentFolder, readFileText, saveDialogStart, saveNeedsConfirmation, type DiskState, type FileForm,
} from '../common/fileText';
import { baseName, defaultSaveName, isAbsolutePath, isSqlFile, sortDirEntriesInSlices } from '../common/paths';
import type { DirEntry } from '../common/records';
import { failureText, isNotFound } from '../common/failures';
import { confirmDialog } from '../ui/confirm';
import { showContextMenu, type ContextMenuItem } from '../ui/contextMenu';
import { computeRowWindow, type RowWindow } from '../common/rowWindow';
import { makeElement } from '../ui/dom';
import { startDownload } from '../ui/downloads';
import type { QueryTab } from '../workbench/queryTab';
import type { TabManager } from '../workbench/tabs';
import { showNotice } from '../ui/notice';
import { showToast } from '../ui/toast';

export interface ExplorerServices {
	listDir(path: string): Promise<DirEntry[]>;
	pickFolder(): Promise<string | null>;
	openFile(path: string): void;
	copyText(text: string): Promise<void>;
	reportError(message: string): void;
}

/** One line of the tree: an entry's row, or a note ("Loading…", "(empty)"). */
type TreeItem = { entry: DirEntry; depth: number; isRoot: boolean } | { note: string; depth: number };

interface ShownTree {
	items: TreeItem[];
	/** The height of every line, null until measured. */
	rowHeight: number | null;
	drawn: RowWindow;
}

// Trees up to this many lines are drawn whole; longer ones only where they are in view.
const DRAW_ALL_ITEMS = 400;

function spacer(): HTMLElement {
	const element = makeElement('div', 'fe-spacer');
	element.setAttribute('aria-hidden', 'true');
	return element;
}

function localStorageOrNull(): TextStorage | null {
	try {
		return window.localStorage;
	} catch {
		return null;
	}
}

/** The folder the explorer shows, where Save As starts for a tab that has no folder of its own. */
let explorerRoot: string | null = null;

export class FileExplorer {
	readonly element: HTMLElement;
	private state: ExplorerState = defaultExplorerState();
	private readonly cache = new Map<string, DirEntry[]>();
	/** Listings asked for and not yet in, by folder: a folder opened meanwhile waits for its listing rather than asking again. */
	private readonly arriving = new Map<string, Promise<DirEntry[]>>();
	private activePath: string | null = null;
	private readonly toggle: HTMLButtonElement;
	private readonly rootLabel: HTMLElement;
	private readonly tree: HTMLElement;
	private readonly storage: TextStorage | null;
	// A long tree's rows and what of it is drawn; null while every row is drawn.
	private shown: ShownTree | null = null;
	private readonly spacerAbove = spacer();
	private readonly spacerBelow = spacer();
	private drawPending = false;
	/** Every line of the tree as last laid out, drawn or not. */
	private items: TreeItem[] = [];
	/** The row that has, or last had, the keyboard focus: the tree's one stop in the Tab order. */
	private focusPath: string | null = null;

	constructor(private readonly services: ExplorerServices, storage?: TextStorage | null) {
		this.storage = storage === undefined ? localStorageOrNull() : storage;
		this.state = loadExplorerState(this.storage);
		explorerRoot = this.state.rootPath;
		this.element = makeElement('div', 'file-explorer');
		this.element.id = 'file-explorer';
		const header = makeElement('div', 'fe-header');
		this.toggle = makeElement('button', 'fe-btn fe-toggle');
		this.toggle.type = 'button';
		this.toggle.title = 'Collapse/expand the file explorer';
		this.toggle.addEventListener('click', () => {
			this.state.collapsed = !this.state.collapsed;
			this.persist();
			this.render();
		});
		this.rootLabel = makeElement('span', 'fe-root');
		const open = makeElement('button', 'fe-btn', '📂');
		open.type = 'button';
		open.title = 'Open folder…';
		open.addEventListener('click', () => void this.chooseRoot());
		const refresh = makeElement('button', 'fe-btn', '⟳');
		refresh.type = 'button';
		refresh.title = 'Refresh the tree';
		refresh.addEventListener('click', () => void this.refresh());
		header.append(this.toggle, makeElement('span', 'fe-title', 'Files'), this.rootLabel, open, refresh);
		this.tree = makeElement('div', 'fe-tree');
		this.tree.addEventListener('scroll', () => this.scheduleDraw());
		// Focusable from the page alone: it holds the focus while the focused row is scrolled out of the drawn lines.
		this.tree.tabIndex = -1;
		this.tree.addEventListener('keydown', event => this.onKey(event));
		this.tree.addEventListener('focusin', event => {
			const row = event.target instanceof HTMLElement && event.target.matches('.fe-row') ? event.target : null;
			if (row?.dataset.path !== undefined) {
				this.focusPath = row.dataset.path;
			}
		});
		new ResizeObserver(() => this.scheduleDraw()).observe(this.tree);
		this.element.append(header, this.tree);
		this.render();
		if (this.state.rootPath) {
			void this.restore();
		}
	}

	/** A long tree's rows in view are drawn again at the next frame. */
	private scheduleDraw(): void {
		if (!this.shown || this.drawPending) {
			return;
		}
		this.drawPending = true;
		requestAnimationFrame(() => {
			this.drawPending = false;
			this.drawInView();
		});
	}

	persist(): void {
		saveExplorerState(this.storage, this.state);
		explorerRoot = this.state.rootPath;
	}

	setActivePath(path: string | null): void {
		if (path !== this.activePath) {
			this.activePath = path;
			this.render();
		}
	}

	async chooseRoot(): Promise<void> {
		let path: string | null;
		try {
			path = await this.services.pickFolder();
		} catch {
			return;
		}
		if (!path) {
			return;
		}
		this.state.rootPath = path;
		this.state.expanded = [path];
		this.cache.clear();
		this.persist();
		await this.restore();
	}

	/** Lists the root and every open folder again, one at a time; folders that fail show closed. */
	async restore(): Promise<void> {
		const root = this.state.rootPath;
		if (!root) {
			this.render();
			return;
		}
		const work = [root, ...this.state.expanded.filter(path => path !== root)];
		const done = new Set<string>();
		for (let i = 0; i < work.length; i++) {
			const path = work[i];
			if (done.has(path)) {
				continue;
			}
			done.add(path);
			try {
				const listing = await this.sortedListing(path);
				this.cache.set(path, listing);
				for (const entry of listing) {
					if (entry.isDir && this.state.expanded.includes(entry.path)) {
						work.push(entry.path);
					}
				}
			} catch {
				this.state.expanded = this.state.expanded.filter(p => p !== path);
				if (path === root) {
					this.cache.delete(path);
				}
			}
		}
		this.persist();
		this.render();
	}

	async refresh(): Promise<void> {
		if (!this.state.rootPath) {
			return;
		}
		const hadListings = this.cache.size > 0;
		this.cache.clear();
		await this.restore();
		if (hadListings && this.cache.size === 0) {
			this.services.reportError('Could not read the explorer folder');
		}
	}

	async toggleDir(path: string): Promise<void> {
		if (this.state.expanded.includes(path)) {
			this.state.expanded = this.state.expanded.filter(p => p !== path);
			this.persist();
			this.render();
			return;
		}
		this.state.expanded = [...this.state.expanded, path];
		this.persist();
		if (!this.cache.has(path)) {
			this.render();
			try {
				this.cache.set(path, await (this.arriving.get(path) ?? this.sortedListing(path)));
			} catch (error) {
				this.state.expanded = this.state.expanded.filter(p => p !== path);
				this.persist();
				this.services.reportError(failureText(error));
			}
		}
		this.render();
	}

	/** A folder's entries, asked for now, in the tree's order. */
	private sortedListing(path: string): Promise<DirEntry[]> {
		const listing = (async () => sortDirEntriesInSlices(await this.services.listDir(path)))();
		this.arriving.set(path, listing);
		const settled = () => {
			if (this.arriving.get(path) === listing) {
				this.arriving.delete(path);
			}
		};
		listing.then(settled, settled);
		return listing;
	}

	collapseAll(): void {
		this.state.expanded = this.state.rootPath ? [this.state.rootPath] : [];
		this.persist();
		this.render();
	}

	render(): void {
		const scroll = this.tree.scrollTop;
		const refocus = this.hasFocus();
		this.toggle.textContent = this.state.collapsed ? '▸' : '▾';
		const root = this.state.rootPath;
		this.rootLabel.textContent = root ? baseName(root) : '';
		this.rootLabel.title = root ?? '';
		this.tree.hidden = this.state.collapsed;
		this.shown = null;
		if (!root) {
			const empty = makeElement('div', 'fe-empty');
			const open = makeElement('button', 'fe-open-btn', '📂 Open folder…');
			open.type = 'button';
			open.addEventListener('click', () => void this.chooseRoot());
			empty.append(makeElement('div', undefined, 'No folder open. Pick one to browse your SQL files.'), open);
			this.tree.replaceChildren(empty);
			this.tree.scrollTop = scroll;
			this.items = [];
			return;
		}
		const items: TreeItem[] = [{ entry: { name: baseName(root), path: root, isDir: true }, depth: 0, isRoot: true }];
		if (this.state.expanded.includes(root)) {
			this.listing(root, 1, items, new Set(this.state.expanded));
		}
		this.items = items;
		if (items.length <= DRAW_ALL_ITEMS) {
			this.tree.replaceChildren(...items.map(item => this.itemElement(item)));
			this.tree.scrollTop = scroll;
			this.placeFocus(refocus);
			return;
		}
		// A long tree: only the rows in view are drawn, between two spacers that hold the place of the rest.
		this.shown = { items, rowHeight: null, drawn: { start: -1, end: -1 } };
		this.tree.replaceChildren(this.spacerAbove, this.spacerBelow);
		this.drawInView(scroll, refocus);
	}

	private listing(path: string, depth: number, items: TreeItem[], expanded: ReadonlySet<string>): void {
		const entries = this.cache.get(path);
		if (!entries) {
			items.push({ note: 'Loading…', depth });
			return;
		}
		if (entries.length === 0) {
			items.push({ note: '(empty)', depth });
			return;
		}
		for (const entry of entries) {
			items.push({ entry, depth, isRoot: false });
			if (entry.isDir && expanded.has(entry.path)) {
				this.listing(entry.path, depth + 1, items, expanded);
			}
		}
	}

	private itemElement(item: TreeItem): HTMLElement {
		return 'note' in item ? this.note(item.note, item.depth) : this.row(item.entry, item.depth, item.isRoot);
	}

	/**
	 * Draws the lines of a long tree that reach into the view at this scroll position. Every line is
	 * given the height of the first row drawn, so that a line's place follows from its index.
	 */
	private drawInView(scroll = this.tree.scrollTop, refocus = this.hasFocus()): void {
		const shown = this.shown;
		if (!shown) {
			return;
		}
		if (shown.rowHeight === null) {
			const height = this.measureRowHeight(shown.items);
			if (height === null) {
				// Not laid out (the sidebar or the tree is hidden): the first lines, measured once shown.
				this.drawRange(shown, 0, Math.min(shown.items.length, DRAW_ALL_ITEMS), refocus);
				return;
			}
			shown.rowHeight = height;
			this.spacerAbove.style.height = '0px';
			this.spacerBelow.style.height = `${height * shown.items.length}px`;
			this.tree.scrollTop = scroll;
			scroll = this.tree.scrollTop;
		}
		const { start, end } = computeRowWindow(scroll, this.tree.clientHeight, shown.rowHeight, shown.items.length);
		if (start !== shown.drawn.start || end !== shown.drawn.end) {
			this.drawRange(shown, start, end, refocus);
		}
	}

	private drawRange(shown: ShownTree, start: number, end: number, refocus: boolean): void {
		const height = shown.rowHeight;
		const elements = shown.items.slice(start, end).map(item => {
			const element = this.itemElement(item);
			if (height !== null) {
				element.style.height = `${height}px`;
			}
			return element;
		});
		this.spacerAbove.style.height = `${(height ?? 0) * start}px`;
		this.spacerBelow.style.height = `${(height ?? 0) * (shown.items.length - end)}px`;
		this.tree.replaceChildren(this.spacerAbove, ...elements, this.spacerBelow);
		shown.drawn = { start, end };
		this.placeFocus(refocus);
	}

	private hasFocus(): boolean {
		return document.activeElement instanceof HTMLElement && this.tree.contains(document.activeElement);
	}

	private drawnRow(path: string | null): HTMLElement | undefined {
		return path === null ? undefined
			: Array.from(this.tree.querySelectorAll<HTMLElement>('.fe-row')).find(row => row.dataset.path === path);
	}

	/**
	 * After a drawing: the focused row (else the first drawn) is the tree's stop in the Tab order, and
	 * the focus that was in the tree goes back to that row, or to the tree while the row is not drawn.
	 */
	private placeFocus(refocus: boolean): void {
		const focused = this.drawnRow(this.focusPath);
		const stop = focused ?? this.tree.querySelector<HTMLElement>('.fe-row');
		if (stop) {
			stop.tabIndex = 0;
		}
		if (refocus && document.activeElement !== focused) {
			(focused ?? this.tree).focus({ preventScroll: true });
		}
	}

	/** Moves the focus to the row of `path`, scrolling a long tree so that the row is drawn and in view. */
	private focusRow(path: string): void {
		this.focusPath = path;
		const shown = this.shown;
		const index = shown ? shown.items.findIndex(item => 'entry' in item && item.entry.path === path) : -1;
		if (shown?.rowHeight && index >= 0) {
			const top = index * shown.rowHeight;
			if (top < this.tree.scrollTop) {
				this.tree.scrollTop = top;
			} else if (top + shown.rowHeight > this.tree.scrollTop + this.tree.clientHeight) {
				this.tree.scrollTop = top + shown.rowHeight - this.tree.clientHeight;
			}
			this.drawInView(this.tree.scrollTop, false);
		}
		for (const row of this.tree.querySelectorAll<HTMLElement>('.fe-row[tabindex="0"]')) {
			row.tabIndex = -1;
		}
		const row = this.drawnRow(path);
		if (row) {
			row.tabIndex = 0;
			row.focus();
		} else {
			this.tree.focus({ preventScroll: true });
		}
	}

	/**
	 * The keys of the focused row: Up, Down, Home and End move among the rows, Enter or Space opens a
	 * file or opens and closes a folder, Right opens a folder and Left closes it, the menu key (or
	 * Shift+F10) opens the row's menu.
	 */
	private onKey(event: KeyboardEvent): void {
		if (event.altKey || event.ctrlKey || event.metaKey) {
			return;
		}
		const target = event.target instanceof HTMLElement ? event.target : null;
		const path = target === this.tree ? this.focusPath : target?.matches('.fe-row') ? target.dataset.path : undefined;
		const rows = this.items.filter((item): item is Extract<TreeItem, { entry: DirEntry }> => 'entry' in item);
		const at = rows.findIndex(item => item.entry.path === path);
		if (at < 0) {
			return;
		}
		const { entry, isRoot } = rows[at];
		const open = entry.isDir && this.state.expanded.includes(entry.path);
		const moves: Record<string, number> = { ArrowDown: Math.min(at + 1, rows.length - 1), ArrowUp: Math.max(at - 1, 0), Home: 0, End: rows.length - 1 };
		if (event.key in moves && !event.shiftKey) {
			this.focusRow(rows[moves[event.key]].entry.path);
		} else if (event.key === 'Enter' || event.key === ' ') {
			this.activate(entry);
		} else if ((event.key === 'ArrowRight' && entry.isDir && !open) || (event.key === 'ArrowLeft' && open)) {
			void this.toggleDir(entry.path);
		} else if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
			const box = (this.drawnRow(entry.path) ?? this.tree).getBoundingClientRect();
			showContextMenu(box.left + 16, box.bottom, this.rowMenu(entry, open, isRoot), () => this.focusRow(entry.path));
		} else {
			return;
		}
		event.preventDefault();
	}

	private activate(entry: DirEntry): void {
		if (entry.unopenable !== undefined) {
			showToast(`Cannot open ${entry.name}: ${entry.unopenable}`);
		} else if (entry.isDir) {
			void this.toggleDir(entry.path);
		} else {
			this.services.openFile(entry.path);
		}
	}

	/** The laid-out height of the tree's first row, or null while the tree is not laid out. */
	private measureRowHeight(items: readonly TreeItem[]): number | null {
		if (this.tree.hidden || this.tree.clientHeight === 0) {
			return null;
		}
		const sample = this.itemElement(items.find(item => !('note' in item)) ?? items[0]);
		this.spacerAbove.after(sample);
		const height = sample.getBoundingClientRect().height;
		sample.remove();
		return height > 0 ? height : null;
	}

	private note(text: string, depth: number): HTMLElement {
		const note = makeElement('div', 'fe-note', text);
		note.style.paddingLeft = `${8 + 14 * depth}px`;
		return note;
	}

	private row(entry: DirEntry, depth: number, isRoot: boolean): HTMLElement {
		const open = entry.isDir && this.state.expanded.includes(entry.path);
		const row = makeElement('div', `fe-row ${entry.isDir ? 'fe-dir' : 'fe-file'}`);
		if (isSqlFile(entry.name)) {
			row.classList.add('fe-sql');
		}
		if (!entry.isDir && entry.path === this.activePath) {
			row.classList.add('active');
		}
		row.dataset.path = entry.path;
		row.tabIndex = -1;
		row.title = entry.unopenable ?? entry.path;
		if (entry.unopenable !== undefined) {
			row.classList.add('fe-unopenable');
		}
		row.style.paddingLeft = `${6 + 14 * depth}px`;
		row.append(
			makeElement('span', 'fe-chevron', entry.isDir ? (open ? '▾' : '▸') : ''),
			makeElement('span', 'fe-icon', entry.isDir ? '📁' : '📄'),
			makeElement('span', 'fe-name', entry.name),
		);
		row.addEventListener('click', () => this.activate(entry));
		row.addEventListener('contextmenu', event => {
			event.preventDefault();
			// From the keyboard the menu opens at the row, not at the window's corner.
			const box = row.getBoundingClientRect();
			const fromKeys = event.clientX === 0 && event.clientY === 0;
			showContextMenu(fromKeys ? box.left + 16 : event.clientX, fromKeys ? box.bottom : event.clientY, this.rowMenu(entry, open, isRoot),
				fromKeys ? () => this.focusRow(entry.path) : undefined);
		});
		return row;
	}

	private rowMenu(entry: DirEntry, open: boolean, isRoot: boolean): ContextMenuItem[] {
		if (entry.unopenable !== undefined) {
			return [{ label: entry.isDir ? 'Expand' : 'Open', action: () => this.activate(entry) }];
		}
		const items: ContextMenuItem[] = entry.isDir
			? [{ label: open ? 'Collapse' : 'Expand', action: () => void this.toggleDir(entry.path) }]
			: [{ label: 'Open', action: () => this.services.openFile(entry.path) }];
		items.push({ label: 'Copy path', action: () => void this.services.copyText(entry.path).catch(() => { }) });
		if (isRoot) {
			items.push(
				{ separator: true },
				{ label: 'Collapse all folders', action: () => this.collapseAll() },
				{ label: 'Refresh', action: () => void this.refresh() },
				{ label: 'Open another folder…', action: () => void this.chooseRoot() },
			);
		}
		return items;
	}
}

function suggestedName(tab: QueryTab): string {
	return tab.filePath ? baseName(tab.filePath) : defaultSaveName(tab.connection?.name ?? null, new Date());
}

/** A file tab's file as this page last saw it: its form, and the text last read from or written to it (null: no file was there). */
interface FileOnDisk {
	form: FileForm;
	known: string | null;
}

const filesOnDisk = new WeakMap<QueryTab, FileOnDisk>();

/** Tabs whose text was cut short when the session was stored: the line on which it was cut. */
const cutTexts = new WeakMap<QueryTab, number>();

/** Opens a file's text as read from disk in a tab (or focuses the tab already on it), remembering the file's form. */
export function openFileText(tabs: TabManager, path: string, raw: string, activate = true): QueryTab {
	const { text, form } = readFileText(raw);
	const tab = tabs.openFileTab(path, text, activate);
	if (!filesOnDisk.has(tab)) {
		filesOnDisk.set(tab, { form, known: raw });
	}
	return tab;
}

/** Remembers what the file of a tab that keeps other text holds now (a restored tab with unsaved changes); null: nothing readable. */
export function noteFileOnDisk(tab: QueryTab, raw: string | null): void {
	filesOnDisk.set(tab, raw === null ? { form: NEW_FILE_FORM, known: null } : { form: readFileText(raw).form, known: raw });
}

/** The tab holds a text cut short at `line`: a save asks before writing it. */
export function noteTextCut(tab: QueryTab, line: number): void {
	cutTexts.set(tab, line);
}

async function diskState(path: string): Promise<DiskState> {
	try {
		return { kind: 'text', text: await backendApi.readTextFile(path) };
	} catch {
		// Unreadable, or not there at all: the folder's listing tells which.
	}
	try {
		const name = baseName(path);
		const entries = await backendApi.listDir(parentFolder(path));
		return entries.some(entry => entry.name === name) ? { kind: 'unreadable' } : { kind: 'absent' };
	} catch (error) {
		return isNotFound(error) ? { kind: 'noFolder' } : { kind: 'unreadable' };
	}
}

/** The tab belongs to `path` now; it is clean unless it was typed in while `text` was being saved. */
function markSavedAs(tabs: TabManager, tab: QueryTab, path: string, text: string): void {
	if (!tabs.all.includes(tab)) {
		return;
	}
	tabs.markSaved(tab.id, path);
	if (tab.model.getValue() !== text) {
		tabs.markDirty(tab.id);
	}
}

/** Says that the folder of `path` has gone, with Save As at hand. */
function reportFolderGone(tabs: TabManager, tab: QueryTab, path: string): void {
	showNotice(`The folder of ${baseName(path)} no longer exists`, { label: 'Save As…', run: () => void saveTabAs(tabs, tab) });
}

async function writeTab(tabs: TabManager, tab: QueryTab, path: string, text: string): Promise<boolean> {
	const cutAt = cutTexts.get(tab);
	if (cutAt !== undefined && !await confirmDialog(
		`This tab's text was cut at line ${cutAt.toLocaleString('en-US')} when the session was stored: the lines after it are not in it. Write the cut text to ${baseName(path)}?`,
		'Write cut text')) {
		return false;
	}
	const form = filesOnDisk.get(tab)?.form ?? NEW_FILE_FORM;
	const content = fileTextToWrite(text, form);
	try {
		await backendApi.writeTextFile(path, content);
	} catch (error) {
		showNotice(`Save failed: ${failureText(error)}`);
		return false;
	}
	cutTexts.delete(tab);
	filesOnDisk.set(tab, { form: { ...form, mixed: false }, known: content });
	markSavedAs(tabs, tab, path, text);
	showToast(form.mixed && form.ending
		? `Saved ${baseName(path)} — its mixed line endings are all ${lineEndingName(form.ending)} now`
		: `Saved ${baseName(path)}`);
	return true;
}

/** Save: to the tab's file, else as a download; a tab known only by name goes to Save As. */
export async function saveActiveTab(tabs: TabManager): Promise<boolean> {
	const tab = tabs.active;
	if (!tab) {
		return false;
	}
	const text = tab.model.getValue();
	const name = suggestedName(tab);
	if (tab.filePath && !isAbsolutePath(tab.filePath)) {
		return saveTabAs(tabs, tab);
	}
	if (tab.filePath) {
		const path = tab.filePath;
		const disk = await diskState(path);
		if (disk.kind === 'noFolder') {
			reportFolderGone(tabs, tab, path);
			return false;
		}
		if (saveNeedsConfirmation(filesOnDisk.get(tab)?.known ?? null, disk)
			&& !await confirmDialog(`${baseName(path)} was changed on disk since it was opened or saved here. Overwrite it with this tab's text?`, 'Overwrite')) {
			return false;
		}
		return writeTab(tabs, tab, path, text);
	}
	const outcome = await startDownload(new Blob([text], { type: 'text/plain;charset=utf-8' }), name);
	if (!outcome.ok) {
		showNotice(`Save failed: ${outcome.error}`);
		return false;
	}
	markSavedAs(tabs, tab, '', text);
	showToast(`Downloaded ${outcome.file} — use Open to load it back`);
	return true;
}

export async function saveActiveTabAs(tabs: TabManager): Promise<boolean> {
	const tab = tabs.active;
	return tab ? saveTabAs(tabs, tab) : false;
}

async function saveTabAs(tabs: TabManager, tab: QueryTab): Promise<boolean> {
	const text = tab.model.getValue();
	let path: string | null;
	try {
		path = await showSaveDialog({
			defaultPath: saveDialogStart(tab.filePath ?? null, explorerRoot, suggestedName(tab)),
			filters: [{ name: 'SQL', extensions: ['sql'] }],
		});
	} catch (error) {
		showNotice(`Save As failed: ${failureText(error)}`);
		return false;
	}
	if (!path || !tabs.all.includes(tab)) {
		return false;
	}
	return writeTab(tabs, tab, path, text);
}

export async function openFileByPath(tabs: TabManager, path: string): Promise<void> {
	let raw: string;
	try {
		raw = await backendApi.readTextFile(path);
	} catch (error) {
		showToast(`Could not open ${baseName(path)}: ${failureText(error)}`);
		return;
	}
	openFileText(tabs, path, raw);
}

/** 📂 Open: a file picked in the shell's dialog, opened by its path so that Save writes back to it. */
export async function openFileFromDisk(tabs: TabManager): Promise<void> {
	let path: string | null;
	try {
		path = await showOpenDialog({ filters: [{ name: 'SQL', extensions: ['sql'] }, { name: 'All files', extensions: ['*'] }] });
	} catch (error) {
		showToast(`Open failed: ${failureText(error)}`);
		return;
	}
	if (!path) {
		return;
	}
	await openFileByPath(tabs, path);
}
