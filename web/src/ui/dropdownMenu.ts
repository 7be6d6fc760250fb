// The small dropdown menus under toolbar buttons: a list of entries, each a
// label with an optional hint; a click outside or Escape closes it. From the
// keyboard: Enter, Space or Down on the button opens it with its first entry
// focused, Up and Down (Home, End) move among the entries, Escape closes it
// and gives the focus back to the button.

import { makeElement } from './dom';
import { listenMenuKeys } from './listKeys';

export interface DropdownEntry {
	label: string;
	hint?: string;
	action: () => void;
}

export function closeDropdownMenus(): void {
	for (const menu of Array.from(document.querySelectorAll('.menu'))) {
		menu.remove();
	}
}

/** Opens a menu under an anchor; a click outside it or Escape closes it. */
export function showDropdownMenu(anchor: HTMLElement, entries: readonly DropdownEntry[]): void {
	closeDropdownMenus();
	const menu = makeElement('div', 'menu');
	for (const entry of entries) {
		const button = makeElement('button', undefined, entry.label);
		if (entry.hint) {
			button.appendChild(document.createElement('br'));
			button.appendChild(makeElement('span', 'menu-hint', entry.hint));
		}
		button.addEventListener('click', () => {
			closeDropdownMenus();
			entry.action();
		});
		menu.appendChild(button);
	}
	menu.setAttribute('role', 'menu');
	const buttons = Array.from(menu.querySelectorAll('button'));
	for (const button of buttons) {
		button.setAttribute('role', 'menuitem');
	}
	listenMenuKeys(menu, buttons);
	menu.addEventListener('keydown', event => {
		if (event.key === 'Escape' || event.key === 'Tab') {
			if (event.key === 'Escape') {
				event.preventDefault();
				event.stopPropagation();
			}
			closeDropdownMenus();
			anchor.focus();
		}
	});
	document.body.appendChild(menu);
	const box = anchor.getBoundingClientRect();
	menu.style.left = `${Math.min(box.left, window.innerWidth - 240)}px`;
	menu.style.top = `${box.bottom + 4}px`;
	// Placed first: the focus must not scroll the page to where the menu was before.
	buttons[0]?.focus({ preventScroll: true });
	const onPress = (event: MouseEvent) => {
		if (!menu.isConnected) {
			document.removeEventListener('mousedown', onPress, true);
		} else if (!menu.contains(event.target as Node)) {
			closeDropdownMenus();
			document.removeEventListener('mousedown', onPress, true);
		}
	};
	setTimeout(() => document.addEventListener('mousedown', onPress, true), 0);
}
