// Saved connections: the sidebar list, its context menu, the connection
// dialog, deleting and duplicating profiles, and opening a profile in a tab.
// Passwords typed in the dialog go only into the request of the call that
// needs them; the input is emptied whenever the dialog closes.

import { backendApi, showOpenDialog } from '../bridge';
import { normalizeColor } from '../common/colors';
import {
	ConnectionColors, DEFAULT_CLIENT_ID, DEFAULT_TENANT, connectionAddress, databaseAfterKindChange, defaultPorts,
	deletedToast, duplicateRequest, formFieldsForKind, initialDatabase, kindLabel, needsPassword, portAfterKindChange, portProblem,
	requestDatabase,
} from '../common/connectionForm';
import type { AuthMethod, ConnectionInfo, DbKind, SaveConnectionRequest } from '../common/records';
import { failureText } from '../common/failures';
import { showContextMenu, type ContextMenuItem } from '../ui/contextMenu';
import { confirmDialog } from '../ui/confirm';
import { byId, makeElement } from '../ui/dom';
import { listenListKeys } from '../ui/listKeys';
import { getSetting } from '../settings/settings';
import { setStatus } from '../ui/status';
import { showNotice } from '../ui/notice';
import { showToast } from '../ui/toast';
import { tabManager } from '../workbench/state';

const DEFAULT_DOT_COLOR = '#589df6';

function connectionTooltip(profile: ConnectionInfo): string {
	return connectionAddress(profile, true);
}

function iconButton(text: string, title: string, onClick: () => void): HTMLButtonElement {
	const button = makeElement('button', 'conn-del', text);
	button.type = 'button';
	button.title = title;
	button.addEventListener('click', event => {
		event.stopPropagation();
		onClick();
	});
	button.addEventListener('dblclick', event => event.stopPropagation());
	return button;
}

/** Puts a note in place of the list's entries: why there are none. */
function showListNote(container: HTMLElement, ...parts: (string | Node)[]): void {
	const block = makeElement('div', 'sidebar-empty');
	block.append(...parts);
	container.replaceChildren(block);
}

/** Each drawn entry keeps the profile it shows, so a right-click acts on exactly that one. */
const entryProfiles = new WeakMap<Element, ConnectionInfo>();

export async function renderConnectionList(container: HTMLElement, onOpen: (profile: ConnectionInfo) => void,
	onChanged: () => void): Promise<void> {
	container.replaceChildren();
	let profiles: ConnectionInfo[];
	try {
		profiles = await backendApi.listConnections();
	} catch (error) {
		showListNote(container, 'Could not load connections:', document.createElement('br'), failureText(error));
		return;
	}
	if (profiles.length === 0) {
		showListNote(container, 'No connections yet.', document.createElement('br'), 'Click ', makeElement('b', undefined, '+'),
			' above to add your first database.');
		return;
	}
	container.replaceChildren(...profiles.map(profile => {
		const item = makeElement('div', 'conn-item');
		item.tabIndex = 0;
		item.setAttribute('role', 'button');
		item.title = connectionTooltip(profile);
		const dot = makeElement('span', 'tab-dot');
		dot.style.background = normalizeColor(profile.color) ?? DEFAULT_DOT_COLOR;
		item.append(
			dot,
			makeElement('span', 'conn-name', profile.name),
			makeElement('span', 'conn-kind', kindLabel[profile.kind] ?? profile.kind),
			iconButton('✎', 'Edit connection', async () => {
				if (await openConnectionDialog(profile)) {
					onChanged();
				}
			}),
			iconButton('×', 'Delete connection', () => void deleteSavedConnection(profile)),
		);
		item.addEventListener('click', () => onOpen(profile));
		item.addEventListener('dblclick', () => onOpen(profile));
		entryProfiles.set(item, profile);
		return item;
	}));
}

export async function refreshConnectionList(): Promise<void> {
	const list = byId('connection-list');
	if (!list) {
		return;
	}
	await renderConnectionList(list, profile => void openConnectionTab(profile), () => void refreshConnectionList());
}

export function connectionMenuItems(profile: ConnectionInfo): ContextMenuItem[] {
	return [
		{ label: 'New query tab', action: () => void openConnectionNewTab(profile) },
		{ label: 'Edit connection', action: () => void editConnection(profile) },
		{ label: 'Duplicate connection', action: () => void duplicateConnection(profile) },
		{ separator: true },
		{ label: 'Delete connection', action: () => void deleteSavedConnection(profile) },
	];
}

