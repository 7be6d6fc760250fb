// The page's one-line message: shown for 2600 ms from each call.

import { byId } from './dom';

const TOAST_MS = 2600;

export function showToast(message: string): void {
	const toast = byId('toast');
	if (!toast) {
		return;
	}
	toast.textContent = message;
	toast.classList.add('show');
	setTimeout(() => toast.classList.remove('show'), TOAST_MS);
}
