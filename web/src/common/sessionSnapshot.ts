// The stored session: the open tabs' texts, files and connections as one
// JSON text the back end keeps unchanged, and the plan for bringing them back.

import { isJsonObject } from './jsonShape';
import { isAbsolutePath } from './paths';
import { textParts } from './utf16';

export const SESSION_MAX_TABS = 50;
export const SESSION_MAX_TAB_BYTES = 1_048_576;
/** The most the whole texts kept beside the snapshot (tabs with unsaved changes over the per-tab limit) hold together. */
export const SESSION_MAX_SIDE_TEXT_BYTES = 256 * 1_048_576;

export interface SessionTab {
	filePath: string | null;
	content: string;
	connectionId: string | null;
	truncated: boolean;
	/** Present (and true) only for a tab with changes that were never saved. */
	dirty?: true;
	/** Present only when the whole text is stored beside the snapshot, under this key; `content` is then its cut form. */
	sideKey?: string;
}

export interface SessionSnapshot {
	version: 1;
	savedAt: string;
	tabs: SessionTab[];
	activeIndex: number;
}

/** What the save takes of one tab. */
export interface SessionTabRecord {
	filePath: string | null | undefined;
	content: string;
	connectionId: string | null | undefined;
	dirty: boolean;
	/** The key under which the whole text was stored beside the snapshot. */
	sideKey?: string | null;
}

export interface RestoreEntry {
	kind: 'file' | 'scratch';
	filePath: string | null;
	snapshot: string;
	connectionId: string | null;
	truncated: boolean;
	dirty: boolean;
	/** Where the whole text is stored, when `snapshot` is its cut form. */
	sideKey: string | null;
}

export interface RestorePlan {
	activeIndex: number;
	tabs: RestoreEntry[];
}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

// Long texts are measured and cut a slice at a time, never encoded whole.
const SLICE_CHARS = 1 << 16;
const sliceBytes = new Uint8Array(3 * SLICE_CHARS);

/** The UTF-8 length of the text. */
export function utf8ByteLength(text: string): number {
	if (text.length <= SLICE_CHARS) {
		return encoder.encodeInto(text, sliceBytes).written;
	}
	let bytes = 0;
	for (const [from, to] of textParts(text, SLICE_CHARS)) {
		bytes += encoder.encodeInto(text.slice(from, to), sliceBytes).written;
	}
	return bytes;
}

/** The line (from 1) on which a text ends: where a text cut short was cut. */
export function lastLineNumber(text: string): number {
	let lines = 1;
	for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) {
		lines++;
	}
	return lines;
}

/** The text cut to its first `maxBytes` UTF-8 bytes; a character cut in two ends it as U+FFFD. */
export function truncateUtf8(text: string, maxBytes: number): string {
	return cutUtf8(text, maxBytes).text;
}

/**
 * As `truncateUtf8`, and whether anything was cut. (Comparing lengths would
 * not tell: a two-byte character cut in two leaves one U+FFFD of the same length.)
 */
function cutUtf8(text: string, maxBytes: number): { text: string; cut: boolean } {
	// A UTF-16 code unit takes at most 3 bytes: short texts need no encoding.
	if (text.length * 3 <= maxBytes) {
		return { text, cut: false };
	}
	// The first `maxBytes` bytes lie within the first `maxBytes` + 1 units (each takes a byte at least).
	const bytes = encoder.encode(text.length > maxBytes ? text.slice(0, maxBytes + 1) : text);
	if (bytes.length <= maxBytes) {
		return { text, cut: false };
	}
	return { text: decoder.decode(bytes.subarray(0, maxBytes)), cut: true };
}

function clampIndex(index: number, count: number): number {
	return Math.max(0, Math.min(index, count - 1));
}