/** The list's context menu, and its keys: the arrows among the connections, Enter or Space opens one. */
export function attachConnectionMenu(list: HTMLElement): void {
	listenListKeys(list, '.conn-item');
	list.addEventListener('contextmenu', event => {
		const item = event.target instanceof Element ? event.target.closest('.conn-item') : null;
		const profile = item ? entryProfiles.get(item) : undefined;
		if (!profile) {
			return;
		}
		event.preventDefault();
		// From the keyboard (the menu key, Shift+F10) the menu opens at the entry, not at the window's corner.
		const box = item!.getBoundingClientRect();
		const fromKeys = event.clientX === 0 && event.clientY === 0;
		showContextMenu(fromKeys ? box.left + 16 : event.clientX, fromKeys ? box.bottom : event.clientY, connectionMenuItems(profile),
			fromKeys ? () => (item as HTMLElement).focus() : undefined);
	});
}

export async function editConnection(profile: ConnectionInfo): Promise<void> {
	if (await openConnectionDialog(profile)) {
		await refreshConnectionList();
	}
}

export async function duplicateConnection(profile: ConnectionInfo): Promise<void> {
	if (profile.kind === 'sqlite') {
		try {
			const saved = await backendApi.saveConnection(duplicateRequest(profile));
			await refreshConnectionList();
			showToast(`Duplicated as "${saved.name}"`);
		} catch (error) {
			showToast(`Duplicate failed: ${failureText(error)}`);
		}
		return;
	}
	showToast('The saved password can\'t be duplicated — type it in the dialog.');
	const saved = await openConnectionDialog({ ...profile, id: '' });
	if (saved) {
		await refreshConnectionList();
		showToast(`Duplicated as "${saved.name}"`);
	}
}

export async function deleteSavedConnection(profile: ConnectionInfo): Promise<void> {
	if (getSetting('confirmDelete') && !(await confirmDialog(`Delete connection "${profile.name}"?`, 'Delete'))) {
		return;
	}
	await backendApi.closeConnection(profile.id).catch(() => { });
	try {
		await backendApi.deleteConnection(profile.id);
	} catch (error) {
		showToast(`Delete failed: ${failureText(error)}`);
		return;
	}
	const unbound = tabManager().unbindConnection(profile.id);
	showToast(deletedToast(profile.name, unbound));
	await refreshConnectionList();
}

interface DialogControls {
	dialog: HTMLDialogElement;
	title: HTMLElement;
	form: HTMLFormElement;
	name: HTMLInputElement;
	kind: HTMLSelectElement;
	port: HTMLInputElement;
	host: HTMLInputElement;
	file: HTMLInputElement;
	browse: HTMLButtonElement;
	db: HTMLInputElement;
	auth: HTMLSelectElement;
	user: HTMLInputElement;
	pass: HTMLInputElement;
	tenant: HTMLInputElement;
	client: HTMLInputElement;
	encrypt: HTMLInputElement;
	swatches: HTMLElement;
	error: HTMLElement;
	ok: HTMLElement;
	test: HTMLButtonElement;
	cancel: HTMLButtonElement;
	save: HTMLButtonElement;
}

function dialogControls(): DialogControls | null {
	const ids = {
		dialog: 'conn-dialog', title: 'conn-dialog-title', form: 'conn-form', name: 'conn-name', kind: 'conn-kind',
		port: 'conn-port', host: 'conn-host', file: 'conn-file', browse: 'conn-browse', db: 'conn-db', auth: 'conn-auth',
		user: 'conn-user', pass: 'conn-pass', tenant: 'conn-tenant', client: 'conn-client', encrypt: 'conn-encrypt',
		swatches: 'conn-color-swatches', error: 'conn-error', ok: 'conn-ok', test: 'conn-test', cancel: 'conn-cancel',
		save: 'conn-save',
	} as const;
	const found: Partial<Record<keyof DialogControls, HTMLElement>> = {};
	for (const [key, id] of Object.entries(ids)) {
		const element = byId(id);
		if (!element) {
			return null;
		}
		found[key as keyof DialogControls] = element;
	}
	return found as DialogControls;
}

function setShown(id: string, shown: boolean): void {
	const element = byId(id);
	if (element) {
		element.hidden = !shown;
	}
}

