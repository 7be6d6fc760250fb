// The keys of a list whose entries are focusable elements: Up and Down (Left
// and Right in a row of entries; Home, End) move the focus among the entries,
// Enter and Space act on the focused one as a click does. Only the entries
// themselves take these keys: a button inside an entry keeps its own.

export function listenListKeys(list: HTMLElement, entrySelector: string, direction: 'column' | 'row' = 'column'): void {
	const [back, on] = direction === 'column' ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
	list.addEventListener('keydown', event => {
		const entry = event.target instanceof HTMLElement && event.target.matches(entrySelector) ? event.target : null;
		if (!entry || event.altKey || event.ctrlKey || event.metaKey) {
			return;
		}
		const entries = Array.from(list.querySelectorAll<HTMLElement>(entrySelector));
		const at = entries.indexOf(entry);
		const next: Record<string, number> = { [on]: Math.min(at + 1, entries.length - 1), [back]: Math.max(at - 1, 0), Home: 0, End: entries.length - 1 };
		if (event.key in next) {
			event.preventDefault();
			entries[next[event.key]].focus();
		} else if (event.key === 'Enter' || event.key === ' ') {
			event.preventDefault();
			entry.click();
		}
	});
}

/** The keys of an open menu: Up and Down move among its entries and wrap at
 * its ends, Home and End go to the first and the last. */
export function listenMenuKeys(menu: HTMLElement, entries: readonly HTMLElement[]): void {
	menu.addEventListener('keydown', event => {
		const at = entries.indexOf(document.activeElement as HTMLElement);
		const moves: Record<string, number> = {
			ArrowDown: (at + 1) % entries.length, ArrowUp: (at - 1 + entries.length) % entries.length, Home: 0, End: entries.length - 1,
		};
		if (event.key in moves) {
			event.preventDefault();
			entries[moves[event.key]]?.focus();
		}
	});
}
