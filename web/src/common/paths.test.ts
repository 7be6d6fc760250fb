import { describe, expect, test } from 'vitest';
import { loadExplorerState, saveExplorerState, EXPLORER_STORAGE_KEY, type TextStorage } from './explorerState';
import { baseName, defaultSaveName, isAbsolutePath, isSqlFile, sortDirEntries, sortDirEntriesInSlices } from './paths';

describe('Linux paths', () => {
	test.each<[string, string]>([
		['/home/u/report.sql', 'report.sql'], ['/home/u/sql/', 'sql'], ['/home/u/a\\b.sql', 'a\\b.sql'], ['bare.sql', 'bare.sql'],
		['/', ''], ['C:\\work\\x.sql', 'C:\\work\\x.sql'],
	])('baseName(%j)', (path, expected) => {
		expect(baseName(path)).toBe(expected);
	});

	test.each<[string, boolean]>([
		['/x.sql', true], ['/', true], ['x.sql', false], ['./x.sql', false], ['C:/x.sql', false], ['\\\\server\\share\\x.sql', false], ['', false],
	])('isAbsolutePath(%j)', (path, expected) => {
		expect(isAbsolutePath(path)).toBe(expected);
	});

	test('SQL files by extension in any case, folders included', () => {
		expect(['a.sql', 'B.SQL', 'old.sql', 'x.sqlite', 'sql'].map(isSqlFile)).toEqual([true, true, true, false, false]);
	});

	test('folders first, then by lower-cased name; equal names keep their order', () => {
		const e = (name: string, isDir = false) => ({ name, path: `/r/${name}`, isDir });
		const sorted = sortDirEntries([e('b.sql'), e('Zeta', true), e('A.sql'), e('alpha', true), e('B.sql'), e('a.sql')]);
		expect(sorted.map(x => x.name)).toEqual(['alpha', 'Zeta', 'A.sql', 'a.sql', 'b.sql', 'B.sql']);
	});

	test('a big listing sorted in slices comes in exactly the order of the sort at once, in the collator\'s order', async () => {
		// Punctuation the collator puts before digits, accents, other scripts, case, duplicates and folders.
		const parts = ['a', 'B', '_', '-', '.', ' ', '1', '10', '2', 'é', 'e', 'Ö', 'ß', 'ch', 'ж', '日本', '~', '$', 'ǅ'];
		const e = (i: number) => {
			const name = [i % 19, (i * 7) % 19, (i * 13) % 19, i % 3].map(k => parts[k]).join('') + (i % 5 === 0 ? '.sql' : '');
			return { name, path: `/r/${i}/${name}`, isDir: i % 11 === 0 };
		};
		const listing = Array.from({ length: 3001 }, (_, i) => e((i * 104729) % 2003));
		const collator = new Intl.Collator();
		const collatorSort = (list: typeof listing) => list.map((entry, index) => ({ entry, index, key: entry.name.toLowerCase() }))
			.sort((a, b) => (a.entry.isDir === b.entry.isDir ? 0 : a.entry.isDir ? -1 : 1) || collator.compare(a.key, b.key) || a.index - b.index)
			.map(item => item.entry);
		const atOnce = sortDirEntries(listing);
		expect(atOnce).toEqual(collatorSort(listing));
		// No time for a slice: a turn after every few hundred comparisons.
		expect(await sortDirEntriesInSlices(listing, 0, 0)).toEqual(atOnce);
		expect(await sortDirEntriesInSlices(listing.slice(0, 1), 0, 0)).toEqual(listing.slice(0, 1));
		expect(await sortDirEntriesInSlices([], 0, 0)).toEqual([]);
	});

	test('a big listing of mostly ASCII names, a few others among them, sorts in the collator\'s order', async () => {
		// Case pairs that fold to one key keep their listed order; punctuation, digits and blanks mixed in.
		const stems = ['report', 'Report', 'q', 'migration_', 'Zeta', 'a-b', 'a_b', 'a b', 'a.b', '~x', '10', '9', 'ab', 'AB'];
		const others = ['é', 'Ö', 'ß', 'ж', '日本', 'İ', 'K', 'ǅ', 'z\u0301'];
		const listing = Array.from({ length: 20_000 }, (_, i) => {
			const name = i % 997 === 0
				? `${others[i % others.length]}${i % 13}`
				: `${stems[i % stems.length]}-${(i * 7919) % 5000}${['.sql', '.txt', '.SQL', ''][i % 4]}`;
			return { name, path: `/r/${i}`, isDir: i % 500 === 0 };
		});
		const collator = new Intl.Collator();
		const expected = listing.map((entry, index) => ({ entry, index, key: entry.name.toLowerCase() }))
			.sort((a, b) => (a.entry.isDir === b.entry.isDir ? 0 : a.entry.isDir ? -1 : 1) || collator.compare(a.key, b.key) || a.index - b.index)
			.map(item => item.entry);
		expect(await sortDirEntriesInSlices(listing)).toEqual(expected);
		expect(await sortDirEntriesInSlices(listing.filter(entry => !others.some(o => entry.name.startsWith(o))), 0)).toEqual(
			expected.filter(entry => !others.some(o => entry.name.startsWith(o))));
	});

	test.each<[string | null, string]>([
		['Prod DB', 'Prod-DB-2024-03-05-0907.sql'], [null, 'query-2024-03-05-0907.sql'], ['a/b: ü_x-1', 'a-b-_x-1-2024-03-05-0907.sql'],
	])('default save name for %j', (name, expected) => {
		expect(defaultSaveName(name, new Date(2024, 2, 5, 9, 7))).toBe(expected);
	});
});

describe('the explorer state in storage', () => {
	const storage = (text: string | null): TextStorage & { written: string | null } => ({
		written: null,
		getItem: key => (key === EXPLORER_STORAGE_KEY ? text : null),
		setItem(_key, value) {
			this.written = value;
		},
	});

	test.each<[string, string | null, object]>([
		['missing', null, { rootPath: null, expanded: [], collapsed: false }],
		['not JSON', '{', { rootPath: null, expanded: [], collapsed: false }],
		['kept as stored', '{"rootPath":"/w","expanded":["/w","/w/a"],"collapsed":true}', { rootPath: '/w', expanded: ['/w', '/w/a'], collapsed: true }],
		['wrong types', '{"rootPath":"","expanded":["/w",3,null],"collapsed":"true"}', { rootPath: null, expanded: ['/w'], collapsed: false }],
		['expanded not a list', '{"rootPath":5,"expanded":"/w","collapsed":1}', { rootPath: null, expanded: [], collapsed: false }],
	])('%s', (_label, text, expected) => {
		expect(loadExplorerState(storage(text))).toEqual(expected);
	});

	test('written compactly in key order; a storage that throws is ignored', () => {
		const target = storage(null);
		saveExplorerState(target, { collapsed: false, expanded: ['/w'], rootPath: '/w' } as never);
		expect(target.written).toBe('{"rootPath":"/w","expanded":["/w"],"collapsed":false}');
		const broken: TextStorage = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
		expect(loadExplorerState(broken)).toEqual({ rootPath: null, expanded: [], collapsed: false });
		expect(() => saveExplorerState(broken, { rootPath: null, expanded: [], collapsed: false })).not.toThrow();
	});
});