/** Fills the dialog from the profile: a new connection of the default kind when there is none. */
function fillDialog(c: DialogControls, profile: ConnectionInfo | undefined, editing: boolean, initialKind: DbKind): void {
	c.title.textContent = editing ? 'Edit connection' : 'New connection';
	c.name.value = profile?.name ?? '';
	c.kind.value = initialKind;
	c.host.value = profile?.host ?? '';
	if (profile && profile.port !== 0) {
		c.port.value = String(profile.port);
	} else {
		c.port.value = profile || initialKind === 'sqlite' ? '' : String(defaultPorts[initialKind]);
	}
	c.db.value = initialDatabase(profile, initialKind);
	c.user.value = profile?.username ?? '';
	c.pass.value = '';
	c.pass.placeholder = editing ? 'Leave blank to keep the saved password' : '';
	c.auth.value = profile?.authMethod ?? 'sql';
	c.tenant.value = profile?.tenantId ? profile.tenantId : DEFAULT_TENANT;
	c.client.value = profile?.clientId ? profile.clientId : DEFAULT_CLIENT_ID;
	c.file.value = profile?.filePath ?? '';
	c.encrypt.checked = profile?.encrypt ?? false;
	c.error.textContent = '';
	c.ok.textContent = '';
	c.test.disabled = false;
	c.save.disabled = false;
}

/** One swatch per connection colour, the selected one marked; a click picks its colour. */
function drawSwatches(container: HTMLElement, selected: string | null, onPick: (color: string | null) => void): void {
	container.replaceChildren(...ConnectionColors.map(entry => {
		const swatch = makeElement('button', entry.value === null ? 'color-swatch color-swatch-none' : 'color-swatch');
		swatch.type = 'button';
		swatch.title = entry.name;
		swatch.setAttribute('role', 'radio');
		swatch.setAttribute('aria-checked', String(entry.value === selected));
		if (entry.value !== null) {
			swatch.style.background = entry.value;
		}
		swatch.classList.toggle('selected', entry.value === selected);
		swatch.addEventListener('click', () => onPick(entry.value));
		return swatch;
	}));
}

function portPlaceholder(kind: DbKind): string {
	return kind === 'sqlite' ? '' : String(defaultPorts[kind]);
}

/** Shows the rows of the fields the kind and sign-in method use, hides the others. */
function showFieldsFor(kind: DbKind, auth: AuthMethod): void {
	const fields = formFieldsForKind(kind, auth);
	setShown('conn-host-row', fields.host);
	setShown('conn-port-row', fields.port);
	setShown('conn-db-row', fields.database);
	setShown('conn-creds-row', fields.username || fields.password);
	setShown('conn-pass-cell', fields.password);
	setShown('conn-file-row', fields.file);
	setShown('conn-encrypt-row', fields.encrypt);
	setShown('conn-auth-row', fields.auth);
	setShown('conn-aad-row', fields.aad);
}

/** The request the dialog's fields make; `id` is the edited profile's, null for a new one. */
function dialogRequest(c: DialogControls, kind: DbKind, auth: AuthMethod, color: string | null, id: string | null): SaveConnectionRequest {
	const fields = formFieldsForKind(kind, auth);
	const req: SaveConnectionRequest = {
		name: c.name.value,
		kind,
		host: c.host.value,
		database: requestDatabase(kind, c.db.value),
		username: c.user.value,
		password: c.pass.value,
		encrypt: c.encrypt.checked,
		authMethod: auth,
		tenantId: c.tenant.value,
		clientId: c.client.value,
		color,
		filePath: fields.file && c.file.value !== '' ? c.file.value : null,
	};
	if (id !== null) {
		req.id = id;
	}
	if (fields.port && c.port.value !== '') {
		req.port = Number(c.port.value);
	}
	return req;
}

/** A port the form can tell is wrong is said so here, before anything goes to the back end. */
function portIsWrong(c: DialogControls, kind: DbKind, auth: AuthMethod): boolean {
	const problem = formFieldsForKind(kind, auth).port ? portProblem(c.port.value) : null;
	c.error.textContent = problem ?? '';
	return problem !== null;
}

/** Lets the user pick the SQLite file; a pick that comes after the dialog closed is dropped. */
async function browseForFile(c: DialogControls, closed: () => boolean): Promise<void> {
	c.error.textContent = '';
	try {
		const path = await showOpenDialog({
			multiple: false,
			filters: [{ name: 'SQLite database', extensions: ['db', 'sqlite', 'sqlite3'] }],
		});
		if (path !== null && !closed()) {
			c.file.value = path;
			c.ok.textContent = '';
		}
	} catch (error) {
		c.error.textContent = `Browse failed: ${failureText(error)}`;
	}
}

/** Tries the connection the fields describe and says how it went. */
async function testFromDialog(c: DialogControls, kind: DbKind, auth: AuthMethod, request: () => SaveConnectionRequest): Promise<void> {
	c.error.textContent = '';
	c.ok.textContent = '';
	if (portIsWrong(c, kind, auth)) {
		return;
	}
	c.test.disabled = true;
	// Said while it tries: a server that does not answer keeps the test waiting.
	c.ok.textContent = 'Connecting…';
	try {
		await backendApi.testConnectionParams(request());
		c.ok.textContent = 'Connection successful.';
	} catch (error) {
		c.ok.textContent = '';
		c.error.textContent = `Test failed: ${failureText(error)}`;
	} finally {
		c.test.disabled = false;
	}
}

