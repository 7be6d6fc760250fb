// The page's own modal question: a heading, "Cancel" and one button that
// confirms. Resolves true only when that button was pressed.

import { makeElement } from './dom';

export function confirmDialog(question: string, confirmLabel: string): Promise<boolean> {
	const dialog = makeElement('dialog', 'confirm-dialog');
	dialog.id = 'confirm-dialog';
	const cancel = makeElement('button', undefined, 'Cancel');
	cancel.type = 'button';
	const confirm = makeElement('button', 'danger', confirmLabel);
	confirm.type = 'button';
	const actions = makeElement('div', 'dialog-actions');
	actions.append(cancel, confirm);
	dialog.append(makeElement('h3', undefined, question), actions);
	document.body.appendChild(dialog);
	return new Promise(resolve => {
		let answer = false;
		cancel.addEventListener('click', () => dialog.close());
		confirm.addEventListener('click', () => {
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
