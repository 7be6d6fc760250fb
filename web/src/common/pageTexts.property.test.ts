// The page's own texts read back as written, over generated contents: the
// query history and the session through their JSON texts (and the history
// through the argument texts the back end gets), and a file's text through
// the form it was read in. A stored text holding more than the readers keep
// reads the same once written again.

import { describe, expect, test } from 'vitest';
import { fileTextToWrite, readFileText } from './fileText';
import {
	historyEntriesArgsText, historyLogArgsText, makeHistoryEntry, parseHistoryLog, serializeHistoryLog, type HistoryEntry,
} from './historyLog';
import { buildSessionSnapshot, parseSessionSnapshot, serializeSessionSnapshot, type SessionTabRecord } from './sessionSnapshot';
import { randomText, seededRandom, type SeededRandom } from './test-support/seededRandom';

function generateEntry(random: SeededRandom): HistoryEntry {
	const entry = makeHistoryEntry({
		sql: randomText(random, 20),
		connectionId: randomText(random, 3),
		connectionName: randomText(random, 3),
		durationMs: random.next() * 10_000,
		rows: random.below(1000),
		rowsAffected: random.chance(0.5) ? null : random.below(100),
		error: random.chance(0.7) ? null : randomText(random, 6),
	}, new Date(random.between(0, 4_000_000_000_000)), () => random.next());
	if (random.chance(0.1)) {
		entry.truncated = true;
	}
	return entry;
}

/** Any JSON value, for members and elements the readers must pass over. */
function junk(random: SeededRandom): unknown {
	return random.pick<unknown>([null, true, 0, -1.5, 'x', [], {}, [1, 'a'], { id: 'only' }, { version: 1 }, randomText(random, 3)]);
}

/** An entry as another writer may have left it: members in another order, extra members, odd values. */
function looseEntry(random: SeededRandom, entry: HistoryEntry): Record<string, unknown> {
	const loose: Record<string, unknown> = { ...entry, extra: junk(random) };
	if (random.chance(0.3)) {
		loose.truncated = random.pick<unknown>(['true', 1, null, false]);
	}
	if (random.chance(0.3)) {
		loose.rowsAffected = random.pick<unknown>(['3', null, true]);
	}
	const keys = Object.keys(loose);
	for (let i = keys.length - 1; i > 0; i--) {
		const j = random.below(i + 1);
		[keys[i], keys[j]] = [keys[j], keys[i]];
	}
	return Object.fromEntries(keys.map(k => [k, loose[k]]));
}

function generateTabs(random: SeededRandom): SessionTabRecord[] {
	return Array.from({ length: random.below(8) }, () => ({
		filePath: random.pick([null, undefined, '', `/home/u/${randomText(random, 3)}.sql`]),
		content: randomText(random, 30),
		connectionId: random.pick([null, undefined, randomText(random, 2)]),
		dirty: random.chance(0.3),
	}));
}

const LINE_PIECES = ['a', 'SELECT 1;', '\n', '\r\n', '\r', '\r\r\n', '\n\r', 'é', '\uFEFF', ' ', '\u2028'];

describe('the page\'s texts read back as written', () => {
	test('a history log and its argument texts give back the entries', () => {
		const random = seededRandom(0x4157);
		for (let n = 0; n < 300; n++) {
			const entries = Array.from({ length: random.below(12) }, () => generateEntry(random));
			const text = serializeHistoryLog(entries);
			expect(parseHistoryLog(text)).toEqual(entries);
			expect((JSON.parse(historyLogArgsText(entries)) as { state: string }).state).toBe(text);
			const fresh = JSON.parse((JSON.parse(historyEntriesArgsText(entries)) as { entries: string }).entries) as unknown;
			expect(fresh).toEqual(entries);
		}
	});

	test('a log with foreign members and elements keeps its entries, and reads the same once written again', () => {
		const random = seededRandom(0x4158);
		for (let n = 0; n < 300; n++) {
			const entries = Array.from({ length: random.below(10) }, () => generateEntry(random));
			const elements: unknown[] = [];
			for (const entry of entries) {
				while (random.chance(0.3)) {
					elements.push(junk(random));
				}
				elements.push(looseEntry(random, entry));
			}
			const stored = JSON.stringify({ entries: elements, other: junk(random), version: 1 }, null, random.chance(0.5) ? 1 : 0);
			const read = parseHistoryLog(stored);
			expect(read).not.toBeNull();
			expect(read!.map(e => e.id)).toEqual(entries.map(e => e.id));
			expect(read!.map(e => e.sql)).toEqual(entries.map(e => e.sql));
			expect(parseHistoryLog(serializeHistoryLog(read!))).toEqual(read);
		}
	});

	test('a session gives back its tabs, and a stored session reads the same once written again', () => {
		const random = seededRandom(0x5e55);
		for (let n = 0; n < 300; n++) {
			const records = generateTabs(random);
			const snapshot = buildSessionSnapshot(records, random.between(-2, 9), new Date(random.between(0, 4_000_000_000_000)));
			expect(parseSessionSnapshot(serializeSessionSnapshot(snapshot))).toEqual(snapshot);
			expect(snapshot.tabs.map(t => t.content)).toEqual(records.map(r => r.content));

			const stored = JSON.stringify({
				version: 1, savedAt: random.pick<unknown>([snapshot.savedAt, 5, null]), activeIndex: random.pick<unknown>([snapshot.activeIndex, -3, 2.7, 'x', 1e9]),
				tabs: snapshot.tabs.flatMap(tab => (random.chance(0.2) ? [junk(random), { ...tab, extra: 1 }] : [tab])),
			});
			const read = parseSessionSnapshot(stored);
			expect(read).not.toBeNull();
			expect(read!.tabs.map(t => t.content)).toEqual(snapshot.tabs.map(t => t.content));
			expect(read!.activeIndex).toBeGreaterThanOrEqual(0);
			expect(read!.activeIndex).toBeLessThanOrEqual(Math.max(0, read!.tabs.length - 1));
			expect(parseSessionSnapshot(serializeSessionSnapshot(read!))).toEqual(read);
		}
	});

	test('a file\'s text is written back byte for byte in its own form, or with one line ending when it had several', () => {
		const random = seededRandom(0xf11e);
		for (let n = 0; n < 2000; n++) {
			let raw = random.chance(0.3) ? '\uFEFF' : '';
			for (let k = random.below(16); k > 0; k--) {
				raw += random.pick(LINE_PIECES);
			}
			const { text, form } = readFileText(raw);
			expect(form.bom ? `\uFEFF${text}` : text).toBe(raw);
			const written = fileTextToWrite(text, form);
			if (!form.mixed) {
				expect(written).toBe(raw);
			} else {
				expect(written).toBe(raw.replace(/\r\n|\r|\n/g, form.ending!));
			}
			// What was written reads in the same form, with no mix left.
			const again = readFileText(written);
			expect(again.form).toEqual({ ...form, mixed: false });
			expect(fileTextToWrite(again.text, again.form)).toBe(written);
		}
	});
});
