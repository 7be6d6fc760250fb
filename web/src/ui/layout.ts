// Workbench layout: the sidebar's width and collapsed state, the results
// pane's height, and the toolbars' compaction in narrow windows. The two
// sizes live in local storage and are read once when the page loads.

import { byId, listen, type Disposable } from './dom';

const SIDEBAR_MIN = 160;
const SIDEBAR_MAX = 480;
const SIDEBAR_DEFAULT = 250;
const SIDEBAR_COLLAPSED = 28;
const DRAG_THRESHOLD = 4;
const TOGGLE_DELAY_MS = 220;
const RESULTS_MIN = 120;
const EDITOR_ROOM = 240;
const TOOLBAR_THRESHOLDS = [980, 880, 780, 680];
const TABBAR_HYSTERESIS = 8;

const SIDEBAR_KEY = 'ostrafel.sidebar.v1';
const RESULTS_KEY = 'ostrafel.resultsPane.v1';

export interface SidebarState {
	collapsed: boolean;
	width: number;
}

export interface ResultsPaneState {
	height: number | null;
}

function hasStorage(): boolean {
	try {
		return typeof localStorage !== 'undefined' && localStorage !== null;
	} catch {
		return false;
	}
}

function readJson(key: string): unknown {
	if (!hasStorage()) {
		return undefined;
	}
	try {
		const text = localStorage.getItem(key);
		return text === null ? undefined : JSON.parse(text);
	} catch {
		return undefined;
	}
}

function writeJson(key: string, value: unknown): void {
	if (!hasStorage()) {
		return;
	}
	try {
		localStorage.setItem(key, JSON.stringify(value));
	} catch {
		// Storage refused: the layout still holds for this page.
	}
}

