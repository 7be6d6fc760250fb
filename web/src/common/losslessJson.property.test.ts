// The lossless reader against the engine's JSON.parse over generated
// documents: every reader (whole, sliced, streamed in pieces cut anywhere)
// gives the document's value, with the integers beyond 2^53 exact; a
// changed document that JSON.parse refuses is refused by every reader, and
// one it reads is read the same by every reader, up to the exact integers.

import { describe, expect, test } from 'vitest';
import { parseJsonLossless, parseJsonLosslessSliced, parseJsonLosslessStream, type JsonValue } from './losslessJson';
import { randomText, seededRandom, type SeededRandom } from './test-support/seededRandom';

/** A document's text and the value every reader must give for it. */
interface Doc {
	text: string;
	value: JsonValue;
}

const BLANKS = ['', '', '', ' ', '\n', '\t', '\r\n', '  '];
const FLOAT_LITERALS = ['0.5', '-0.0', '-0', '1e308', '1E+2', '5e-324', '2.2250738585072014e-308', '0.1', '-1.5e-7',
	'123456789012345678.5', '1e21', '9007199254740993.0', '12345678901234567890e0', '1.7976931348623157e308'];

function blank(random: SeededRandom): string {
	return random.pick(BLANKS);
}

/** An integer literal: safe ones, the bounds of the safe range, and long ones beyond it. */
function integerLiteral(random: SeededRandom): string {
	switch (random.below(5)) {
		case 0: return String(random.between(-1000, 1000));
		case 1: return random.pick(['9007199254740991', '-9007199254740991', '9007199254740992', '-9007199254740992',
			'1000000000000000', '9223372036854775807', '-9223372036854775808', '18446744073709551615']);
		case 2: return String(random.between(-(2 ** 31), 2 ** 31));
		default: {
			let digits = String(random.between(1, 9));
			for (let n = random.between(14, 24); n > 0; n--) {
				digits += String(random.below(10));
			}
			return random.chance(0.5) ? `-${digits}` : digits;
		}
	}
}

function integerValue(literal: string): number | bigint {
	const exact = BigInt(literal);
	return exact > BigInt(Number.MAX_SAFE_INTEGER) || exact < BigInt(Number.MIN_SAFE_INTEGER) ? exact : Number(literal);
}

/** A member as JSON.parse makes it: an own property, "__proto__" included. */
function setMember(object: { [key: string]: JsonValue }, key: string, value: JsonValue): void {
	Object.defineProperty(object, key, { value, enumerable: true, writable: true, configurable: true });
}

function generate(random: SeededRandom, depth: number): Doc {
	const kind = random.below(depth > 4 ? 6 : 9);
	switch (kind) {
		case 0: return { text: 'null', value: null };
		case 1: return random.chance(0.5) ? { text: 'true', value: true } : { text: 'false', value: false };
		case 2:
		case 3: {
			const literal = integerLiteral(random);
			return { text: literal, value: integerValue(literal) };
		}
		case 4: {
			const literal = random.pick(FLOAT_LITERALS);
			return { text: literal, value: Number(literal) };
		}
		case 5: {
			const text = randomText(random);
			return { text: JSON.stringify(text), value: text };
		}
		case 6:
		case 7: {
			const items: Doc[] = [];
			for (let n = random.below(6); n > 0; n--) {
				items.push(generate(random, depth + 1));
			}
			return {
				text: `[${blank(random)}${items.map(item => item.text).join(`${blank(random)},${blank(random)}`)}${blank(random)}]`,
				value: items.map(item => item.value),
			};
		}
		default: {
			const value: { [key: string]: JsonValue } = {};
			const members: string[] = [];
			const keys = ['a', 'b', 'cmd', '__proto__', 'constructor', 'rows', ''];
			for (let n = random.below(6); n > 0; n--) {
				const key = random.chance(0.6) ? random.pick(keys) : randomText(random, 4);
				const member = generate(random, depth + 1);
				members.push(`${JSON.stringify(key)}${blank(random)}:${blank(random)}${member.text}`);
				setMember(value, key, member.value);  // a repeated key keeps its last value
			}
			return { text: `{${blank(random)}${members.join(`${blank(random)},${blank(random)}`)}${blank(random)}}`, value };
		}
	}
}

/** A reply of result sets, the shape whose rows the readers take whole. */
function generateReply(random: SeededRandom, maxRows: number): Doc {
	const columns = random.between(1, 5);
	const rows: Doc[] = [];
	for (let n = random.below(maxRows + 1); n > 0; n--) {
		const cells: Doc[] = [];
		for (let c = 0; c < columns; c++) {
			const cell = random.chance(0.15)
				? { text: JSON.stringify(random.pick(['],[', ']', '[', '],["x"', '"]'])), value: '' }
				: generate(random, 5);
			if (cell.value === '') {
				cell.value = JSON.parse(cell.text) as string;
			}
			cells.push(cell);
		}
		rows.push({ text: `[${cells.map(c => c.text).join(',')}]`, value: cells.map(c => c.value) });
	}
	const names = Array.from({ length: columns }, (_, i) => `c${i}`);
	const text = `{"results":[{"columns":${JSON.stringify(names)},"rows":[${rows.map(r => r.text).join(',')}],`
		+ '"duration_ms":3,"rows_affected":null,"messages":[],"binary_columns":[]}],"error":null}';
	const value = {
		results: [{ columns: names, rows: rows.map(r => r.value), duration_ms: 3, rows_affected: null, messages: [], binary_columns: [] }],
		error: null,
	};
	return { text, value };
}

