// Mouse selection of grid cells, copying them, and the grid's right-click
// entries.
//
// Arrives with the grid-selection feature; until then cells cannot be
// selected and nothing is highlighted.

import type { ContextMenuItem } from './contextMenu';
import type { QueryResult } from './common/records';
import type { GridState } from './grid';

export interface SelectionRect {
	r0: number;
	c0: number;
	r1: number;
	c1: number;
}

export interface GridSelectionController {
	/** The selected text and, for a one-column selection, its column. */
	getState(): { text: string; column: number | null };
	dispose(): void;
}

export function attachGridSelection(_state: GridState): GridSelectionController {
	return { getState: () => ({ text: '', column: null }), dispose() { } };
}

/** Re-applies the selection highlight to the rendered rows. */
export function applySelectionHighlight(_state: GridState): void { }

export function gridContextMenuEntries(_result: QueryResult, _selection: { text: string; column: number | null },
	_actions: { copyText(text: string): void; copyInserts(): void }): ContextMenuItem[] {
	return [];
}

export function formatSelectionStats(_rows: unknown[], _rect: SelectionRect): string {
	return '';
}
