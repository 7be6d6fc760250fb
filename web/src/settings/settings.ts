// User settings kept in local storage, normalised on every read and write,
// cached in memory and announced to listeners when they change; the active
// theme and the Settings dialog.

import * as monaco from 'monaco-editor/esm/vs/editor/edcore.main';
import { defaultSettings, normalizeSettings, type AppSettings } from '../common/appSettings';
import { makeElement } from '../ui/dom';
import { editorLibraryLoaded } from '../editor/editorLibrary';
import {
	applySurfaceShade, applyTheme, darculaTheme, findTheme, surfaceShades, themeRegistry, type EditorThemeHost, type ThemeDefinition,
} from './themes';

const STORAGE_KEY = 'ostrafel.settings.v1';

let cached: AppSettings | null = null;
const listeners: ((settings: AppSettings) => void)[] = [];

export function loadSettings(): AppSettings {
	try {
		if (typeof localStorage === 'undefined') {
			return { ...defaultSettings };
		}
		const text = localStorage.getItem(STORAGE_KEY);
		return text === null ? { ...defaultSettings } : normalizeSettings(JSON.parse(text));
	} catch {
		return { ...defaultSettings };
	}
}

function storeSettings(settings: AppSettings): void {
	try {
		localStorage.setItem(STORAGE_KEY, JSON.stringify(normalizeSettings(settings)));
	} catch {
		// Storage refused: the change still holds for this page.
	}
}

export function getSettings(): AppSettings {
	cached ??= loadSettings();
	return { ...cached };
}

export function getSetting<K extends keyof AppSettings>(key: K): AppSettings[K] {
	return getSettings()[key];
}

export function currentRowLimit(): number {
	return getSetting('rowLimit');
}

export function updateSettings(partial: Partial<AppSettings>): AppSettings {
	const next = normalizeSettings({ ...getSettings(), ...partial });
	cached = next;
	storeSettings(next);
	for (const listener of [...listeners]) {
		try {
			listener({ ...next });
		} catch {
			// One failing listener does not keep the others from hearing.
		}
	}
	return { ...next };
}

/** Adds a listener; returns the function that removes it. */
export function onSettingsChanged(listener: (settings: AppSettings) => void): () => void {
	listeners.push(listener);
	return () => {
		const at = listeners.indexOf(listener);
		if (at >= 0) {
			listeners.splice(at, 1);
		}
	};
}

/** The theme of the `themeId` setting (darcula when none has that id) in the chosen shade. */
export function resolveActiveTheme(): ThemeDefinition {
	const settings = getSettings();
	return applySurfaceShade(findTheme(settings.themeId) ?? darculaTheme, settings.surfaceShade);
}

/** The editor theme to create the editor with. */
export function editorThemeId(): string {
	return resolveActiveTheme().id;
}

// Before the editor library has arrived only the page takes the theme; start-up applies it again then.
const noEditorYet: EditorThemeHost = { defineTheme: () => { }, setTheme: () => { } };

/** Applies the active theme to the page and the editor. */
export function applyCurrentTheme(): void {
	applyTheme(resolveActiveTheme(), { editor: editorLibraryLoaded() ? monaco.editor : noEditorYet });
}

function numberInputValue(input: HTMLInputElement, current: number): number {
	const value = input.valueAsNumber;
	return input.value !== '' && Number.isFinite(value) ? value : current;
}

const ROW_LIMIT_MIN = 100;
const ROW_LIMIT_MAX = 100_000;

/** Why the typed row limit cannot be stored, or null: empty keeps the current one. */
function rowLimitRefusal(input: HTMLInputElement): string | null {
	if (input.value === '') {
		return null;
	}
	const value = input.valueAsNumber;
	if (Number.isInteger(value) && value >= ROW_LIMIT_MIN && value <= ROW_LIMIT_MAX) {
		return null;
	}
	return `The row limit is a whole number from ${ROW_LIMIT_MIN} to ${ROW_LIMIT_MAX.toLocaleString('en-US')}; ${input.value} is not.`;
}

function labelled(id: string, text: string): HTMLLabelElement {
	const label = makeElement('label', undefined, text);
	label.htmlFor = id;
	return label;
}

function option(value: string, text: string, selected: boolean): HTMLOptionElement {
	const element = makeElement('option', undefined, text);
	element.value = value;
	element.selected = selected;
	return element;
}