export function buildSessionSnapshot(records: readonly SessionTabRecord[], activeIndex: number, now: Date): SessionSnapshot {
	const tabs = records.slice(0, SESSION_MAX_TABS).map(record => {
		const content = cutUtf8(record.content, SESSION_MAX_TAB_BYTES);
		const tab: SessionTab = {
			filePath: record.filePath ? record.filePath : null,
			content: content.text,
			connectionId: record.connectionId ?? null,
			truncated: content.cut,
		};
		if (record.dirty) {
			tab.dirty = true;
		}
		if (record.sideKey && content.cut) {
			tab.sideKey = record.sideKey;
		}
		return tab;
	});
	return { version: 1, savedAt: now.toISOString(), tabs, activeIndex: clampIndex(activeIndex, tabs.length) };
}

/** The text given to the back end: compact JSON, keys in the order above. */
export function serializeSessionSnapshot(snapshot: SessionSnapshot): string {
	return JSON.stringify(snapshot);
}

const isStringOrNull = (value: unknown) => value === null || typeof value === 'string';

export function parseSessionSnapshot(text: string): SessionSnapshot | null {
	let value: unknown;
	try {
		value = JSON.parse(text);
	} catch {
		return null;
	}
	if (!isJsonObject(value) || value.version !== 1 || !Array.isArray(value.tabs)) {
		return null;
	}
	const tabs: SessionTab[] = [];
	for (const raw of value.tabs.slice(0, SESSION_MAX_TABS)) {
		if (!isJsonObject(raw) || !isStringOrNull(raw.filePath) || typeof raw.content !== 'string' || !isStringOrNull(raw.connectionId)) {
			continue;
		}
		const tab: SessionTab = {
			filePath: raw.filePath === '' ? null : raw.filePath as string | null,
			content: raw.content,
			connectionId: raw.connectionId as string | null,
			truncated: raw.truncated === true,
		};
		if (raw.dirty === true) {
			tab.dirty = true;
		}
		if (typeof raw.sideKey === 'string' && raw.sideKey !== '') {
			tab.sideKey = raw.sideKey;
		}
		tabs.push(tab);
	}
	const stored = value.activeIndex;
	const index = typeof stored === 'number' && Number.isFinite(stored) ? Math.max(0, Math.floor(stored)) : 0;
	return {
		version: 1,
		savedAt: typeof value.savedAt === 'string' ? value.savedAt : '',
		tabs,
		activeIndex: clampIndex(index, tabs.length),
	};
}

/**
 * What to reopen. A tab on a file stays on it: unchanged since it was saved,
 * it is read from the file again; with unsaved changes its text comes back
 * (whole from beside the snapshot where it was stored there).
 */
export function planSessionRestore(snapshot: SessionSnapshot, savedConnectionIds: ReadonlySet<string>): RestorePlan {
	return {
		activeIndex: snapshot.activeIndex,
		tabs: snapshot.tabs.map(tab => {
			const dirty = tab.dirty === true;
			const kind = tab.filePath !== null && isAbsolutePath(tab.filePath) ? 'file' : 'scratch';
			return {
				kind,
				filePath: kind === 'file' ? tab.filePath : null,
				snapshot: tab.content,
				connectionId: tab.connectionId !== null && savedConnectionIds.has(tab.connectionId) ? tab.connectionId : null,
				truncated: tab.truncated,
				dirty,
				sideKey: tab.sideKey ?? null,
			};
		}),
	};
}

/**
 * When the next session write is due: 1000 ms after the latest change, but
 * never later than 5000 ms after the first change not yet written, so that
 * steady typing is still stored.
 */
export class SaveSchedule {
	static readonly QUIET_MS = 1000;
	static readonly LATEST_MS = 5000;
	private firstPending: number | null = null;

	/** A change at `now`: the time at which to write. */
	change(now: number): number {
		if (this.firstPending === null) {
			this.firstPending = now;
		}
		return Math.min(now + SaveSchedule.QUIET_MS, this.firstPending + SaveSchedule.LATEST_MS);
	}

	get pending(): boolean {
		return this.firstPending !== null;
	}

	/** The write has been taken. */
	written(): void {
		this.firstPending = null;
	}
}
