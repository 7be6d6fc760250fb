import { describe, expect, test } from 'vitest';
import {
	buildSessionSnapshot, parseSessionSnapshot, planSessionRestore, SaveSchedule, serializeSessionSnapshot, truncateUtf8, utf8ByteLength,
	type SessionTabRecord,
} from './sessionSnapshot';

const at = new Date('2024-03-05T09:07:00.000Z');
const MiB = 1_048_576;

function record(content: string, fields: Partial<SessionTabRecord> = {}): SessionTabRecord {
	return { filePath: null, content, connectionId: null, dirty: false, ...fields };
}

describe('the stored session text', () => {
	test('keys in their order, empty paths as null, the unsaved mark only on changed tabs', () => {
		const snapshot = buildSessionSnapshot([
			record('SELECT 1;', { filePath: '/home/u/a.sql', connectionId: 'c-1' }),
			record('-- draft\n"quoted" ✓', { filePath: '', dirty: true }),
			record('x', { filePath: '/home/u/b.sql', dirty: true, connectionId: undefined }),
		], 1, at);
		expect(serializeSessionSnapshot(snapshot)).toBe(
			'{"version":1,"savedAt":"2024-03-05T09:07:00.000Z","tabs":['
			+ '{"filePath":"/home/u/a.sql","content":"SELECT 1;","connectionId":"c-1","truncated":false},'
			+ '{"filePath":null,"content":"-- draft\\n\\"quoted\\" ✓","connectionId":null,"truncated":false,"dirty":true},'
			+ '{"filePath":"/home/u/b.sql","content":"x","connectionId":null,"truncated":false,"dirty":true}'
			+ '],"activeIndex":1}');
	});

	test('an empty tab list is written too', () => {
		expect(serializeSessionSnapshot(buildSessionSnapshot([], 3, at)))
			.toBe('{"version":1,"savedAt":"2024-03-05T09:07:00.000Z","tabs":[],"activeIndex":0}');
	});

	test('only the first 50 tabs are kept and the active position is limited to them', () => {
		const records = Array.from({ length: 60 }, (_, i) => record(`-- ${i}`));
		const snapshot = buildSessionSnapshot(records, 54, at);
		expect(snapshot.tabs).toHaveLength(50);
		expect(snapshot.tabs[49].content).toBe('-- 49');
		expect(snapshot.activeIndex).toBe(49);
	});

	test.each<[string, string, boolean, string]>([
		['2,000,000 bytes are cut to 1 MiB', 'a'.repeat(2_000_000), true, 'a'.repeat(MiB)],
		['exactly 1 MiB is kept whole', 'b'.repeat(MiB), false, 'b'.repeat(MiB)],
		['a character cut in two ends as U+FFFD', `${'c'.repeat(MiB - 1)}é`, true, `${'c'.repeat(MiB - 1)}\uFFFD`],
		['a four-byte character cut', `${'d'.repeat(MiB - 2)}😀`, true, `${'d'.repeat(MiB - 2)}\uFFFD`],
	])('%s', (_label, content, truncated, stored) => {
		const [tab] = buildSessionSnapshot([record(content)], 0, at).tabs;
		expect(tab.truncated).toBe(truncated);
		expect(tab.content === stored).toBe(true);
	});

	test('the key of a whole text stored beside is kept with the cut text only', () => {
		const tabs = buildSessionSnapshot([
			record('e'.repeat(MiB + 1), { dirty: true, sideKey: 'k-1' }),
			record('short', { dirty: true, sideKey: 'k-2' }),
		], 0, at).tabs;
		expect(tabs.map(tab => [tab.truncated, tab.sideKey])).toEqual([[true, 'k-1'], [false, undefined]]);
		expect(parseSessionSnapshot(serializeSessionSnapshot({ version: 1, savedAt: '', activeIndex: 0, tabs }))!.tabs[0].sideKey).toBe('k-1');
	});

	test('truncateUtf8 counts bytes, not characters', () => {
		expect(truncateUtf8('ééé', 4)).toBe('éé');
		expect(truncateUtf8('ééé', 5)).toBe('éé\uFFFD');
		expect(truncateUtf8('abc', 3)).toBe('abc');
	});

	// Long texts are measured and cut a slice at a time: the answers must be those of the whole text encoded.
	const encoder = new TextEncoder();
	const long = (unit: string) => `${unit.repeat(Math.ceil(1.2 * MiB / unit.length))}a\u{1F600}${'é'.repeat(65_535)}\u{1F600}\ud800x\udc00`;
	test.each<[string, string]>([
		['ASCII', 'SELECT 1;\n'],
		['pairs that fall on every slice end', '\u{1F600}'],
		['two- and three-byte characters', 'é€'],
		['lone surrogates', '\ud800\udfff\udfff'],
	])('a long text of %s measures and cuts as the whole of it encoded would', (_what, unit) => {
		const text = long(unit);
		const bytes = encoder.encode(text);
		expect(utf8ByteLength(text)).toBe(bytes.length);
		for (const max of [MiB - 1, MiB, MiB + 1, bytes.length - 1, bytes.length]) {
			// A text that is not cut comes back as it is, lone surrogates and all.
			expect(truncateUtf8(text, max)).toBe(max >= bytes.length ? text : new TextDecoder().decode(bytes.subarray(0, max)));
		}
	});
});