function numberInput(id: string, min: number, max: number, step: number, value: number): HTMLInputElement {
	const input = makeElement('input');
	input.id = id;
	input.type = 'number';
	input.min = String(min);
	input.max = String(max);
	input.step = String(step);
	input.value = String(value);
	return input;
}

function checkRow(id: string, text: string, checked: boolean): { row: HTMLElement; box: HTMLInputElement } {
	const row = makeElement('div', 'form-check-row');
	const box = makeElement('input');
	box.id = id;
	box.type = 'checkbox';
	box.checked = checked;
	row.append(box, labelled(id, text));
	return { row, box };
}

/** Shows the Settings dialog. */
export function openSettingsDialog(): void {
	document.getElementById('settings-dialog')?.remove();
	const current = getSettings();
	const dialog = makeElement('dialog');
	dialog.id = 'settings-dialog';
	const form = makeElement('form');
	form.id = 'settings-form';
	form.method = 'dialog';
	// Out-of-range numbers are clamped on save, not refused by the browser.
	form.noValidate = true;

	const theme = makeElement('select');
	theme.id = 'settings-theme';
	if (!findTheme(current.themeId)) {
		theme.appendChild(option('', `Unknown (${current.themeId})`, true));
	}
	theme.append(...themeRegistry.map(t => option(t.id, t.name, t.id === current.themeId)));
	const shade = makeElement('select');
	shade.id = 'settings-shade';
	shade.append(...surfaceShades.map(s => option(s.id, s.name, s.id === current.surfaceShade)));

	const fontSize = numberInput('settings-font-size', 10, 20, 1, current.fontSize);
	const rowLimit = numberInput('settings-row-limit', ROW_LIMIT_MIN, ROW_LIMIT_MAX, 100, current.rowLimit);
	const sizes = makeElement('div', 'form-row');
	const fontCell = makeElement('div');
	fontCell.append(labelled(fontSize.id, 'Editor font size'), fontSize);
	const rowCell = makeElement('div');
	const rowLimitError = makeElement('div', 'form-error');
	rowLimitError.id = 'settings-row-limit-error';
	rowLimitError.hidden = true;
	rowCell.append(labelled(rowLimit.id, 'Result row limit'), rowLimit, rowLimitError,
		makeElement('div', 'form-hint', 'Rows shown in the grid; exports always include all rows.'));
	sizes.append(fontCell, rowCell);

	const hints = checkRow('settings-keybinding-hints', 'Show keybinding hints', current.keybindingHints);
	const confirm = checkRow('settings-confirm-delete', 'Confirm before deleting connections/snippets', current.confirmDelete);

	const actions = makeElement('div', 'dialog-actions');
	const cancel = makeElement('button', undefined, 'Cancel');
	cancel.id = 'settings-cancel';
	cancel.type = 'button';
	const save = makeElement('button', 'primary', 'Save');
	save.id = 'settings-save';
	save.type = 'submit';
	actions.append(cancel, save);

	form.append(labelled(theme.id, 'Theme'), theme, labelled(shade.id, 'Background shade'), shade, sizes, hints.row, confirm.row, actions);
	dialog.append(makeElement('h3', undefined, 'Settings'), form);

	form.addEventListener('submit', event => {
		event.preventDefault();
		// A row limit out of range is refused, not stored as another number.
		const refused = rowLimitRefusal(rowLimit);
		rowLimitError.textContent = refused ?? '';
		rowLimitError.hidden = refused === null;
		if (refused !== null) {
			rowLimit.focus();
			return;
		}
		const partial: Partial<AppSettings> = {
			fontSize: numberInputValue(fontSize, current.fontSize),
			rowLimit: numberInputValue(rowLimit, current.rowLimit),
			keybindingHints: hints.box.checked,
			confirmDelete: confirm.box.checked,
			surfaceShade: shade.value as AppSettings['surfaceShade'],
		};
		if (theme.value !== '') {
			partial.themeId = theme.value;
		}
		updateSettings(partial);
		dialog.close();
	});
	cancel.addEventListener('click', () => dialog.close());
	dialog.addEventListener('close', () => dialog.remove());
	document.body.appendChild(dialog);
	dialog.showModal();
	theme.focus();
}
