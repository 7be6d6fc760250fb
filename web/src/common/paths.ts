// File paths as this Linux program sees them: "/" is the only separator (a
// file name may hold "\"), absolute paths start with "/". Plus the names the
// page proposes when it saves a tab.

import { nextTask } from './nextTask';
import type { DirEntry } from './records';

/** The last component of a path; trailing slashes are ignored. A path without "/" is its own name. */
export function baseName(path: string): string {
	let end = path.length;
	while (end > 0 && path[end - 1] === '/') {
		end--;
	}
	const trimmed = path.slice(0, end);
	return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function isAbsolutePath(path: string): boolean {
	return path.startsWith('/');
}

export function isSqlFile(name: string): boolean {
	return name.toLowerCase().endsWith('.sql');
}

// Made at its first use, after the page's start-up has drawn the workbench.
let nameCollator: Intl.Collator | null = null;
const collator = (): Intl.Collator => nameCollator ??= new Intl.Collator();

interface SortItem {
	entry: DirEntry;
	index: number;
	key: string;
}

const sortItems = (entries: readonly DirEntry[]): SortItem[] => entries.map((entry, index) => ({ entry, index, key: entry.name.toLowerCase() }));

function compareItems(a: SortItem, b: SortItem): number {
	return (a.entry.isDir === b.entry.isDir ? 0 : a.entry.isDir ? -1 : 1) || collator().compare(a.key, b.key) || a.index - b.index;
}

/** Folders first, then files; each by lower-cased name in the locale's order, ties in listed order. */
export function sortDirEntries(entries: readonly DirEntry[]): DirEntry[] {
	return sortItems(entries).sort(compareItems).map(item => item.entry);
}

// Listings up to this size are sorted at once; a big folder's sort would hold the page for many frames.
const SORT_AT_ONCE = 2000;

/**
 * The order of `sortDirEntries`, found in slices of about `sliceMs` between which the page draws: a
 * merge sort, bottom up, that gives the main thread back whenever a slice has used its time.
 */
export async function sortDirEntriesInSlices(entries: readonly DirEntry[], sliceMs = 8, atOnce = SORT_AT_ONCE): Promise<DirEntry[]> {
	if (entries.length <= atOnce) {
		return sortDirEntries(entries);
	}
	let items = sortItems(entries);
	let merged = new Array<SortItem>(items.length);
	const n = items.length;
	let sliceEnd = performance.now() + sliceMs;
	let steps = 0;
	for (let width = 1; width < n; width *= 2) {
		for (let low = 0; low < n; low += 2 * width) {
			const middle = Math.min(low + width, n);
			const high = Math.min(low + 2 * width, n);
			let i = low;
			let j = middle;
			let k = low;
			while (i < middle && j < high) {
				// The left one first unless the right one sorts strictly before it: equal items keep their order.
				merged[k++] = compareItems(items[j], items[i]) < 0 ? items[j++] : items[i++];
				if (++steps === 512) {
					steps = 0;
					if (performance.now() >= sliceEnd) {
						await nextTask();
						sliceEnd = performance.now() + sliceMs;
					}
				}
			}
			while (i < middle) {
				merged[k++] = items[i++];
			}
			while (j < high) {
				merged[k++] = items[j++];
			}
		}
		[items, merged] = [merged, items];
	}
	return items.map(item => item.entry);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "{connection}-{yyyy}-{mm}-{dd}-{hhmm}.sql" in local time; "query" stands in for a tab without a connection. */
export function defaultSaveName(connectionName: string | null, now: Date): string {
	const stem = connectionName === null ? 'query' : connectionName.replace(/[^A-Za-z0-9_-]+/g, '-');
	const stamp = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}`;
	return `${stem}-${stamp}.sql`;
}
