// Saving the open tabs and restoring them at the next start. The snapshot is
// written through its own queue, 1000 ms after the last change (at the latest
// 5000 ms after the first unsaved one), and at once when the page closes.

import { backendApi, SESSION_TAB_PART_CHARS } from '../bridge';
import { failureText, isNotFound } from '../common/failures';
import { baseName } from '../common/paths';
import { nextTask } from '../common/nextTask';
import { createSerialQueue } from '../common/serialQueue';
import {
	buildSessionSnapshot, lastLineNumber, parseSessionSnapshot, planSessionRestore, SaveSchedule, serializeSessionSnapshot,
	SESSION_MAX_SIDE_TEXT_BYTES, SESSION_MAX_TAB_BYTES, SESSION_MAX_TABS, utf8ByteLength, type RestoreEntry, type SessionSnapshot, type SessionTabRecord,
} from '../common/sessionSnapshot';
import type { ConnectionInfo } from '../common/records';
import { textParts } from '../common/utf16';
import { noteFileOnDisk, noteTextCut, openFileText } from '../files/files';
import type { QueryTab } from './queryTab';
import type { TabManager } from './tabs';
import { showNotice } from '../ui/notice';
import { showRestoring } from '../ui/status';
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
	// As the tabs stand now; only the writes wait their turn.
	const taken = tabs.slice(0, SESSION_MAX_TABS).map(tab => ({
		tab,
		text: tab.model.getValue(),
		version: tab.model.getAlternativeVersionId(),
		record: { filePath: tab.filePath, connectionId: tab.connection?.id ?? null, dirty: tab.dirty },
	}));
	const activeIndex = active ? Math.max(0, tabs.indexOf(active)) : 0;
	return queue.push(async () => {
		const records: SessionTabRecord[] = [];
		let sideBytes = 0;
		for (const { tab, text, version, record } of taken) {
			let sideKey: string | null = null;
			// Unsaved text over the per-tab limit is kept whole beside the snapshot, while the bound of all such texts allows.
			if (record.dirty && text.length > SESSION_MAX_TAB_BYTES / 3) {
				const bytes = await byteLengthBetweenTasks(text);
				if (bytes > SESSION_MAX_TAB_BYTES && sideBytes + bytes <= SESSION_MAX_SIDE_TEXT_BYTES) {
					sideKey = await keepWholeText(tab, text, version);
					sideBytes += sideKey ? bytes : 0;
				}
			}
			records.push({ ...record, content: text, sideKey });
		}
		await backendApi.writeSession(serializeSessionSnapshot(buildSessionSnapshot(records, activeIndex, new Date())));
		// Only once the snapshot that names them no longer does: the texts of tabs gone or saved since.
		await backendApi.keepSessionTabs(records.flatMap(record => record.sideKey ? [record.sideKey] : []))
			.catch(error => console.error('keep_session_tabs failed:', error));
	});
}

/** The UTF-8 length of a long text, measured a part per task so that the keys typed meanwhile keep their turn. */
async function byteLengthBetweenTasks(text: string): Promise<number> {
	let bytes = 0;
	for (const [from, to] of textParts(text, SESSION_TAB_PART_CHARS)) {
		bytes += utf8ByteLength(text.slice(from, to));
		if (to < text.length) {
			await nextTask();
		}
	}
	return bytes;
}

/** Where a tab's whole text was last stored beside the snapshot, and the version of the text stored. */
const wholeTexts = new WeakMap<QueryTab, { key: string; version: number }>();

function newSideKey(): string {
	const random = new Uint32Array(2);
	crypto.getRandomValues(random);
	return `${Date.now().toString(36)}-${random[0].toString(36)}${random[1].toString(36)}`;
}

/** Stores the tab's text under its key unless that version is stored already; the key, or null when it could not be stored. */
async function keepWholeText(tab: QueryTab, text: string, version: number): Promise<string | null> {
	const known = wholeTexts.get(tab);
	if (known && known.version === version) {
		return known.key;
	}
	const key = known?.key ?? newSideKey();
	try {
		await backendApi.writeSessionTab(key, text);
	} catch (error) {
		// Stored cut; the restored tab says so.
		console.error('write_session_tab failed:', error);
		return null;
	}
	wholeTexts.set(tab, { key, version });
	return key;
}

/** A save that is due is made now (the window is closing). */
export function flushSessionSave(): Promise<void> {
	return schedule.pending || timer !== null ? saveSession() : queue.idle();
}

async function readStoredSession(): Promise<SessionSnapshot | null> {
	try {
		const text = await backendApi.readSession();
		return typeof text === 'string' ? parseSessionSnapshot(text) : null;
	} catch (error) {
		showToast(`Could not read the stored session: ${failureText(error)}`);
		return null;
	}
}

async function savedProfiles(): Promise<ConnectionInfo[]> {
	try {
		return await backendApi.listConnections();
	} catch (error) {
		// Every tab comes back unbound.
		showToast(`Could not list connections: ${failureText(error)}`);
		return [];
	}
}

/** What the restore read for one stored tab, before any tab is made. */
interface ReadEntry {
	entry: RestoreEntry;
	text: string;
	cut: boolean;
	/** A clean file tab: the file's own text, read now; null when it could not be read (restored as scratch). */
	fileText: string | null;
	/** A file tab with unsaved text: what the file holds now. */
	onDisk: string | null;
}