/** The text in pieces cut at random places (inside strings, numbers and pairs of halves too). */
function cutAnywhere(random: SeededRandom, text: string): string[] {
	const pieces: string[] = [];
	let at = 0;
	while (at < text.length) {
		const size = random.chance(0.3) ? random.between(1, 3) : random.between(1, Math.max(1, text.length >> 2));
		pieces.push(text.slice(at, at + size));
		at += size;
	}
	return pieces;
}

/** The value with its exact integers as the engine's numbers, as JSON.parse gives them. */
function asEngineNumbers(value: JsonValue): unknown {
	if (typeof value === 'bigint') {
		return Number(value);
	}
	if (Array.isArray(value)) {
		return value.map(asEngineNumbers);
	}
	if (value !== null && typeof value === 'object') {
		const out: { [key: string]: unknown } = {};
		for (const key of Object.keys(value)) {
			Object.defineProperty(out, key, { value: asEngineNumbers(value[key]), enumerable: true, writable: true, configurable: true });
		}
		return out;
	}
	return value;
}

/** Every exact integer of the value lies beyond the safe integers. */
function exactOnlyBeyondSafe(value: JsonValue): boolean {
	if (typeof value === 'bigint') {
		return value > BigInt(Number.MAX_SAFE_INTEGER) || value < BigInt(Number.MIN_SAFE_INTEGER);
	}
	if (value !== null && typeof value === 'object') {
		return Object.values(value).every(exactOnlyBeyondSafe);
	}
	return true;
}

async function readAllWays(random: SeededRandom, text: string): Promise<JsonValue[]> {
	return [
		parseJsonLossless(text),
		await parseJsonLosslessSliced(text, random.chance(0.1) ? 0 : 8),
		await parseJsonLosslessStream(cutAnywhere(random, text), { onProgress: () => { } }),
	];
}

/** Small changes of a text: a character dropped, put in, replaced or a slice repeated. */
function mutate(random: SeededRandom, text: string): string {
	const at = random.below(text.length + 1);
	const character = random.pick([...',:[]{}"\\-+.0123456789eE tnuf', '\uD83D', 'é']);
	switch (random.below(4)) {
		case 0: return text.slice(0, at) + text.slice(at + 1);
		case 1: return text.slice(0, at) + character + text.slice(at);
		case 2: return text.slice(0, at) + character + text.slice(at + 1);
		default: {
			const end = Math.min(text.length, at + random.between(1, 8));
			return text.slice(0, end) + text.slice(at, end) + text.slice(end);
		}
	}
}

describe('the lossless reader against JSON.parse', () => {
	test('generated documents read as their values, whole, sliced and streamed', async () => {
		const random = seededRandom(0x5eed01);
		for (let n = 0; n < 400; n++) {
			const doc = random.chance(0.2) ? generateReply(random, 40) : generate(random, 0);
			const framed = `${blank(random)}${doc.text}${blank(random)}`;
			expect(asEngineNumbers(doc.value), framed).toEqual(JSON.parse(framed));
			for (const read of await readAllWays(random, framed)) {
				expect(read, framed).toEqual(doc.value);
			}
		}
	});

	test('replies past the readers\' batch sizes read as their values when streamed in pieces of any size', async () => {
		const random = seededRandom(0x5eed02);
		for (let n = 0; n < 3; n++) {
			const doc = generateReply(random, 4000);
			expect(asEngineNumbers(doc.value)).toEqual(JSON.parse(doc.text));
			for (const read of await readAllWays(random, doc.text)) {
				expect(read).toEqual(doc.value);
			}
		}
	});

	test('changed documents are refused where JSON.parse refuses them and read as it reads them elsewhere', async () => {
		const random = seededRandom(0x5eed03);
		for (let n = 0; n < 3000; n++) {
			let text = (random.chance(0.2) ? generateReply(random, 6) : generate(random, 0)).text;
			for (let k = random.between(1, 3); k > 0; k--) {
				text = mutate(random, text);
			}
			let expected: unknown;
			let refused = false;
			try {
				expected = JSON.parse(text);
			} catch {
				refused = true;
			}
			const ways = n % 10 === 0 ? await Promise.allSettled(await readAllWaysSettled(random, text)) : [settle(() => parseJsonLossless(text))];
			for (const way of ways) {
				if (refused) {
					expect(way.status, text).toBe('rejected');
				} else {
					expect(way.status, text).toBe('fulfilled');
					const value = (way as PromiseFulfilledResult<JsonValue>).value;
					expect(asEngineNumbers(value), text).toEqual(expected);
					expect(exactOnlyBeyondSafe(value), text).toBe(true);
				}
			}
		}
	});
});

function settle(read: () => JsonValue): PromiseSettledResult<JsonValue> {
	try {
		return { status: 'fulfilled', value: read() };
	} catch (reason) {
		return { status: 'rejected', reason };
	}
}

async function readAllWaysSettled(random: SeededRandom, text: string): Promise<Promise<JsonValue>[]> {
	return [
		Promise.resolve().then(() => parseJsonLossless(text)),
		parseJsonLosslessSliced(text),
		parseJsonLosslessStream(cutAnywhere(random, text)),
	];
}