describe('reading the stored session', () => {
	const tab = (fields: Record<string, unknown>) => ({ filePath: null, content: 'x', connectionId: null, truncated: false, ...fields });
	const text = (fields: Record<string, unknown>) => JSON.stringify({ version: 1, savedAt: 's', tabs: [tab({}), tab({}), tab({})], ...fields });

	test.each<[string, string, number]>([
		['7.9 with three tabs: the third', text({ activeIndex: 7.9 }), 2],
		['1.9: rounded down', text({ activeIndex: 1.9 }), 1],
		['-3: the first', text({ activeIndex: -3 }), 0],
		['"2" as a string: the first', text({ activeIndex: '2' }), 0],
		['missing: the first', text({ activeIndex: undefined }), 0],
		['infinite (as JSON cannot hold it, a huge number): the last', text({ activeIndex: 1e308 }), 2],
	])('activeIndex %s', (_label, stored, expected) => {
		expect(parseSessionSnapshot(stored)?.activeIndex).toBe(expected);
	});

	test.each<[string, string]>([
		['not JSON', '{"version":1,'],
		['not an object', '[1]'],
		['version 2', JSON.stringify({ version: 2, tabs: [] })],
		['version "1"', JSON.stringify({ version: '1', tabs: [] })],
		['tabs not a list', JSON.stringify({ version: 1, tabs: {} })],
	])('%s restores nothing', (_label, stored) => {
		expect(parseSessionSnapshot(stored)).toBeNull();
	});

	test('tabs of the wrong shape are skipped, the rest read as stored', () => {
		const snapshot = parseSessionSnapshot(JSON.stringify({
			version: 1, savedAt: 5, activeIndex: 1, tabs: [
				tab({ content: 1 }), tab({ filePath: 3 }), tab({ connectionId: false }), 'tab', null,
				tab({ filePath: '', truncated: 'yes', content: 'kept' }),
				tab({ filePath: '/a.sql', truncated: true, dirty: true, connectionId: 'c' }),
				{ filePath: null, content: 'no flags', connectionId: null },
			],
		}));
		expect(snapshot).toEqual({
			version: 1, savedAt: '', activeIndex: 1, tabs: [
				{ filePath: null, content: 'kept', connectionId: null, truncated: false },
				{ filePath: '/a.sql', content: 'x', connectionId: 'c', truncated: true, dirty: true },
				{ filePath: null, content: 'no flags', connectionId: null, truncated: false },
			],
		});
	});

	test('a written snapshot reads back as written', () => {
		const built = buildSessionSnapshot([record('a', { filePath: '/x.sql', dirty: true }), record('b', { connectionId: 'c' })], 1, at);
		expect(parseSessionSnapshot(serializeSessionSnapshot(built))).toEqual(built);
	});
});

describe('the restore plan', () => {
	test('kinds, kept connections and the unsaved text of changed tabs', () => {
		const snapshot = parseSessionSnapshot(JSON.stringify({
			version: 1, savedAt: '', activeIndex: 0, tabs: [
				{ filePath: '/home/u/a.sql', content: 'old', connectionId: 'kept', truncated: false },
				{ filePath: 'picked.sql', content: 'from the file input', connectionId: 'gone', truncated: false },
				{ filePath: '/home/u/b.sql', content: 'unsaved', connectionId: null, truncated: false, dirty: true },
				{ filePath: '/home/u/c.sql', content: 'cut', connectionId: null, truncated: true, dirty: true },
				{ filePath: '/home/u/d.sql', content: 'cut but saved', connectionId: null, truncated: true },
				{ filePath: 'C:\\sql\\e.sql', content: 'not a path here', connectionId: null, truncated: false },
				{ filePath: '/home/u/f.sql', content: 'cut, kept whole beside', connectionId: null, truncated: true, dirty: true, sideKey: 'k-1' },
				{ filePath: null, content: 'a scratch tab kept whole beside', connectionId: null, truncated: true, dirty: true, sideKey: 'k-2' },
			],
		}))!;
		const plan = planSessionRestore(snapshot, new Set(['kept']));
		expect(plan.tabs.map(t => [t.kind, t.filePath, t.connectionId, t.truncated, t.dirty, t.sideKey])).toEqual([
			['file', '/home/u/a.sql', 'kept', false, false, null],
			['scratch', null, null, false, false, null],
			['file', '/home/u/b.sql', null, false, true, null],
			// Still on its file: the tab says that its text was cut, and a Save asks first.
			['file', '/home/u/c.sql', null, true, true, null],
			// Saved since: read from the file again, whatever was stored.
			['file', '/home/u/d.sql', null, true, false, null],
			['scratch', null, null, false, false, null],
			['file', '/home/u/f.sql', null, true, true, 'k-1'],
			['scratch', null, null, true, true, 'k-2'],
		]);
	});
});

describe('when the session is written', () => {
	test('1000 ms after the last change, but at most 5000 ms after the first unsaved one', () => {
		const schedule = new SaveSchedule();
		expect(schedule.pending).toBe(false);
		expect(schedule.change(10_000)).toBe(11_000);
		expect(schedule.change(13_500)).toBe(14_500);
		expect(schedule.change(14_200)).toBe(15_000);
		expect(schedule.change(14_900)).toBe(15_000);
		expect(schedule.pending).toBe(true);
		schedule.written();
		expect(schedule.pending).toBe(false);
		expect(schedule.change(15_100)).toBe(16_100);
	});
});