/** Saves the profile the fields describe and hands it to `finish`; a failure is said in the dialog. */
async function saveFromDialog(c: DialogControls, editing: boolean, kind: DbKind, auth: AuthMethod,
	request: () => SaveConnectionRequest, finish: (saved: ConnectionInfo) => void): Promise<void> {
	c.error.textContent = '';
	if (portIsWrong(c, kind, auth)) {
		return;
	}
	if (!editing && c.pass.value === '' && needsPassword(kind, auth)) {
		c.error.textContent = 'Password is required for a new connection.';
		return;
	}
	c.save.disabled = true;
	try {
		const saved = await backendApi.saveConnection(request());
		finish(saved);
	} catch (error) {
		c.error.textContent = `Save failed: ${failureText(error)}`;
	} finally {
		c.save.disabled = false;
	}
}

/** Shows the dialog; resolves with the saved profile, or null when cancelled. */
export function openConnectionDialog(profile?: ConnectionInfo): Promise<ConnectionInfo | null> {
	const c = dialogControls();
	if (!c) {
		return Promise.resolve(null);
	}
	const editing = !!profile && profile.id !== '';
	const initialKind: DbKind = profile?.kind ?? 'sqlserver';
	fillDialog(c, profile, editing, initialKind);

	let color = normalizeColor(profile?.color);
	let portTouched = false;
	let databaseTouched = false;
	let shownKind: DbKind = initialKind;
	const kind = (): DbKind => c.kind.value as DbKind;
	const auth = (): AuthMethod => (kind() === 'sqlserver' ? c.auth.value as AuthMethod : 'sql');
	const request = () => dialogRequest(c, kind(), auth(), color, editing ? profile!.id : null);
	const redrawSwatches = () => drawSwatches(c.swatches, color, picked => {
		color = picked;
		c.ok.textContent = '';
		redrawSwatches();
	});

	redrawSwatches();
	c.port.placeholder = portPlaceholder(kind());
	showFieldsFor(kind(), auth());

	return new Promise(resolve => {
		const abort = new AbortController();
		const opts = { signal: abort.signal };
		let settled = false;
		const finish = (saved: ConnectionInfo | null) => {
			if (settled) {
				return;
			}
			settled = true;
			abort.abort();
			c.pass.value = '';
			if (c.dialog.open) {
				c.dialog.close();
			}
			resolve(saved);
		};
		c.port.addEventListener('input', () => { portTouched = true; }, opts);
		c.db.addEventListener('input', () => { databaseTouched = true; }, opts);
		c.kind.addEventListener('change', () => {
			c.port.value = portAfterKindChange(c.port.value, portTouched, kind());
			c.port.placeholder = portPlaceholder(kind());
			c.db.value = databaseAfterKindChange(c.db.value, databaseTouched, shownKind, kind());
			shownKind = kind();
			showFieldsFor(kind(), auth());
			c.ok.textContent = '';
		}, opts);
		c.auth.addEventListener('change', () => {
			showFieldsFor(kind(), auth());
			c.ok.textContent = '';
		}, opts);
		c.browse.addEventListener('click', () => void browseForFile(c, () => settled), opts);
		c.test.addEventListener('click', () => void testFromDialog(c, kind(), auth(), request), opts);
		c.form.addEventListener('submit', event => {
			event.preventDefault();
			void saveFromDialog(c, editing, kind(), auth(), request, finish);
		}, opts);
		c.cancel.addEventListener('click', () => finish(null), opts);
		c.dialog.addEventListener('close', () => finish(null), opts);
		c.dialog.showModal();
		c.name.focus();
	});
}

async function openProfile(profile: ConnectionInfo, newTab: boolean): Promise<void> {
	setStatus(`Connecting to ${profile.name}…`);
	try {
		const schema = await backendApi.openConnection(profile.id);
		const tabs = tabManager();
		if (newTab) {
			tabs.openNewTab(profile, schema);
		} else {
			tabs.openTab(profile, schema);
		}
		setStatus(connectionAddress(profile, true), `${schema.length} tables`);
	} catch (error) {
		setStatus('Not connected');
		// Stays until dismissed: the reason is worth reading whole.
		showNotice(`Could not open ${profile.name}: ${failureText(error)}`);
	}
}

/** Focuses the profile's first tab, or opens one. */
export function openConnectionTab(profile: ConnectionInfo): Promise<void> {
	return openProfile(profile, false);
}

/** Always opens a new tab for the profile. */
export function openConnectionNewTab(profile: ConnectionInfo): Promise<void> {
	return openProfile(profile, true);
}
