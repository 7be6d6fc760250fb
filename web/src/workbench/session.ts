// Saving the open tabs and restoring them at the next start. The snapshot is
// written through its own queue, 1000 ms after the last change (at the latest
// 5000 ms after the first unsaved one), and at once when the page closes.

import { backendApi } from '../bridge';
import { baseName } from '../common/paths';
import { createSerialQueue } from '../common/serialQueue';
import {
	buildSessionSnapshot, parseSessionSnapshot, planSessionRestore, SaveSchedule, serializeSessionSnapshot,
	type SessionSnapshot, type SessionTabRecord,
} from '../common/sessionSnapshot';
import type { ConnectionInfo } from '../common/records';
import { noteFileOnDisk, openFileText } from '../files/files';
import type { QueryTab } from './queryTab';
import { showToast } from '../ui/toast';
import { tabManager } from './state';

const queue = createSerialQueue();
const schedule = new SaveSchedule();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerDue = 0;
let restoring = false;

export function scheduleSessionSave(): void {
	if (restoring) {
		return;
	}
	const now = performance.now();
	const due = schedule.change(now);
	// Overdue (a flood of input can hold timers back): written at once.
	if (due <= now) {
		void saveSession();
		return;
	}
	// At the latest time the timer stays: steady typing must not keep pushing it on.
	if (timer !== null && due === timerDue) {
		return;
	}
	if (timer !== null) {
		clearTimeout(timer);
	}
	timerDue = due;
	timer = setTimeout(() => void saveSession(), due - now);
}

/** Writes the snapshot of the tabs as they stand; settles when the write has. */
export function saveSession(): Promise<void> {
	if (timer !== null) {
		clearTimeout(timer);
		timer = null;
	}
	if (restoring) {
		return queue.idle();
	}
	let tabs: QueryTab[];
	let active: QueryTab | null;
	try {
		tabs = tabManager().all.filter(tab => !tab.transient);
		active = tabManager().active;
	} catch {
		return queue.idle();
	}
	schedule.written();
	const records: SessionTabRecord[] = tabs.map(tab => ({
		filePath: tab.filePath,
		content: tab.model.getValue(),
		connectionId: tab.connection?.id ?? null,
		dirty: tab.dirty,
	}));
	const activeIndex = active ? Math.max(0, tabs.indexOf(active)) : 0;
	return writeSessionText(buildSessionSnapshot(records, activeIndex, new Date()));
}

/** A save that is due is made now (the window is closing). */
export function flushSessionSave(): Promise<void> {
	return schedule.pending || timer !== null ? saveSession() : queue.idle();
}

export function writeSessionText(snapshot: SessionSnapshot): Promise<void> {
	const state = serializeSessionSnapshot(snapshot);
	return queue.push(() => backendApi.writeSession(state));
}

export async function readSessionText(): Promise<SessionSnapshot | null> {
	try {
		const text = await backendApi.readSession();
		return typeof text === 'string' ? parseSessionSnapshot(text) : null;
	} catch {
		return null;
	}
}

/** Reopens the stored tabs, one after another, behind those already open; their connections open side by side. */
export async function restoreSession(): Promise<void> {
	restoring = true;
	// The workbench takes input while the restore waits for the back end:
	// a tab the user opens or picks meanwhile stays the active one.
	const tabs = tabManager();
	let restoredActive = tabs.active?.id ?? null;
	let userChoice: string | null = null;
	const noteUserChoice = () => {
		const active = tabs.active?.id ?? null;
		if (active !== restoredActive) {
			userChoice = active;
		}
	};
	try {
		const snapshot = await readSessionText();
		if (!snapshot || snapshot.tabs.length === 0) {
			return;
		}
		let profiles: ConnectionInfo[] = [];
		try {
			profiles = await backendApi.listConnections();
		} catch {
			// No profiles: every tab comes back unbound.
		}
		const plan = planSessionRestore(snapshot, new Set(profiles.map(profile => profile.id)));
		const made: QueryTab[] = [];
		// Each tab's connection opens alongside the others, so that a server slow to answer holds back no other tab.
		const opening: Promise<void>[] = [];
		for (const entry of plan.tabs) {
			let tab: QueryTab;
			if (entry.kind === 'file' && entry.dirty) {
				// The unsaved text comes back; the file as it is now is what a Save must not overwrite unasked.
				const onDisk = await backendApi.readTextFile(entry.filePath!).catch(() => null);
				noteUserChoice();
				tab = tabs.openFileTab(entry.filePath!, entry.snapshot);
				noteFileOnDisk(tab, onDisk);
			} else if (entry.kind === 'file') {
				try {
					const text = await backendApi.readTextFile(entry.filePath!);
					noteUserChoice();
					tab = openFileText(tabs, entry.filePath!, text);
				} catch {
					noteUserChoice();
					tab = tabs.restoreScratchTab(entry.snapshot);
					showToast(`File not found, restored as scratch: ${baseName(entry.filePath!)}`);
				}
			} else {
				noteUserChoice();
				tab = tabs.restoreScratchTab(entry.snapshot);
			}
			restoredActive = tabs.active?.id ?? null;
			made.push(tab);
			const profile = profiles.find(p => p.id === entry.connectionId);
			if (profile) {
				const tabId = tab.id;
				opening.push(backendApi.openConnection(profile.id).then(schema => {
					// A connection the user picked for the tab meanwhile stays.
					if (!tabs.all.find(t => t.id === tabId)?.connection) {
						tabs.assignConnection(tabId, profile, schema);
					}
				}, () => {
					// Left unbound, without a message.
				}));
			}
			if (entry.truncated || entry.dirty) {
				tabs.markDirty(tab.id);
			}
		}
		noteUserChoice();
		const chosen = userChoice !== null ? tabs.all.find(tab => tab.id === userChoice) : undefined;
		const focus = chosen ?? made[Math.min(plan.activeIndex, made.length - 1)];
		if (focus) {
			tabs.focusTab(focus.id);
		}
		await Promise.all(opening);
	} catch {
		// A restore that fails part-way keeps what it made.
	} finally {
		restoring = false;
	}
}
