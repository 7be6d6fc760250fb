// Files: opening and saving tabs as files, and the folder explorer in the
// sidebar.
//
// Arrives with the files feature; until then the explorer shows nothing and
// the open and save commands do nothing.

import type { DirEntry } from './common/records';
import type { TabManager } from './tabs';

export interface ExplorerServices {
	listDir(path: string): Promise<DirEntry[]>;
	pickFolder(): Promise<string | null>;
	openFile(path: string): void;
	copyText(text: string): Promise<void>;
	reportError(message: string): void;
}

export class FileExplorer {
	readonly element: HTMLElement;

	constructor(_services: ExplorerServices) {
		this.element = document.createElement('div');
		this.element.id = 'file-explorer';
		this.element.className = 'file-explorer';
	}

	setActivePath(_path: string | null): void { }
	persist(): void { }
}

export async function saveActiveTab(_tabs: TabManager): Promise<boolean> {
	return false;
}

export async function saveActiveTabAs(_tabs: TabManager): Promise<boolean> {
	return false;
}

export async function openFileByPath(_tabs: TabManager, _path: string): Promise<void> { }

export async function openFileFromDisk(_tabs: TabManager): Promise<void> { }
