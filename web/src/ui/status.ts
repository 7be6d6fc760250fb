// The status bar: a left text naming the connection or the state, a right
// text with a count, the elapsed time or the result summary.

import { byId } from './dom';

let resultStatus = '';

export function setStatus(left: string, right = ''): void {
	const leftEl = byId('status-left');
	if (leftEl) {
		leftEl.textContent = left;
	}
	setStatusRight(right);
}

export function setStatusRight(text: string): void {
	const rightEl = byId('status-right');
	if (rightEl) {
		rightEl.textContent = text;
	}
}

/** Writes the right side and remembers it as the result status (put back when a grid selection ends). */
export function setResultStatus(text: string): void {
	resultStatus = text;
	setStatusRight(text);
}

export function rememberedResultStatus(): string {
	return resultStatus;
}

/** The left side as a spinner followed by a text. */
export function setRunningStatus(text: string): void {
	const leftEl = byId('status-left');
	if (!leftEl) {
		return;
	}
	const spinner = document.createElement('span');
	spinner.className = 'exec-spinner';
	spinner.textContent = '⟳';
	leftEl.replaceChildren(spinner, document.createTextNode(` ${text}`));
}

/** The empty workbench says, or no longer says, that the tabs of the last session are on their way. */
export function showRestoring(shown: boolean): void {
	const note = byId('workbench-restoring');
	if (note) {
		note.hidden = !shown;
		// Hidden, it is no part of the empty workbench's text.
		note.textContent = shown ? 'Restoring the tabs of the last session…' : '';
	}
}
