// The page's own right-click menus.
//
// Arrives with the context-menu feature; until then a right-click in the
// editor or the grid opens nothing.

export interface ContextMenuItem {
	label: string;
	action: () => void;
	disabled?: boolean;
}

export interface EditorMenuActions {
	run(): void;
	goToDefinition(): void;
	cut(): void;
	copy(): void;
	paste(): void;
	selectAll(): void;
}

export function showContextMenu(_x: number, _y: number, _items: readonly ContextMenuItem[]): void { }

export function closeContextMenu(): void { }

export function editorMenuItems(_hasSelection: boolean, _actions: EditorMenuActions): ContextMenuItem[] {
	return [];
}
