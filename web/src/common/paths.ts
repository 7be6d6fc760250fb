// File paths as this Linux program sees them: "/" is the only separator (a
// file name may hold "\"), absolute paths start with "/". Plus the names the
// page proposes when it saves a tab.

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

const collator = new Intl.Collator();

/** Folders first, then files; each by lower-cased name in the locale's order, ties in listed order. */
export function sortDirEntries(entries: readonly DirEntry[]): DirEntry[] {
	return entries
		.map((entry, index) => ({ entry, index, key: entry.name.toLowerCase() }))
		.sort((a, b) => (a.entry.isDir === b.entry.isDir ? 0 : a.entry.isDir ? -1 : 1)
			|| collator.compare(a.key, b.key) || a.index - b.index)
		.map(item => item.entry);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "{connection}-{yyyy}-{mm}-{dd}-{hhmm}.sql" in local time; "query" stands in for a tab without a connection. */
export function defaultSaveName(connectionName: string | null, now: Date): string {
	const stem = connectionName === null ? 'query' : connectionName.replace(/[^A-Za-z0-9_-]+/g, '-');
	const stamp = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}`;
	return `${stem}-${stamp}.sql`;
}
