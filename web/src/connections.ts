// Saved connections: the sidebar list, the connection dialog, and opening a
// profile in a tab.
//
// The list and the dialog arrive with the connections feature; until then the
// sidebar list stays empty and the dialog does not open. Opening a profile in
// a tab (the "+ New" menu) works now.

import { backendApi } from './bridge';
import type { ConnectionInfo } from './common/records';
import { failureText } from './common/runs';
import { setStatus } from './status';
import { showToast } from './toast';
import { tabManager } from './workbench';

export async function refreshConnectionList(): Promise<void> { }

export function attachConnectionMenu(_list: HTMLElement): void { }

/** Shows the dialog; resolves with the saved profile, or null when cancelled. */
export async function openConnectionDialog(_profile?: ConnectionInfo): Promise<ConnectionInfo | null> {
	return null;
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
		setStatus(`${profile.username}@${profile.host}:${profile.port}/${profile.database}`, `${schema.length} tables`);
	} catch (error) {
		setStatus('Not connected');
		showToast(`Could not open ${profile.name}: ${failureText(error)}`);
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
