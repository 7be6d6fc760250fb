// What the folder explorer remembers between starts: its folder, the folders
// shown open and whether the tree is hidden.

export const EXPLORER_STORAGE_KEY = 'ostrafel.fileExplorer.v1';

export interface ExplorerState {
	rootPath: string | null;
	expanded: string[];
	collapsed: boolean;
}

export interface TextStorage {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
}

export function defaultExplorerState(): ExplorerState {
	return { rootPath: null, expanded: [], collapsed: false };
}

function parseExplorerState(text: string | null): ExplorerState {
	const state = defaultExplorerState();
	if (text === null) {
		return state;
	}
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return state;
	}
	if (typeof value !== 'object' || value === null) {
		return state;
	}
	const raw = value as Record<string, unknown>;
	if (typeof raw.rootPath === 'string' && raw.rootPath !== '') {
		state.rootPath = raw.rootPath;
	}
	if (Array.isArray(raw.expanded)) {
		state.expanded = raw.expanded.filter((path): path is string => typeof path === 'string');
	}
	state.collapsed = raw.collapsed === true;
	return state;
}

export function loadExplorerState(storage: TextStorage | null): ExplorerState {
	try {
		return parseExplorerState(storage ? storage.getItem(EXPLORER_STORAGE_KEY) : null);
	} catch {
		return defaultExplorerState();
	}
}

export function saveExplorerState(storage: TextStorage | null, state: ExplorerState): void {
	try {
		storage?.setItem(EXPLORER_STORAGE_KEY, JSON.stringify({ rootPath: state.rootPath, expanded: state.expanded, collapsed: state.collapsed }));
	} catch {
		// Not stored; the explorer works on.
	}
}