/**
 * Reopens the stored tabs behind those already open; their connections open side by side.
 * Everything is read first and the tabs are made in one step, none of them activated in turn:
 * the caret and the active tab stay where the user put them while the restore read. Only when
 * no tab is active by then does the stored active tab become the active one.
 */
export async function restoreSession(): Promise<void> {
	restoring = true;
	const tabs = tabManager();
	showRestoring(true);
	try {
		const snapshot = await readStoredSession();
		if (!snapshot || snapshot.tabs.length === 0) {
			return;
		}
		const profiles = await savedProfiles();
		const plan = planSessionRestore(snapshot, new Set(profiles.map(profile => profile.id)));
		const read: ReadEntry[] = [];
		for (const entry of plan.tabs) {
			read.push(await readEntry(entry));
		}
		const made = read.map(item => makeRestoredTab(tabs, item));
		const focus = made[Math.min(plan.activeIndex, made.length - 1)];
		if (!tabs.active && focus) {
			tabs.focusTab(focus.id);
		}
		showRestoring(false);
		// Each tab's connection opens alongside the others, so that a server slow to answer holds back no other tab.
		await Promise.all(plan.tabs.flatMap((entry, index) => {
			const profile = profiles.find(p => p.id === entry.connectionId);
			return profile ? [bindRestoredTab(tabs, made[index].id, profile)] : [];
		}));
	} catch (error) {
		// What the restore made before it stopped stays.
		showToast(`The session restore stopped: ${failureText(error)}`);
	} finally {
		showRestoring(false);
		restoring = false;
	}
}

/** Reads what one stored entry's tab will hold. */
async function readEntry(entry: RestoreEntry): Promise<ReadEntry> {
	const { text, cut } = await storedText(entry);
	const read: ReadEntry = { entry, text, cut, fileText: null, onDisk: null };
	if (entry.kind === 'file' && entry.dirty) {
		// The unsaved text comes back; the file as it is now is what a Save must not overwrite unasked.
		read.onDisk = await fileOnDisk(entry.filePath!);
	} else if (entry.kind === 'file') {
		// Unchanged since it was saved: the file itself, whatever its length.
		try {
			read.fileText = await backendApi.readTextFile(entry.filePath!);
		} catch (error) {
			showToast(`Could not open ${baseName(entry.filePath!)}, restored as scratch: ${failureText(error)}`);
		}
	}
	return read;
}

/** Makes the tab of one read entry, without activating it. */
function makeRestoredTab(tabs: TabManager, { entry, text, cut, fileText, onDisk }: ReadEntry): QueryTab {
	let tab: QueryTab;
	// Whether the tab holds the stored text (not the file's).
	let fromSnapshot = true;
	if (entry.kind === 'file' && entry.dirty) {
		tab = tabs.openFileTab(entry.filePath!, text, false);
		noteFileOnDisk(tab, onDisk);
	} else if (entry.kind === 'file' && fileText !== null) {
		tab = openFileText(tabs, entry.filePath!, fileText, false);
		fromSnapshot = false;
	} else {
		tab = tabs.restoreScratchTab(text, false);
	}
	if (fromSnapshot && cut) {
		const line = lastLineNumber(text);
		noteTextCut(tab, line);
		showNotice(`The text of ${entry.filePath ? baseName(entry.filePath) : 'a restored scratch tab'} was cut at line ${line.toLocaleString('en-US')} when the session was stored: the lines after it are lost.`);
	}
	if (entry.sideKey && !cut) {
		wholeTexts.set(tab, { key: entry.sideKey, version: tab.model.getAlternativeVersionId() });
	}
	if (fromSnapshot && (cut || entry.dirty)) {
		tabs.markDirty(tab.id);
	}
	return tab;
}

/** The entry's text: the whole text stored beside the snapshot when it is there, else the snapshot's, `cut` when that was cut. */
async function storedText(entry: RestoreEntry): Promise<{ text: string; cut: boolean }> {
	if (entry.sideKey) {
		try {
			const whole = await backendApi.readSessionTab(entry.sideKey);
			if (typeof whole === 'string') {
				return { text: whole, cut: false };
			}
		} catch (error) {
			showToast(`Could not read the whole text of a restored tab: ${failureText(error)}`);
		}
	}
	return { text: entry.snapshot, cut: entry.truncated };
}

/** What a file holds now, or null when it is not there (a Save makes it). */
async function fileOnDisk(path: string): Promise<string | null> {
	try {
		return await backendApi.readTextFile(path);
	} catch (error) {
		if (!isNotFound(error)) {
			showToast(`Could not read ${baseName(path)}: ${failureText(error)}`);
		}
		return null;
	}
}

/** Binds the restored tab to its profile once the connection is open, unless the user picked one for it meanwhile. */
async function bindRestoredTab(tabs: TabManager, tabId: string, profile: ConnectionInfo): Promise<void> {
	try {
		const schema = await backendApi.openConnection(profile.id);
		if (!tabs.all.find(t => t.id === tabId)?.connection) {
			tabs.assignConnection(tabId, profile, schema);
		}
	} catch (error) {
		// The tab stays unbound.
		showNotice(`Could not open ${profile.name}: ${failureText(error)}`);
	}
}
