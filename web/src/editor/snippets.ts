// Snippets: saved pieces of SQL with a short abbreviation. Typing the
// abbreviation offers the snippet in the suggestion list, and Tab (or Enter)
// inserts its expansion with its tab stops. The back end stores them; the
// page keeps a copy of the list, offers it through a completion provider for
// every SQL language and manages it in the Snippets dialog.

import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import { backendApi } from '../bridge';
import { isInsideComment, isInsideString } from '../common/completionContext';
import { markdownFence } from '../common/markdownText';
import { completionLanguageIds } from '../common/monarch';
import type { SaveSnippetRequest, Snippet } from '../common/records';
import { failureText } from '../common/failures';
import { caretWindowOf, currentCompletionKind, markdownDocumentation } from './completion';
import { confirmDialog } from '../ui/confirm';
import { byId, makeElement } from '../ui/dom';
import { getSetting } from '../settings/settings';
import { showToast } from '../ui/toast';

let snippetList: Snippet[] = [];
let editingId: string | null = null;
let registered = false;

const ABBREVIATION_AT_END = /([A-Za-z_][A-Za-z0-9_#$]*)$/;

/** Loads the stored list; a failure is logged and keeps the old list. */
export async function refreshSnippets(): Promise<void> {
	try {
		snippetList = await backendApi.listSnippets();
	} catch (error) {
		console.error('failed to load snippets', error);
	}
}

/** The snippet suggestions at a caret position: abbreviations that start with the word before the caret. */
function provideSnippetCompletions(model: monaco.editor.ITextModel, position: monaco.Position): monaco.languages.CompletionList {
	const { origin, text } = caretWindowOf(model, model.getOffsetAt(position));
	const caret = model.getOffsetAt(position) - origin;
	const kind = currentCompletionKind();
	if (isInsideString(text, caret, kind) || isInsideComment(text, caret, kind)) {
		return { suggestions: [] };
	}
	const before = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
	const word = ABBREVIATION_AT_END.exec(before)?.[1];
	if (!word) {
		return { suggestions: [] };
	}
	const range = new monaco.Range(position.lineNumber, position.column - word.length, position.lineNumber, position.column);
	const typed = word.toLowerCase();
	return {
		suggestions: snippetList.filter(s => s.abbreviation.toLowerCase().startsWith(typed)).map(snippet => ({
			label: snippet.abbreviation,
			kind: monaco.languages.CompletionItemKind.Snippet,
			detail: snippet.description === '' ? 'snippet' : snippet.description,
			documentation: markdownDocumentation(markdownFence('sql', snippet.expansion)),
			insertText: snippet.expansion,
			insertTextRules: monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet,
			filterText: snippet.abbreviation,
			sortText: snippet.abbreviation.toLowerCase() === typed ? '0' : '1',
			range,
		})),
	};
}

/** Registers the snippet provider for every SQL language, once per page. */
export function registerSnippetCompletions(): void {
	if (registered) {
		return;
	}
	registered = true;
	for (const languageId of completionLanguageIds) {
		monaco.languages.registerCompletionItemProvider(languageId, {
			provideCompletionItems: (model, position) => provideSnippetCompletions(model, position),
		});
	}
}

function showView(form: boolean): void {
	byId('snippet-list-view')!.hidden = form;
	byId('snippet-form-view')!.hidden = !form;
}

function renderList(): void {
	const list = byId('snippet-list')!;
	list.replaceChildren();
	if (snippetList.length === 0) {
		const empty = makeElement('div', 'sidebar-empty');
		empty.append('No snippets yet.', document.createElement('br'), 'Click ', makeElement('b', undefined, '+ Add snippet'),
			' to create your first abbreviation.');
		list.appendChild(empty);
		return;
	}
	for (const snippet of snippetList) {
		const row = makeElement('div', 'snippet-row');
		const description = makeElement('span', 'snippet-desc', snippet.description === '' ? '(no description)' : snippet.description);
		description.title = snippet.expansion;
		const edit = makeElement('button', undefined, 'Edit');
		edit.type = 'button';
		edit.title = 'Edit snippet';
		edit.addEventListener('click', () => openForm(snippet));
		const remove = makeElement('button', 'danger', '×');
		remove.type = 'button';
		remove.title = 'Delete snippet';
		remove.addEventListener('click', () => void deleteSnippet(snippet));
		row.append(makeElement('code', 'snippet-abbr', snippet.abbreviation), description, edit, remove);
		list.appendChild(row);
	}
}

async function deleteSnippet(snippet: Snippet): Promise<void> {
	if (getSetting('confirmDelete') && !(await confirmDialog(`Delete snippet "${snippet.abbreviation}"?`, 'Delete'))) {
		return;
	}
	try {
		await backendApi.deleteSnippet(snippet.id);
	} catch (error) {
		showToast(`Delete failed: ${failureText(error)}`);
		return;
	}
	await refreshSnippets();
	renderList();
	showToast(`Snippet "${snippet.abbreviation}" deleted`);
}

function field<T extends HTMLInputElement | HTMLTextAreaElement>(id: string): T {
	return byId<T>(id)!;
}

function openForm(snippet: Snippet | null): void {
	editingId = snippet ? snippet.id : null;
	showView(true);
	byId('snippet-form-title')!.textContent = snippet ? 'Edit snippet' : 'New snippet';
	field<HTMLInputElement>('snippet-abbr').value = snippet?.abbreviation ?? '';
	field<HTMLInputElement>('snippet-desc').value = snippet?.description ?? '';
	field<HTMLTextAreaElement>('snippet-expansion').value = snippet?.expansion ?? '';
	byId('snippet-error')!.textContent = '';
	field<HTMLInputElement>('snippet-abbr').focus();
}

async function saveForm(): Promise<void> {
	const request: SaveSnippetRequest = {
		abbreviation: field<HTMLInputElement>('snippet-abbr').value,
		description: field<HTMLInputElement>('snippet-desc').value,
		expansion: field<HTMLTextAreaElement>('snippet-expansion').value,
	};
	if (editingId !== null) {
		request.id = editingId;
	}
	let saved: Snippet;
	try {
		saved = await backendApi.saveSnippet(request);
	} catch (error) {
		byId('snippet-error')!.textContent = failureText(error);
		return;
	}
	await refreshSnippets();
	renderList();
	showView(false);
	showToast(`Snippet "${saved.abbreviation}" saved — type it in the editor and press Tab`);
}

/** Opens the Snippets dialog on its list. */
export async function openSnippetsDialog(): Promise<void> {
	const dialog = byId<HTMLDialogElement>('snippets-dialog');
	if (!dialog) {
		return;
	}
	await refreshSnippets();
	renderList();
	showView(false);
	byId('snippet-add')!.onclick = () => openForm(null);
	byId('snippet-close')!.onclick = () => dialog.close();
	byId('snippet-cancel')!.onclick = () => {
		showView(false);
		renderList();
	};
	byId<HTMLFormElement>('snippet-form')!.onsubmit = event => {
		event.preventDefault();
		void saveForm();
	};
	if (!dialog.open) {
		dialog.showModal();
	}
}
