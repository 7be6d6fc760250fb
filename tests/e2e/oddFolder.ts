// A folder of many entries for the explorer's big-folder tests: one in a
// thousand a folder, one in forty with a name that is hard to carry in JSON
// or to sort (quotes, backslashes, control characters, separators, what
// looks like the reply's own punctuation, emoji and accents).

import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export interface ListedEntry {
	name: string;
	path: string;
	isDir: boolean;
}

const ODD_NAMES = ['say "hi"', 'back\\slash\\', 'ctl\u0001\t\n\u007f', 'café 😀', '\u2028sep', '},{"x":1}', '],[', 'Zeta', 'ärger'];

/** Fills `dir` with `count` entries; what a listing of it holds, in the folder's own order. */
export function fillOddFolder(dir: string, count: number): ListedEntry[] {
	mkdirSync(dir, { recursive: true });
	for (let i = 0; i < count; i++) {
		const stem = i % 40 === 0 ? ODD_NAMES[(i / 40) % ODD_NAMES.length] : ['entry', 'Entry', 'q_'][i % 3];
		const name = `${stem}-${(i * 7919) % count}${i % 4 ? '.sql' : ''}`;
		if (i % 1000 === 0) {
			mkdirSync(join(dir, name));
		} else {
			writeFileSync(join(dir, name), '');
		}
	}
	return readdirSync(dir, { withFileTypes: true }).map(d => ({ name: d.name, path: join(dir, d.name), isDir: d.isDirectory() }));
}

/** Entries by the bytes of their names, to compare listings whatever their order. */
export const byName = (a: { name: string }, b: { name: string }): number => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
