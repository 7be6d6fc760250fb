// Messages that stay until the user dismisses them (a save that failed, a
// text that could not be kept whole), each with an optional action, stacked
// above the one-line message.

import { makeElement } from './dom';

export interface NoticeAction {
	label: string;
	run: () => void;
	/** The notice stays after its action ran (it is still worth reading). */
	keep?: boolean;
}

function noticeList(): HTMLElement {
	let list = document.getElementById('notices');
	if (!list) {
		list = makeElement('div', 'notices');
		list.id = 'notices';
		list.setAttribute('role', 'status');
		document.body.appendChild(list);
	}
	return list;
}

/**
 * Shows `message` until dismissed; the same message shown again is not
 * stacked twice, nor is a second notice of one `group` (the newer replaces it).
 */
export function showNotice(message: string, action?: NoticeAction, group?: string): void {
	const list = noticeList();
	for (const old of list.querySelectorAll<HTMLElement>('.notice')) {
		if (old.dataset.message === message || (group !== undefined && old.dataset.group === group)) {
			old.remove();
		}
	}
	const notice = makeElement('div', 'notice');
	notice.dataset.message = message;
	if (group !== undefined) {
		notice.dataset.group = group;
	}
	notice.append(makeElement('span', 'notice-text', message));
	if (action) {
		const button = makeElement('button', 'notice-action', action.label);
		button.type = 'button';
		button.addEventListener('click', () => {
			if (!action.keep) {
				notice.remove();
			}
			action.run();
		});
		notice.append(button);
	}
	const dismiss = makeElement('button', 'notice-dismiss', '×');
	dismiss.type = 'button';
	dismiss.title = 'Dismiss';
	dismiss.addEventListener('click', () => notice.remove());
	notice.append(dismiss);
	list.appendChild(notice);
}
