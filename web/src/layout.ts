// Workbench layout: the sidebar's width and collapsed state, the results
// pane's height, and the toolbars' compaction in narrow windows.
//
// Arrives with the layout feature. Until then the stylesheet's fixed sizes
// hold: the sidebar stays 250 px wide, the panes share the height, and the
// toolbars keep their full labels.

import type { Disposable } from './dom';

const nothing: Disposable = { dispose() { } };

export function applySidebarState(): void { }

export function toggleSidebar(): void { }

export function attachSidebarResizer(_resizer: HTMLElement): Disposable {
	return nothing;
}

/** True when the user has fixed the results pane's height. */
export function hasStoredResultsPaneHeight(): boolean {
	return false;
}

export function applyResultsPaneHeight(): void { }

export function attachResultsPaneResizer(_resizer: HTMLElement): Disposable {
	return nothing;
}

/** Keeps the results toolbar's labels fitting its width. */
export function watchResultsToolbar(_toolbar: HTMLElement): Disposable {
	return nothing;
}

export function watchTabbarOverflow(_tabbar: HTMLElement): { update(): void; dispose(): void } {
	return { update() { }, dispose() { } };
}
