// The page's own right-click menus: one menu open at a time, placed inside the
// window, closed by a click outside, a right-click on it, Escape, or the
// opening of another. A menu opened from the keyboard (the menu key,
// Shift+F10) has its first entry focused, Up and Down (Home, End) move among
// its entries, and on closing the focus goes back where it came from.

import { listen, makeElement, type Disposable } from './dom';
import { listenMenuKeys } from './listKeys';

export interface ContextMenuItem {
	label?: string;
	action?: () => void;
	disabled?: boolean;
	separator?: boolean;
}

export interface EditorMenuActions {
	run(): void;
	goToDefinition(): void;
	cut(): void;
	copy(): void;
	paste(): void;
	selectAll(): void;
}

interface OpenMenu {
	element: HTMLElement;
	listeners: Disposable[];
	giveFocusBack?: () => void;
}

let open: OpenMenu | null = null;

/** Keeps a menu of the given size wholly inside the window, preferring the wanted corner. */
export function clampMenuPosition(left: number, top: number, width: number, height: number,
	windowWidth: number, windowHeight: number): { left: number; top: number } {
	return {
		left: Math.max(0, Math.min(left, Math.max(0, windowWidth - width))),
		top: Math.max(0, Math.min(top, Math.max(0, windowHeight - height))),
	};
}

export function closeContextMenu(): void {
	if (!open) {
		return;
	}
	const menu = open;
	open = null;
	for (const listener of menu.listeners) {
		listener.dispose();
	}
	const back = menu.element.contains(document.activeElement);
	menu.element.remove();
	if (back) {
		menu.giveFocusBack?.();
	}
}

/** `giveFocusBack`: the menu is opened from the keyboard, and this puts the focus back on what opened it. */
export function showContextMenu(x: number, y: number, items: readonly ContextMenuItem[], giveFocusBack?: () => void): void {
	closeContextMenu();
	// A menu with nothing to choose is never shown.
	if (!items.some(item => !item.separator)) {
		return;
	}
	const menu = makeElement('div', 'context-menu');
	menu.setAttribute('role', 'menu');
	for (const item of items) {
		if (item.separator) {
			const separator = makeElement('div', 'context-menu-separator');
			separator.setAttribute('aria-hidden', 'true');
			menu.appendChild(separator);
			continue;
		}
		const button = makeElement('button', 'context-menu-item', item.label ?? '');
		button.type = 'button';
		button.setAttribute('role', 'menuitem');
		if (item.disabled) {
			button.disabled = true;
		} else {
			const action = item.action;
			button.addEventListener('click', () => {
				closeContextMenu();
				action?.();
			});
		}
		menu.appendChild(button);
	}
	menu.addEventListener('contextmenu', event => {
		event.preventDefault();
		closeContextMenu();
	});
	menu.style.position = 'fixed';
	menu.style.left = '0px';
	menu.style.top = '0px';
	document.body.appendChild(menu);
	const size = menu.getBoundingClientRect();
	const place = clampMenuPosition(x, y, size.width, size.height, window.innerWidth, window.innerHeight);
	menu.style.left = `${place.left}px`;
	menu.style.top = `${place.top}px`;
	const listeners = [
		listen(document, 'mousedown', event => {
			if (event.target instanceof Node && menu.contains(event.target)) {
				if (event.button === 2) {
					event.preventDefault();
				}
				return;
			}
			closeContextMenu();
		}, true),
		listen(document, 'contextmenu', event => event.preventDefault(), true),
		listen(document, 'keydown', event => {
			if (event.key === 'Escape') {
				closeContextMenu();
			}
		}, true),
	];
	open = { element: menu, listeners, giveFocusBack };
	if (giveFocusBack) {
		const buttons = Array.from(menu.querySelectorAll<HTMLButtonElement>('button:not(:disabled)'));
		listenMenuKeys(menu, buttons);
		buttons[0]?.focus({ preventScroll: true });
	}
}

export function editorMenuItems(hasSelection: boolean, actions: EditorMenuActions): ContextMenuItem[] {
	return [
		{ label: 'Run selection/statement', action: actions.run },
		{ label: 'Go to definition', action: actions.goToDefinition },
		{ separator: true },
		{ label: 'Cut', action: actions.cut, disabled: !hasSelection },
		{ label: 'Copy', action: actions.copy, disabled: !hasSelection },
		{ label: 'Paste', action: actions.paste },
		{ separator: true },
		{ label: 'Select all', action: actions.selectAll },
	];
}
