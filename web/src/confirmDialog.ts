// The page's deletion question: a small modal dialog with "Cancel" and
// "Delete", used before deleting a connection or a snippet when the
// "Confirm before deleting" setting is on.

import { makeElement } from './dom';

/** Shows the question; resolves true on Delete, false on Cancel or Escape. */
export function confirmDeletion(question: string): Promise<boolean> {
	const dialog = makeElement('dialog', 'confirm-dialog');
	dialog.id = 'confirm-dialog';
	const cancel = makeElement('button', undefined, 'Cancel');
	cancel.type = 'button';
	const remove = makeElement('button', 'danger', 'Delete');
	remove.type = 'button';
	const actions = makeElement('div', 'dialog-actions');
	actions.append(cancel, remove);
	dialog.append(makeElement('h3', undefined, question), actions);
	document.body.appendChild(dialog);
	return new Promise(resolve => {
		let answer = false;
		cancel.addEventListener('click', () => dialog.close());
		remove.addEventListener('click', () => {
			answer = true;
			dialog.close();
		});
		dialog.addEventListener('close', () => {
			dialog.remove();
			resolve(answer);
		});
		dialog.showModal();
		cancel.focus();
	});
}
