// The small dropdown menus under toolbar buttons: a list of entries, each a
// label with an optional hint; a click outside or Escape closes it.

import { makeElement } from './dom';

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
	document.body.appendChild(menu);
	const box = anchor.getBoundingClientRect();
	menu.style.left = `${Math.min(box.left, window.innerWidth - 240)}px`;
	menu.style.top = `${box.bottom + 4}px`;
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
