// Files: opening and saving tabs as files, and the folder explorer in the
// sidebar. Disk access goes through the back end's file commands and the
// shell's dialogs; the page's own file input reads a file without them.

import { backendApi, showSaveDialog } from '../bridge';
import {
	defaultExplorerState, loadExplorerState, saveExplorerState, type ExplorerState, type TextStorage,
} from '../common/explorerState';
import { baseName, defaultSaveName, isAbsolutePath, isSqlFile, sortDirEntries } from '../common/paths';
import type { DirEntry } from '../common/records';
import { failureText, framedOnce } from '../common/runs';
import { showContextMenu, type ContextMenuItem } from '../ui/contextMenu';
import { makeElement } from '../ui/dom';
import { startDownload } from '../ui/downloads';
import type { QueryTab, TabManager } from '../workbench/tabs';
import { showToast } from '../ui/toast';

export interface ExplorerServices {
	listDir(path: string): Promise<DirEntry[]>;
	pickFolder(): Promise<string | null>;
	openFile(path: string): void;
	copyText(text: string): Promise<void>;
	reportError(message: string): void;
}

function localStorageOrNull(): TextStorage | null {
	try {
		return window.localStorage;
	} catch {
		return null;
	}
}

export class FileExplorer {
	readonly element: HTMLElement;
	private state: ExplorerState = defaultExplorerState();
	private readonly cache = new Map<string, DirEntry[]>();
	private activePath: string | null = null;
	private readonly toggle: HTMLButtonElement;
	private readonly rootLabel: HTMLElement;
	private readonly tree: HTMLElement;
	private readonly storage: TextStorage | null;

	constructor(private readonly services: ExplorerServices, storage?: TextStorage | null) {
		this.storage = storage === undefined ? localStorageOrNull() : storage;
		this.state = loadExplorerState(this.storage);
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
		this.element.append(header, this.tree);
		this.render();
		if (this.state.rootPath) {
			void this.restore();
		}
	}

	persist(): void {
		saveExplorerState(this.storage, this.state);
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
				const listing = sortDirEntries(await this.services.listDir(path));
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
				this.cache.set(path, sortDirEntries(await this.services.listDir(path)));
			} catch (error) {
				this.state.expanded = this.state.expanded.filter(p => p !== path);
				this.persist();
				this.services.reportError(framedOnce('Could not read folder: ', failureText(error)));
			}
		}
		this.render();
	}

	collapseAll(): void {
		this.state.expanded = this.state.rootPath ? [this.state.rootPath] : [];
		this.persist();
		this.render();
	}

	render(): void {
		const scroll = this.tree.scrollTop;
		this.toggle.textContent = this.state.collapsed ? '▸' : '▾';
		const root = this.state.rootPath;
		this.rootLabel.textContent = root ? baseName(root) : '';
		this.rootLabel.title = root ?? '';
		this.tree.hidden = this.state.collapsed;
		const rows: HTMLElement[] = [];
		if (!root) {
			const empty = makeElement('div', 'fe-empty');
			const open = makeElement('button', 'fe-open-btn', '📂 Open folder…');
			open.type = 'button';
			open.addEventListener('click', () => void this.chooseRoot());
			empty.append(makeElement('div', undefined, 'No folder open. Pick one to browse your SQL files.'), open);
			rows.push(empty);
		} else {
			rows.push(this.row({ name: baseName(root), path: root, isDir: true }, 0, true));
			if (this.state.expanded.includes(root)) {
				this.listing(root, 1, rows);
			}
		}
		this.tree.replaceChildren(...rows);
		this.tree.scrollTop = scroll;
	}

	private listing(path: string, depth: number, rows: HTMLElement[]): void {
		const entries = this.cache.get(path);
		if (!entries) {
			rows.push(this.note('Loading…', depth));
			return;
		}
		if (entries.length === 0) {
			rows.push(this.note('(empty)', depth));
			return;
		}
		for (const entry of entries) {
			rows.push(this.row(entry, depth, false));
			if (entry.isDir && this.state.expanded.includes(entry.path)) {
				this.listing(entry.path, depth + 1, rows);
			}
		}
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
		row.title = entry.path;
		row.style.paddingLeft = `${6 + 14 * depth}px`;
		row.append(
			makeElement('span', 'fe-chevron', entry.isDir ? (open ? '▾' : '▸') : ''),
			makeElement('span', 'fe-icon', entry.isDir ? '📁' : '📄'),
			makeElement('span', 'fe-name', entry.name),
		);
		row.addEventListener('click', () => {
			if (entry.isDir) {
				void this.toggleDir(entry.path);
			} else {
				this.services.openFile(entry.path);
			}
		});
		row.addEventListener('contextmenu', event => {
			event.preventDefault();
			showContextMenu(event.clientX, event.clientY, this.rowMenu(entry, open, isRoot));
		});
		return row;
	}

	private rowMenu(entry: DirEntry, open: boolean, isRoot: boolean): ContextMenuItem[] {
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

async function writeTab(tabs: TabManager, tab: QueryTab, path: string, text: string): Promise<boolean> {
	try {
		await backendApi.writeTextFile(path, text);
	} catch (error) {
		showToast(`Save failed: ${failureText(error)}`);
		return false;
	}
	markSavedAs(tabs, tab, path, text);
	showToast(`Saved ${baseName(path)}`);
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
		return saveActiveTabAs(tabs);
	}
	if (tab.filePath) {
		return writeTab(tabs, tab, tab.filePath, text);
	}
	const outcome = await startDownload(new Blob([text], { type: 'text/plain;charset=utf-8' }), name);
	if (!outcome.ok) {
		showToast(`Save failed: ${outcome.error}`);
		return false;
	}
	markSavedAs(tabs, tab, '', text);
	showToast(`Downloaded ${outcome.file} — use Open to load it back`);
	return true;
}

export async function saveActiveTabAs(tabs: TabManager): Promise<boolean> {
	const tab = tabs.active;
	if (!tab) {
		return false;
	}
	const text = tab.model.getValue();
	let path: string | null;
	try {
		path = await showSaveDialog({ defaultPath: suggestedName(tab), filters: [{ name: 'SQL', extensions: ['sql'] }] });
	} catch (error) {
		showToast(`Save As failed: ${failureText(error)}`);
		return false;
	}
	if (!path) {
		return false;
	}
	return writeTab(tabs, tab, path, text);
}

export async function openFileByPath(tabs: TabManager, path: string): Promise<void> {
	let text: string;
	try {
		text = await backendApi.readTextFile(path);
	} catch (error) {
		showToast(`Could not open ${baseName(path)}: ${failureText(error)}`);
		return;
	}
	tabs.openFileTab(path, text);
}

export async function openFileFromDisk(tabs: TabManager): Promise<void> {
	const input = makeElement('input');
	input.type = 'file';
	input.accept = '.sql,text/plain';
	input.addEventListener('change', async () => {
		const file = input.files?.[0];
		if (!file) {
			return;
		}
		let text: string;
		try {
			text = await file.text();
		} catch {
			showToast(`Could not read ${file.name}`);
			return;
		}
		tabs.openFileTab(file.name, text);
		showToast(`Opened ${file.name}`);
	});
	input.click();
}