export function clampSidebarWidth(width: unknown): number {
	if (typeof width !== 'number' || !Number.isFinite(width)) {
		return SIDEBAR_DEFAULT;
	}
	return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

export function sidebarDisplayWidth(state: SidebarState): number {
	return state.collapsed ? SIDEBAR_COLLAPSED : clampSidebarWidth(state.width);
}

/** A stored value of any shape to the sidebar state. */
export function normalizeSidebarState(value: unknown): SidebarState {
	if (typeof value !== 'object' || value === null || Array.isArray(value)) {
		return { collapsed: false, width: SIDEBAR_DEFAULT };
	}
	const raw = value as Record<string, unknown>;
	return { collapsed: raw.collapsed === true, width: clampSidebarWidth(raw.width) };
}

/** A stored value of any shape to the results pane state. */
export function normalizeResultsPaneState(value: unknown): ResultsPaneState {
	if (typeof value !== 'object' || value === null || Array.isArray(value)) {
		return { height: null };
	}
	const height = (value as Record<string, unknown>).height;
	return { height: typeof height === 'number' && Number.isFinite(height) ? Math.max(RESULTS_MIN, Math.round(height)) : null };
}

export function loadSidebarState(): SidebarState {
	return normalizeSidebarState(readJson(SIDEBAR_KEY));
}

export function saveSidebarState(state: SidebarState): void {
	writeJson(SIDEBAR_KEY, { collapsed: state.collapsed, width: clampSidebarWidth(state.width) });
}

export function loadResultsPaneState(): ResultsPaneState {
	return normalizeResultsPaneState(readJson(RESULTS_KEY));
}

export function saveResultsPaneState(state: ResultsPaneState): void {
	writeJson(RESULTS_KEY, { height: state.height });
}

/** True once the larger of the two distances exceeds the drag threshold. */
export function isBeyondDragThreshold(dx: number, dy: number): boolean {
	const distance = Math.max(Math.abs(dx), Math.abs(dy));
	return Number.isFinite(distance) && distance > DRAG_THRESHOLD;
}

const sidebar: SidebarState = loadSidebarState();
const resultsPane: ResultsPaneState = loadResultsPaneState();
let pendingToggle: ReturnType<typeof setTimeout> | null = null;

export function applySidebarState(): void {
	const element = byId('sidebar');
	if (element) {
		element.style.width = `${sidebarDisplayWidth(sidebar)}px`;
		element.classList.toggle('collapsed', sidebar.collapsed);
	}
	const resizer = byId('sidebar-resizer');
	if (resizer) {
		resizer.title = sidebar.collapsed
			? 'Show the connections sidebar'
			: 'Hide the sidebar (click) · resize (drag) · reset width (double-click)';
		resizer.setAttribute('aria-label', sidebar.collapsed ? 'Show connections sidebar' : 'Hide connections sidebar');
	}
}

export function toggleSidebar(): void {
	sidebar.collapsed = !sidebar.collapsed;
	saveSidebarState(sidebar);
	applySidebarState();
}

export function setSidebarWidth(width: number): void {
	sidebar.width = clampSidebarWidth(width);
	const element = byId('sidebar');
	if (element) {
		element.style.width = `${sidebar.width}px`;
	}
}

export function cancelSidebarToggle(): void {
	if (pendingToggle !== null) {
		clearTimeout(pendingToggle);
		pendingToggle = null;
	}
}

export function scheduleSidebarToggle(): void {
	cancelSidebarToggle();
	pendingToggle = setTimeout(() => {
		pendingToggle = null;
		toggleSidebar();
	}, TOGGLE_DELAY_MS);
}

export function attachSidebarResizer(resizer: HTMLElement): Disposable {
	const onDown = (event: MouseEvent) => {
		if (event.button !== 0) {
			return;
		}
		event.preventDefault();
		const startX = event.clientX;
		const startY = event.clientY;
		const startWidth = sidebar.width;
		let dragging = false;
		const move = listen(document, 'mousemove', moveEvent => {
			const dx = moveEvent.clientX - startX;
			if (!dragging) {
				if (!isBeyondDragThreshold(dx, moveEvent.clientY - startY)) {
					return;
				}
				dragging = true;
				cancelSidebarToggle();
				if (sidebar.collapsed) {
					sidebar.collapsed = false;
					applySidebarState();
				}
				resizer.classList.add('dragging');
			}
			setSidebarWidth(startWidth + dx);
		});
		const up = listen(document, 'mouseup', () => {
			move.dispose();
			up.dispose();
			resizer.classList.remove('dragging');
			if (dragging) {
				saveSidebarState(sidebar);
			} else {
				scheduleSidebarToggle();
			}
		});
	};
	const onDouble = () => {
		cancelSidebarToggle();
		if (sidebar.collapsed) {
			toggleSidebar();
		} else {
			setSidebarWidth(SIDEBAR_DEFAULT);
			saveSidebarState(sidebar);
		}
	};
	const onKey = (event: KeyboardEvent) => {
		if (event.key === 'Enter' || event.key === ' ') {
			event.preventDefault();
			toggleSidebar();
		}
	};
	const listeners = [listen(resizer, 'mousedown', onDown), listen(resizer, 'dblclick', onDouble), listen(resizer, 'keydown', onKey)];
	return { dispose: () => listeners.forEach(l => l.dispose()) };
}

export function workbenchHeight(): number {
	return byId('workbench-main')?.clientHeight ?? 0;
}

export function clampResultsPaneHeight(height: number, workbench: number): number | null {
	if (!Number.isFinite(height) || !Number.isFinite(workbench)) {
		return null;
	}
	return Math.min(Math.max(RESULTS_MIN, workbench - EDITOR_ROOM), Math.max(RESULTS_MIN, Math.round(height)));
}

/** True when the user has fixed the results pane's height. */
export function hasStoredResultsPaneHeight(): boolean {
	return resultsPane.height !== null;
}

function setPaneHeight(pane: HTMLElement, height: number): void {
	pane.style.flex = 'none';
	pane.style.height = `${height}px`;
}

export function applyResultsPaneHeight(): void {
	const pane = byId('results-pane');
	if (!pane) {
		return;
	}
	if (resultsPane.height === null) {
		pane.style.flex = '';
		pane.style.height = '';
		return;
	}
	setPaneHeight(pane, clampResultsPaneHeight(resultsPane.height, workbenchHeight()) ?? RESULTS_MIN);
}

export function attachResultsPaneResizer(resizer: HTMLElement): Disposable {
	const onDown = (event: MouseEvent) => {
		const pane = byId('results-pane');
		if (!pane) {
			return;
		}
		event.preventDefault();
		const startY = event.clientY;
		const startHeight = pane.getBoundingClientRect().height;
		let dragging = false;
		const move = listen(document, 'mousemove', moveEvent => {
			if (!dragging) {
				dragging = true;
				resizer.classList.add('dragging');
			}
			const height = clampResultsPaneHeight(startHeight + (startY - moveEvent.clientY), workbenchHeight());
			if (height !== null) {
				resultsPane.height = height;
				setPaneHeight(pane, height);
			}
		});
		const up = listen(document, 'mouseup', () => {
			move.dispose();
			up.dispose();
			resizer.classList.remove('dragging');
			if (dragging) {
				saveResultsPaneState(resultsPane);
			}
		});
	};
	const onDouble = () => {
		resultsPane.height = null;
		saveResultsPaneState(resultsPane);
		applyResultsPaneHeight();
	};
	const listeners = [listen(resizer, 'mousedown', onDown), listen(resizer, 'dblclick', onDouble)];
	return { dispose: () => listeners.forEach(l => l.dispose()) };
}

export function toolbarCompactLevel(width: number): number {
	if (!Number.isFinite(width) || width <= 0) {
		return 0;
	}
	return TOOLBAR_THRESHOLDS.filter(threshold => width < threshold).length;
}

const RESULTS_TOOLBAR_LABELS: readonly [id: string, full: string, icon: string, title: string, level: number][] = [
	['export-excel-btn', 'Export Excel', '📊', 'Export Excel', 1],
	['export-html-btn', 'Export HTML', '🌐', 'Export HTML', 1],
	['copy-btn', 'Copy ▾', '📋 ▾', 'Copy results', 2],
	['export-btn', 'Export ▾', '⤓ ▾', 'Export results in any format', 2],
	['schema-btn', '⟳ Schema', '⟳', 'Refresh schema for the active connection', 3],
	['diff-btn', 'Diff', '⇄', 'Run the statement on two connections and compare the results', 3],
	['plan-btn', 'Show plan', '🗺️', 'Show the estimated execution plan (never executes the statement)', 4],
];

export function compactResultsToolbar(toolbar: HTMLElement, level: number): void {
	const clamped = Math.min(4, Math.max(0, Math.trunc(Number.isFinite(level) ? level : 0)));
	for (const [id, full, icon, title, from] of RESULTS_TOOLBAR_LABELS) {
		const button = toolbar.querySelector<HTMLElement>(`#${id}`);
		if (button) {
			button.textContent = clamped >= from ? icon : full;
			button.title = title;
		}
	}
	toolbar.classList.toggle('compact', clamped > 0);
	for (let n = 1; n <= 4; n++) {
		toolbar.classList.toggle(`compact-${n}`, clamped >= n);
	}
}

// The toolbar's gap between two of its items.
const TOOLBAR_GAP = 8;

/**
 * Keeps the results toolbar's labels fitting its width. The widths at which
 * labels turn to icons are those of the toolbar's own buttons: while a scratch
 * tab's connection picker is shown it takes its room first, so that no button
 * is pushed past the toolbar's end and the filter box keeps its width.
 */
export function watchResultsToolbar(toolbar: HTMLElement): Disposable {
	const picker = toolbar.querySelector<HTMLElement>('#conn-picker');
	const update = () => {
		const width = toolbar.clientWidth;
		const taken = picker && picker.offsetWidth > 0 ? picker.offsetWidth + TOOLBAR_GAP : 0;
		compactResultsToolbar(toolbar, width > 0 ? toolbarCompactLevel(Math.max(1, width - taken)) : 0);
	};
	update();
	if (typeof ResizeObserver === 'undefined') {
		return { dispose() { } };
	}
	const observer = new ResizeObserver(update);
	observer.observe(toolbar);
	// The picker shown or hidden changes no width of the toolbar's own.
	if (picker) {
		observer.observe(picker);
	}
	return { dispose: () => observer.disconnect() };
}

const TABBAR_LABELS: readonly [id: string, full: string, icon: string, title: string][] = [
	['new-tab', '+ New', '+', 'Open a connection in a new tab'],
	['open-file', '📂 Open', '📂', 'Open a SQL file'],
	['save-file', '💾 Save', '💾', 'Save the current query (Ctrl+S)'],
	['save-file-as', '💾 Save As', '💾…', 'Save the current query under a new name'],
	['format-sql', '✨ Format', '✨', 'Format SQL (Ctrl+Alt+L)'],
	['settings-btn', '⚙ Settings', '⚙', 'Settings (Ctrl+,)'],
];

export function setTabbarCompact(tabbar: HTMLElement, compact: boolean): void {
	for (const [id, full, icon, title] of TABBAR_LABELS) {
		const button = tabbar.querySelector<HTMLElement>(`#${id}`);
		if (button) {
			const text = compact ? icon : full;
			if (button.textContent !== text) {
				button.textContent = text;
			}
			button.title = title;
		}
	}
	tabbar.classList.toggle('tabbar-compact', compact);
}

export function tabsContentWidth(tabs: HTMLElement): number {
	let width = 0;
	for (const child of Array.from(tabs.children)) {
		width += child.getBoundingClientRect().width;
	}
	return width;
}

export function tabsOverflow(tabs: HTMLElement): boolean {
	return tabsContentWidth(tabs) > tabs.clientWidth + 1;
}

export function watchTabbarOverflow(tabbar: HTMLElement): { update(): void; dispose(): void } {
	let compact = false;
	let lastKey = '';
	const tabsElement = () => tabbar.querySelector<HTMLElement>('#tabs');
	const update = () => {
		const tabs = tabsElement();
		const key = `${tabbar.clientWidth}|${tabs ? `${tabs.children.length}:${(tabs.textContent ?? '').length}` : '-'}`;
		if (key === lastKey) {
			return;
		}
		lastKey = key;
		const scrolls = () => tabbar.scrollWidth > tabbar.clientWidth + 1;
		if (!compact) {
			if (scrolls() || (tabs !== null && tabsOverflow(tabs))) {
				compact = true;
				setTabbarCompact(tabbar, true);
			}
			return;
		}
		setTabbarCompact(tabbar, false);
		const fits = !tabs || tabs.clientWidth === 0 || tabsContentWidth(tabs) <= tabs.clientWidth - TABBAR_HYSTERESIS;
		if (!scrolls() && fits) {
			compact = false;
		} else {
			setTabbarCompact(tabbar, true);
		}
	};
	update();
	const observers: { disconnect(): void }[] = [];
	if (typeof ResizeObserver !== 'undefined') {
		const resize = new ResizeObserver(update);
		resize.observe(tabbar);
		observers.push(resize);
	}
	if (typeof MutationObserver !== 'undefined') {
		const mutation = new MutationObserver(update);
		mutation.observe(tabbar, { childList: true, subtree: true });
		observers.push(mutation);
	}
	return { update, dispose: () => observers.forEach(o => o.disconnect()) };
}
