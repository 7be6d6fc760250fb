// File paths as this Linux program sees them: "/" is the only separator (a
// file name may hold "\"), absolute paths start with "/". Plus the names the
// page proposes when it saves a tab.

import { asciiCollationSteps, isPrintableAscii, sortAsciiTexts, type AsciiCollation } from './asciiCollation';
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
// Steps of the merge sort between two looks at the clock.
const MERGE_STEPS = 512;

/**
 * The order of `sortDirEntries`, found in slices of about `sliceMs` between which the page draws.
 * Folders and files are sorted apart. Names whose lower-cased form is printable ASCII are sorted by
 * the collator's own weights for those characters, where its order of such texts is theirs (see
 * asciiCollation.ts), without a call to the collator per comparison; the other names are sorted
 * with the collator and each is merged in at its place.
 */
export async function sortDirEntriesInSlices(entries: readonly DirEntry[], sliceMs = 8, atOnce = SORT_AT_ONCE): Promise<DirEntry[]> {
	if (entries.length <= atOnce) {
		return sortDirEntries(entries);
	}
	const steps = sortedEntrySteps(entries);
	let sliceEnd = performance.now() + sliceMs;
	for (; ;) {
		const step = steps.next();
		if (step.done) {
			return step.value;
		}
		if (performance.now() >= sliceEnd) {
			await nextTask();
			sliceEnd = performance.now() + sliceMs;
		}
	}
}

/** `sortDirEntries` as steps: the generator yields wherever the page may be given a turn. */
function* sortedEntrySteps(entries: readonly DirEntry[]): Generator<void, DirEntry[]> {
	const model = yield* asciiCollationSteps(collator());
	const folders: SortItem[] = [];
	const files: SortItem[] = [];
	for (let index = 0; index < entries.length; index++) {
		const entry = entries[index];
		(entry.isDir ? folders : files).push({ entry, index, key: entry.name.toLowerCase() });
		if (index % 4096 === 4095) {
			yield;
		}
	}
	const sorted: DirEntry[] = [];
	for (const group of [folders, files]) {
		for (const item of yield* sortedGroupSteps(group, model)) {
			sorted.push(item.entry);
		}
	}
	return sorted;
}

/** Items of one kind (all folders or all files), in listed order, sorted by `compareItems`. */
function* sortedGroupSteps(items: SortItem[], model: AsciiCollation | null): Generator<void, SortItem[]> {
	const ascii: SortItem[] = [];
	const others: SortItem[] = [];
	for (const item of items) {
		(model && isPrintableAscii(item.key) ? ascii : others).push(item);
	}
	// The model's sort keeps equal keys in listed order, as `compareItems` does by index.
	const asciiSorted: SortItem[] = [];
	if (model && ascii.length > 0) {
		const { order } = yield* sortAsciiTexts(model, ascii.map(item => item.key));
		for (let k = 0; k < order.length; k++) {
			asciiSorted.push(ascii[order[k]]);
		}
	}
	const othersSorted = yield* mergeSortSteps(others);
	if (othersSorted.length === 0) {
		return asciiSorted;
	}
	// Each other item goes after the ASCII items that sort before it, found by a galloping search.
	const out: SortItem[] = [];
	let next = 0;
	for (let k = 0; k < othersSorted.length; k++) {
		const item = othersSorted[k];
		let lo = next;
		let hi = next;
		for (let step = 1; hi < asciiSorted.length && compareItems(asciiSorted[hi], item) < 0; step *= 2) {
			lo = hi + 1;
			hi = lo + step;
		}
		hi = Math.min(hi, asciiSorted.length);
		while (lo < hi) {
			const mid = (lo + hi) >>> 1;
			if (compareItems(asciiSorted[mid], item) < 0) {
				lo = mid + 1;
			} else {
				hi = mid;
			}
		}
		for (; next < lo; next++) {
			out.push(asciiSorted[next]);
		}
		out.push(item);
		if (k % 64 === 63) {
			yield;
		}
	}
	for (; next < asciiSorted.length; next++) {
		out.push(asciiSorted[next]);
	}
	return out;
}

/** A merge sort, bottom up, by `compareItems`, yielding every few hundred steps. */
function* mergeSortSteps(input: readonly SortItem[]): Generator<void, SortItem[]> {
	let items = input.slice();
	let merged = new Array<SortItem>(items.length);
	const n = items.length;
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
				if (++steps === MERGE_STEPS) {
					steps = 0;
					yield;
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
	return items;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "{connection}-{yyyy}-{mm}-{dd}-{hhmm}.sql" in local time; "query" stands in for a tab without a connection. */
export function defaultSaveName(connectionName: string | null, now: Date): string {
	const stem = connectionName === null ? 'query' : connectionName.replace(/[^A-Za-z0-9_-]+/g, '-');
	const stamp = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}`;
	return `${stem}-${stamp}.sql`;
}
