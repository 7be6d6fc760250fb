// Parses JSON text without losing integer precision. Integers outside the
// safe range of a double (beyond ±(2^53 − 1)) come back as BigInt; every other
// number is a plain number, exactly as JSON.parse would give it. Replies from
// the back end carry 64-bit cells (bigint columns), so the bridge reads every
// envelope through here.

import { nextTask } from './nextTask';

/** A value read from JSON text; integers beyond 2^53 are BigInt. */
export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue };

/** Thrown for text that is not JSON; the message names the offset. */
export class JsonSyntaxError extends SyntaxError {
	constructor(message: string, readonly offset: number) {
		super(`${message} at offset ${offset}`);
		this.name = 'JsonSyntaxError';
	}
}

const enum Ch {
	Tab = 9, LineFeed = 10, CarriageReturn = 13, Space = 32, Quote = 34, Plus = 43, Comma = 44, Minus = 45,
	Dot = 46, Zero = 48, Nine = 57, Colon = 58, UpperE = 69, BracketOpen = 91, Backslash = 92,
	BracketClose = 93, LowerE = 101, BraceOpen = 123, BraceClose = 125,
}

// A number literal starts the text or follows "[", "," or ":" (white space
// between). No such literal with 16 leading digits means no integer can pass
// 2^53 (15 digits stay below 10^15), so the engine's own parser is exact.
// Digit runs in fractions and exponents never match; a match inside a string
// only costs the careful path.

function isDigitAt(text: string, at: number): boolean {
	const c = text.charCodeAt(at);
	return c >= Ch.Zero && c <= Ch.Nine;
}

/**
 * Whether the text (from `start` to `end`, read as a text of its own) may
 * hold an integer literal of 16 digits or more.
 */
function mayHoldLongInteger(text: string, start = 0, end = text.length): boolean {
	// Every run of 16 digits holds a position that is a multiple of 16 plus
	// 15, and with it that position minus or plus 8: most looks at the text
	// stop there.
	for (let at = start + 15; at < end; at += 16) {
		if (!isDigitAt(text, at) || (!isDigitAt(text, at - 8) && (at + 8 >= end || !isDigitAt(text, at + 8)))) {
			continue;
		}
		let first = at;
		while (first > start && isDigitAt(text, first - 1)) {
			first--;
		}
		let stop = at + 1;
		while (stop < end && isDigitAt(text, stop)) {
			stop++;
		}
		if (stop - first >= 16 && followsPunctuation(text, first, start)) {
			return true;
		}
		// The next look lands at least 15 places past this run.
		at = stop - 1;
	}
	return false;
}

/**
 * Whether the digits at `start` begin a number token: at the text's start (`from`) or after "[", "," or ":" (a sign
 * and blanks between).
 */
function followsPunctuation(text: string, start: number, from = 0): boolean {
	let before = start - 1;
	if (before >= from && text.charCodeAt(before) === Ch.Minus) {
		before--;
	}
	for (; before >= from; before--) {
		const c = text.charCodeAt(before);
		if (c !== Ch.Space && c !== Ch.Tab && c !== Ch.LineFeed && c !== Ch.CarriageReturn) {
			return c === Ch.BracketOpen || c === Ch.Comma || c === Ch.Colon;
		}
	}
	return true;
}

const MAX_SAFE_NUMBER = Number.MAX_SAFE_INTEGER;

/**
 * Whether a value the engine's parser gave holds a number beyond the safe
 * integers. An integer literal past 2^53 − 1 reads as such a number, so
 * without one the engine's value is exact; a large float only costs the
 * careful path. (For a row just read: its cells are at hand, cheaper to look
 * at than its text.)
 */
function holdsUnsafeNumber(value: unknown): boolean {
	if (typeof value === 'number') {
		return value > MAX_SAFE_NUMBER || value < -MAX_SAFE_NUMBER;
	}
	if (typeof value !== 'object' || value === null) {
		return false;
	}
	if (Array.isArray(value)) {
		for (let i = 0; i < value.length; i++) {
			const item: unknown = value[i];
			if (typeof item === 'number') {
				if (item > MAX_SAFE_NUMBER || item < -MAX_SAFE_NUMBER) {
					return true;
				}
			} else if (typeof item === 'object' && item !== null && holdsUnsafeNumber(item)) {
				return true;
			}
		}
		return false;
	}
	for (const key in value) {
		if (holdsUnsafeNumber((value as Record<string, unknown>)[key])) {
			return true;
		}
	}
	return false;
}

/**
 * Parses a JSON text. Throws `JsonSyntaxError` (or the engine's SyntaxError
 * on the fast path) for malformed text.
 */
export function parseJsonLossless(text: string): JsonValue {
	if (!mayHoldLongInteger(text)) {
		return JSON.parse(text) as JsonValue;
	}
	return new LosslessParser(text).parseDocument();
}

const MAX_DEPTH = 512;

class LosslessParser {
	protected pos = 0;
	protected depth = 0;

	constructor(protected text: string) { }

	parseDocument(): JsonValue {
		this.skipSpace();
		const value = this.parseValue();
		this.skipSpace();
		if (this.pos !== this.text.length) {
			this.fail('unexpected text after the value');
		}
		return value;
	}

	protected fail(message: string): never {
		throw new JsonSyntaxError(message, this.pos);
	}

	protected skipSpace(): void {
		this.pos = skipBlanks(this.text, this.pos);
	}

	protected parseValue(): JsonValue {
		const c = this.text.charCodeAt(this.pos);
		switch (c) {
			case Ch.Quote: return this.parseString();
			case Ch.BraceOpen: return this.parseObject();
			case Ch.BracketOpen: return this.parseArray();
			case 116 /* t */: return this.parseWord('true', true);
			case 102 /* f */: return this.parseWord('false', false);
			case 110 /* n */: return this.parseWord('null', null);
			default:
				if (c === Ch.Minus || (c >= Ch.Zero && c <= Ch.Nine)) {
					return this.parseNumber();
				}
				return this.fail(Number.isNaN(c) ? 'unexpected end of text' : 'unexpected character');
		}
	}

	private parseWord<T extends JsonValue>(word: string, value: T): T {
		if (!this.text.startsWith(word, this.pos)) {
			this.fail('unexpected character');
		}
		this.pos += word.length;
		return value;
	}

	protected enter(): void {
		if (++this.depth > MAX_DEPTH) {
			this.fail('nesting too deep');
		}
	}

	private parseArray(): JsonValue[] {
		this.enter();
		this.pos++;
		const items: JsonValue[] = [];
		this.skipSpace();
		if (this.text.charCodeAt(this.pos) === Ch.BracketClose) {
			this.pos++;
			this.depth--;
			return items;
		}
		for (; ;) {
			this.skipSpace();
			items.push(this.parseValue());
			this.skipSpace();
			const c = this.text.charCodeAt(this.pos++);
			if (c === Ch.Comma) {
				continue;
			}
			if (c === Ch.BracketClose) {
				break;
			}
			this.pos--;
			this.fail('expected "," or "]"');
		}
		this.depth--;
		return items;
	}

	private parseObject(): { [key: string]: JsonValue } {
		this.enter();
		this.pos++;
		const result: { [key: string]: JsonValue } = {};
		this.skipSpace();
		if (this.text.charCodeAt(this.pos) === Ch.BraceClose) {
			this.pos++;
			this.depth--;
			return result;
		}
		do {
			const key = this.memberName();
			setMember(result, key, this.parseValue());
		} while (!this.objectEnds());
		this.depth--;
		return result;
	}

	/** Reads `"name":` and the blanks after it. */
	protected memberName(): string {
		this.skipSpace();
		if (this.text.charCodeAt(this.pos) !== Ch.Quote) {
			this.fail('expected a member name');
		}
		const key = this.parseString();
		this.skipSpace();
		if (this.text.charCodeAt(this.pos) !== Ch.Colon) {
			this.fail('expected ":"');
		}
		this.pos++;
		this.skipSpace();
		return key;
	}

	/** After a member's value: true at "}", false at ",", a failure otherwise. */
	protected objectEnds(): boolean {
		this.skipSpace();
		const c = this.text.charCodeAt(this.pos++);
		if (c === Ch.Comma) {
			return false;
		}
		if (c !== Ch.BraceClose) {
			this.pos--;
			this.fail('expected "," or "}"');
		}
		return true;
	}

	private parseString(): string {
		const text = this.text;
		const start = this.pos + 1;
		let pos = start;
		// Fast path: no escapes, no control characters.
		for (; ;) {
			const c = text.charCodeAt(pos);
			if (c === Ch.Quote) {
				this.pos = pos + 1;
				return text.slice(start, pos);
			}
			if (c === Ch.Backslash || c < 0x20 || Number.isNaN(c)) {
				break;
			}
			pos++;
		}
		let out = text.slice(start, pos);
		for (; ;) {
			const c = text.charCodeAt(pos);
			if (Number.isNaN(c)) {
				this.pos = pos;
				this.fail('unterminated string');
			}
			if (c === Ch.Quote) {
				this.pos = pos + 1;
				return out;
			}
			if (c < 0x20) {
				this.pos = pos;
				this.fail('control character in string');
			}
			if (c !== Ch.Backslash) {
				const runStart = pos;
				while (pos < text.length) {
					const d = text.charCodeAt(pos);
					if (d === Ch.Quote || d === Ch.Backslash || d < 0x20) {
						break;
					}
					pos++;
				}
				out += text.slice(runStart, pos);
				continue;
			}
			const e = text[pos + 1];
			pos += 2;
			switch (e) {
				case '"': out += '"'; break;
				case '\\': out += '\\'; break;
				case '/': out += '/'; break;
				case 'b': out += '\b'; break;
				case 'f': out += '\f'; break;
				case 'n': out += '\n'; break;
				case 'r': out += '\r'; break;
				case 't': out += '\t'; break;
				case 'u': {
					const hex = text.slice(pos, pos + 4);
					if (!/^[0-9a-fA-F]{4}$/.test(hex)) {
						this.pos = pos;
						this.fail('bad \\u escape');
					}
					out += String.fromCharCode(parseInt(hex, 16));
					pos += 4;
					break;
				}
				default:
					this.pos = pos - 1;
					this.fail('bad escape');
			}
		}
	}

	private parseNumber(): number | bigint {
		const text = this.text;
		const start = this.pos;
		let pos = start;
		if (text.charCodeAt(pos) === Ch.Minus) {
			pos++;
		}
		const intStart = pos;
		let c = text.charCodeAt(pos);
		if (c === Ch.Zero) {
			pos++;
		} else if (c >= 49 && c <= Ch.Nine) {
			while ((c = text.charCodeAt(pos)) >= Ch.Zero && c <= Ch.Nine) {
				pos++;
			}
		} else {
			this.pos = pos;
			this.fail('expected a digit');
		}
		const intDigits = pos - intStart;
		let integral = true;
		if (text.charCodeAt(pos) === Ch.Dot) {
			integral = false;
			pos++;
			const fracStart = pos;
			while ((c = text.charCodeAt(pos)) >= Ch.Zero && c <= Ch.Nine) {
				pos++;
			}
			if (pos === fracStart) {
				this.pos = pos;
				this.fail('expected a digit');
			}
		}
		c = text.charCodeAt(pos);
		if (c === Ch.LowerE || c === Ch.UpperE) {
			integral = false;
			pos++;
			c = text.charCodeAt(pos);
			if (c === Ch.Plus || c === Ch.Minus) {
				pos++;
			}
			const expStart = pos;
			while ((c = text.charCodeAt(pos)) >= Ch.Zero && c <= Ch.Nine) {
				pos++;
			}
			if (pos === expStart) {
				this.pos = pos;
				this.fail('expected a digit');
			}
		}
		this.pos = pos;
		const literal = text.slice(start, pos);
		if (integral && intDigits >= 16) {
			const big = BigInt(literal);
			if (big > MAX_SAFE || big < MIN_SAFE) {
				return big;
			}
			return Number(big);
		}
		return Number(literal);
	}
}

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const MIN_SAFE = BigInt(Number.MIN_SAFE_INTEGER);

/**
 * Parses a JSON text as `parseJsonLossless` does, giving the page back
 * between slices of about `sliceMs` milliseconds so a big reply never holds a
 * frame for long. Arrays of arrays (result rows) are read a row at a time by
 * the engine's parser; the rest goes through the careful parser.
 */
export async function parseJsonLosslessSliced(text: string, sliceMs = 8): Promise<JsonValue> {
	return parseJsonLosslessStream([text], { sliceMs });
}

export interface JsonStreamOptions {
	/** How long one slice of work may take before the page gets a turn. */
	sliceMs?: number;
	/**
	 * Called before each turn given to the page and before each piece is
	 * asked for, with the value read so far:
	 * arrays and objects appear as soon as they open and fill up as their
	 * items and members arrive (a member once its value has begun).
	 */
	onProgress?: (partial: JsonValue | undefined) => void;
}

/**
 * Parses a JSON text that arrives in pieces, as `parseJsonLosslessSliced`
 * does, reading each piece as it comes, so the text is never held whole. A
 * piece may end anywhere, inside a string or a number too.
 */
export async function parseJsonLosslessStream(pieces: AsyncIterable<string> | Iterable<string>,
	options: JsonStreamOptions = {}): Promise<JsonValue> {
	const sliceMs = options.sliceMs ?? 8;
	const source: AsyncIterator<string> | Iterator<string> = Symbol.asyncIterator in pieces
		? (pieces as AsyncIterable<string>)[Symbol.asyncIterator]()
		: (pieces as Iterable<string>)[Symbol.iterator]();
	const parser = new StreamParser();
	const steps = parser.document();
	parser.deadline = performance.now() + sliceMs;
	for (; ;) {
		const step = steps.next();
		if (step.done) {
			return step.value;
		}
		if (step.value === NEED_TEXT) {
			// What is read so far is shown while the next piece may still be on its way.
			options.onProgress?.(parser.root);
			const piece = await source.next();
			if (piece.done) {
				parser.end();
			} else {
				parser.append(piece.value);
			}
		} else {
			options.onProgress?.(parser.root);
			await nextTask();
			parser.deadline = performance.now() + sliceMs;
		}
	}
}

// After a row that is not whole before its "],[" (the cut was inside a
// string or a nested cell), this much text is read item by item.
const ITEM_BY_ITEM_CHARS = 16 * 1024;
// A row begun before a piece and this long at most is ended apart from the piece.
const STRADDLING_ROW_CHARS = 64 * 1024;
// Rows read between two looks at the clock.
const ROWS_PER_CLOCK_LOOK = 64;
// Whole rows are read this much text at a time by one call of the engine's parser.
const ROWS_BATCH_CHARS = 128 * 1024;

// Texts of a column this long at most are shared between rows while the
// column has no more than this many different ones.
const SHARED_TEXT_CHARS = 48;
const SHARED_TEXTS_PER_COLUMN = 8192;

/**
 * Shares equal short texts between the rows of one array of rows: a column
 * of a few different names, states or dates then holds each text once,
 * instead of once per row. Equal strings are the same value, so nothing
 * that reads the rows can tell. A column with too many different texts is
 * left alone.
 */
class SharedTexts {
	/** Per column: the texts seen, or null once the column has too many. */
	private readonly columns: (Map<string, string> | null | undefined)[] = [];

	/**
	 * Shares the row's short texts and looks at its numbers on the same pass:
	 * answers how many cells are numbers beyond the safe integers, or -1 when
	 * a cell is an array or an object (looked at by the caller).
	 */
	take(row: JsonValue[]): number {
		let unsafe = 0;
		let nested = false;
		for (let i = 0; i < row.length; i++) {
			const cell = row[i];
			if (typeof cell === 'string') {
				if (cell.length > SHARED_TEXT_CHARS) {
					continue;
				}
				let texts = this.columns[i];
				if (texts === null) {
					continue;
				}
				if (texts === undefined) {
					texts = this.columns[i] = new Map();
				}
				const kept = texts.get(cell);
				if (kept !== undefined) {
					row[i] = kept;
				} else if (texts.size < SHARED_TEXTS_PER_COLUMN) {
					texts.set(cell, cell);
				} else {
					this.columns[i] = null;
				}
			} else if (typeof cell === 'number') {
				if (cell > MAX_SAFE_NUMBER || cell < -MAX_SAFE_NUMBER) {
					unsafe++;
				}
			} else if (typeof cell === 'object' && cell !== null) {
				nested = true;
			}
		}
		return nested ? -1 : unsafe;
	}
}

/** Where two rows of an array of rows meet: rows that are arrays, or objects. */
type RowCut = '],[' | '},{';
const OBJECT_ROW_CUT = '},{';
// Objects read as rows are this long at most; a longer one is read item by item.
const OBJECT_ROW_CHARS = 16 * 1024;

// What the stream parser stops for: more text, or a turn for the page.
const NEED_TEXT = 1;
const NEED_TURN = 2;
const NOT_WHOLE = 3;
type Steps<T> = Generator<typeof NEED_TEXT | typeof NEED_TURN, T, void>;

/**
 * The row `text` holds from `start` to `end` (an item of an array of rows),
 * as the engine's parser reads it, its texts shared; undefined when that is
 * not one whole value. A row whose numbers pass the safe integers gets its
 * integer cells back exact from their literals.
 */
function wholeRow(text: string, start: number, end: number, shared: SharedTexts): JsonValue | undefined {
	let row: JsonValue;
	try {
		row = JSON.parse(text.slice(start, end)) as JsonValue;
	} catch {
		return undefined;
	}
	if (!Array.isArray(row)) {
		return holdsUnsafeNumber(row) ? carefulRow(text, start, end) : row;
	}
	const unsafe = shared.take(row);
	if (unsafe > 0) {
		exactIntegers(row, unsafe, text, start);
	} else if (unsafe < 0) {
		// Nested cells: where they hold a number beyond the safe integers, the careful parser reads the row.
		for (let i = 0; i < row.length; i++) {
			if (holdsUnsafeNumber(row[i])) {
				const exact = carefulRow(text, start, end);
				if (exact !== undefined) {
					shared.take(exact as JsonValue[]);
				}
				return exact;
			}
		}
	}
	return row;
}

/** Whether the text from `from` on holds a "[" or a "{". */
function holdsBracket(text: string, from: number): boolean {
	return text.indexOf('[', from) >= 0 || text.indexOf('{', from) >= 0;
}

/**
 * Where a batch of rows from `start` ends: after the last row, within
 * ROWS_BATCH_CHARS, that a cut between rows follows (each an object row of
 * OBJECT_ROW_CHARS at most, as they are read one at a time); `start` when
 * there is none.
 */
function batchEnd(text: string, start: number, rowCut: RowCut): number {
	const limit = start + ROWS_BATCH_CHARS;
	let end = start;
	for (let from = start; ;) {
		const cut = text.indexOf(rowCut, from);
		if (cut < 0 || cut + 1 > limit || (rowCut === OBJECT_ROW_CUT && cut - from > OBJECT_ROW_CHARS)) {
			return end;
		}
		end = cut + 1;
		from = cut + 2;
	}
}

/**
 * Reads the rows `text` holds from `start` to `end` with one call of the
 * engine's parser and puts them in `items`, when that gives each row as
 * `wholeRow` would: the text is whole rows, holds no integer literal past
 * the safe ones and no row holds a number beyond them. Answers whether it did.
 */
function takeBatch(items: JsonValue[], text: string, start: number, end: number, shared: SharedTexts): boolean {
	if (mayHoldLongInteger(text, start, end)) {
		return false;
	}
	let rows: JsonValue[];
	try {
		rows = JSON.parse(`[${text.slice(start, end)}]`) as JsonValue[];
	} catch {
		return false;
	}
	for (let i = 0; i < rows.length; i++) {
		const row = rows[i];
		const unsafe = Array.isArray(row) ? shared.take(row) : holdsUnsafeNumber(row) ? 1 : 0;
		if (unsafe > 0 || (unsafe < 0 && (row as JsonValue[]).some(holdsUnsafeNumber))) {
			// Read one at a time, exactly (the texts shared so far are equal to their rows' own).
			return false;
		}
	}
	for (let i = 0; i < rows.length; i++) {
		items.push(rows[i]);
	}
	return true;
}

/** The careful parser's reading of a row the engine's parser has read: undefined where it refuses it (nesting too deep). */
function carefulRow(text: string, start: number, end: number): JsonValue | undefined {
	try {
		return new LosslessParser(text.slice(start, end)).parseDocument();
	} catch {
		return undefined;
	}
}

/**
 * Puts BigInts in a row of cells read by the engine's parser where its
 * literals are integers beyond the safe range: the first `unsafe` numbers
 * beyond it. The row's text at `start` is known to be valid JSON and every
 * cell is a scalar (a shared text is equal to the one it stands for).
 */
function exactIntegers(row: JsonValue[], unsafe: number, text: string, start: number): void {
	let pos = skipBlanks(text, start) + 1;
	for (let i = 0; unsafe > 0; i++) {
		pos = skipBlanks(text, pos);
		const cell = row[i];
		if (typeof cell === 'string') {
			pos = closingQuote(text, pos + 1) + 1;
		} else if (typeof cell === 'number') {
			const literal = pos;
			pos = numberEnd(text, pos);
			if (cell > MAX_SAFE_NUMBER || cell < -MAX_SAFE_NUMBER) {
				unsafe--;
				// Past the safe range, an integer literal has 16 digits at least: a BigInt.
				const digits = text.slice(literal, pos);
				if (!/[.eE]/.test(digits)) {
					row[i] = BigInt(digits);
				}
			}
		} else {
			pos += cell === false ? 5 : 4;
		}
		pos = skipBlanks(text, pos) + 1;
	}
}

/** Where the characters a number literal may hold end, from `pos` on. */
function numberEnd(text: string, pos: number): number {
	for (let c = text.charCodeAt(pos); (c >= Ch.Zero && c <= Ch.Nine) || c === Ch.Minus || c === Ch.Plus
		|| c === Ch.Dot || c === Ch.LowerE || c === Ch.UpperE; c = text.charCodeAt(++pos)) {
		// a number's characters
	}
	return pos;
}

/** Where the blanks from `pos` on end. */
function skipBlanks(text: string, pos: number): number {
	for (let c = text.charCodeAt(pos); c === Ch.Space || c === Ch.LineFeed || c === Ch.CarriageReturn || c === Ch.Tab;
		c = text.charCodeAt(++pos)) {
		// blanks
	}
	return pos;
}

/** Where the first quote from `from` on that no backslash escapes is, or -1. */
function closingQuote(text: string, from: number): number {
	for (let q = text.indexOf('"', from); q >= 0; q = text.indexOf('"', q + 1)) {
		let backslashes = 0;
		while (text.charCodeAt(q - 1 - backslashes) === Ch.Backslash) {
			backslashes++;
		}
		if (backslashes % 2 === 0) {
			return q;
		}
	}
	return -1;
}

/**
 * The careful parser over text that arrives piece by piece. It stops (yields)
 * when it needs text it has not got, and at `deadline`. Only the text from
 * the token being read on is kept; what was read is dropped as pieces come.
 */
class StreamParser extends LosslessParser {
	deadline = 0;
	root: JsonValue | undefined;
	private ended = false;
	/** Where `text` starts in the whole text. */
	private base = 0;
	/** Set while an array of rows waits for more text at the start of a row. */
	private rowsWaiting = false;
	/** The row begun before `text` (its start), once `append` has kept the piece apart from it. */
	private straddling: string | null = null;
	/** Where (in the whole text) the object row starts that last waited for the next piece to be whole. */
	private objectWaitedAt = -1;

	constructor() {
		super('');
	}

	append(piece: string): void {
		const rest = this.text.slice(this.pos);
		if (this.rowsWaiting && rest.length <= STRADDLING_ROW_CHARS) {
			// The rows go on in the new piece: it is read as it came, not joined to the
			// row begun before it (a copy of the whole piece); `takeRows` ends that row first.
			this.straddling = rest;
			this.base += this.pos + rest.length;
			this.text = piece;
		} else {
			this.text = rest + piece;
			this.base += this.pos;
		}
		this.pos = 0;
		this.rowsWaiting = false;
	}

	end(): void {
		this.ended = true;
	}

	protected override fail(message: string): never {
		throw new JsonSyntaxError(message, this.base + this.pos);
	}

	/** Asks for more text; false when the text has ended. */
	private *more(): Steps<boolean> {
		if (this.ended) {
			return false;
		}
		yield NEED_TEXT;
		return true;
	}

	/** Skips blanks, reading on while the text has only blanks left. */
	private *space(): Steps<void> {
		for (; ;) {
			this.skipSpace();
			if (this.pos < this.text.length || !(yield* this.more())) {
				return;
			}
		}
	}

	/** Reads on until the scalar token at the position is whole in the text (or the text ends). */
	private *tokenReady(): Steps<void> {
		let scanFrom = 1;  // from the position: where an unescaped quote may still be
		for (; ;) {
			const text = this.text;
			const pos = this.pos;
			const c = text.charCodeAt(pos);
			let whole: boolean;
			if (c === Ch.Quote) {
				whole = closingQuote(text, pos + scanFrom) >= 0;
				scanFrom = text.length - pos;
			} else if (c === Ch.Minus || (c >= Ch.Zero && c <= Ch.Nine)) {
				whole = numberEnd(text, pos + 1) < text.length;
			} else {
				whole = text.length - pos >= 5 || (pos < text.length && c !== 116 && c !== 102 && c !== 110);
			}
			if (whole || !(yield* this.more())) {
				return;
			}
		}
	}

	/**
	 * Reads whole rows of an array of rows from the text at hand, each cut at
	 * "],[" (or "},{" between objects) and read by the engine's parser, until the text holds no further
	 * cut (NEED_TEXT), the slice's time is up (NEED_TURN) or the text before
	 * a cut is not one whole row (NOT_WHOLE, the position at that row).
	 */
	private takeRows(items: JsonValue[], shared: SharedTexts, rowCut: RowCut): typeof NEED_TEXT | typeof NEED_TURN | typeof NOT_WHOLE {
		this.rowsWaiting = false;
		if (this.straddling !== null) {
			this.endStraddlingRow(items, shared, rowCut);
		}
		const text = this.text;
		let pos = this.pos;
		// Below this offset rows are read one at a time (a batch of them was not plain).
		let oneByOneUntil = pos;
		for (let sinceClockLook = 0; ; sinceClockLook++) {
			if (pos >= oneByOneUntil) {
				const end = batchEnd(text, pos, rowCut);
				if (end > pos) {
					if (takeBatch(items, text, pos, end, shared)) {
						pos = end + 1;
						if (performance.now() >= this.deadline) {
							this.pos = pos;
							return NEED_TURN;
						}
						continue;
					}
					oneByOneUntil = end;
				}
			}
			if (sinceClockLook >= ROWS_PER_CLOCK_LOOK) {
				sinceClockLook = 0;
				if (performance.now() >= this.deadline) {
					this.pos = pos;
					return NEED_TURN;
				}
			}
			const cut = text.indexOf(rowCut, pos);
			if (cut < 0 && rowCut === OBJECT_ROW_CUT && text.length - pos <= OBJECT_ROW_CHARS && !this.ended
				&& this.base + pos !== this.objectWaitedAt && !holdsBracket(text, pos + 1)) {
				// The last object begun in a piece, short so far and with nothing nested
				// in it (a folder's entry, not a result set, whose rows are shown as they
				// come): ended with the next piece's text, as a row of cells is, and the
				// piece read as it came (not joined to it, a copy of the whole piece).
				// Once only: one that the next piece does not end either is read item
				// by item as it comes.
				this.objectWaitedAt = this.base + pos;
				this.pos = pos;
				this.rowsWaiting = true;
				return NEED_TEXT;
			}
			if (rowCut === OBJECT_ROW_CUT && (cut < 0 || cut - pos > OBJECT_ROW_CHARS)) {
				// An object that is not short and whole in the text at hand (a result set,
				// the last one or one cut by the piece's end) is read item by item, as it
				// comes, never held back for text still on its way.
				this.pos = pos;
				return NOT_WHOLE;
			}
			if (cut < 0) {
				this.pos = pos;
				this.rowsWaiting = true;
				return NEED_TEXT;
			}
			const row = wholeRow(text, pos, cut + 1, shared);
			if (row === undefined) {
				this.pos = pos;
				return NOT_WHOLE;
			}
			items.push(row);
			pos = cut + 2;
		}
	}

	/**
	 * The row that began before the piece at hand: read with the piece's text
	 * up to its first cut between rows when that makes it whole; otherwise the piece is
	 * joined to it after all and read on from the row's start.
	 */
	private endStraddlingRow(items: JsonValue[], shared: SharedTexts, rowCut: RowCut): void {
		const begun = this.straddling!;
		this.straddling = null;
		if (begun.length === 0) {
			return;
		}
		if (this.text.charCodeAt(0) === Ch.Comma) {
			// The piece begins between two rows: the row begun is whole, or the rows are not plain.
			const whole = wholeRow(begun, 0, begun.length, shared);
			if (whole !== undefined) {
				items.push(whole);
				this.pos = 1;
				return;
			}
		}
		const cut = this.text.indexOf(rowCut);
		const row = cut < 0 ? undefined : wholeRow(begun + this.text.slice(0, cut + 1), 0, begun.length + cut + 1, shared);
		if (row === undefined) {
			this.text = begun + this.text;
			this.base -= begun.length;
			return;
		}
		items.push(row);
		this.pos = cut + 2;
	}

	*document(): Steps<JsonValue> {
		yield* this.space();
		yield* this.value(value => { this.root = value; });
		yield* this.space();
		if (this.pos !== this.text.length) {
			this.fail('unexpected text after the value');
		}
		return this.root!;
	}

	/** Reads one value; a container is handed to `place` as soon as it opens. */
	private *value(place: (value: JsonValue) => void): Steps<void> {
		const c = this.text.charCodeAt(this.pos);
		if (c === Ch.BraceOpen) {
			const object: { [key: string]: JsonValue } = {};
			place(object);
			yield* this.fillObject(object);
		} else if (c === Ch.BracketOpen) {
			const items: JsonValue[] = [];
			place(items);
			yield* this.fillArray(items);
		} else {
			yield* this.tokenReady();
			place(this.parseValue());
		}
	}

	private *fillObject(result: { [key: string]: JsonValue }): Steps<void> {
		this.enter();
		this.pos++;
		yield* this.space();
		if (this.text.charCodeAt(this.pos) === Ch.BraceClose) {
			this.pos++;
			this.depth--;
			return;
		}
		for (; ;) {
			yield* this.space();
			if (this.text.charCodeAt(this.pos) !== Ch.Quote) {
				this.fail('expected a member name');
			}
			yield* this.tokenReady();
			const key = this.parseValue() as string;
			yield* this.space();
			if (this.text.charCodeAt(this.pos) !== Ch.Colon) {
				this.fail('expected ":"');
			}
			this.pos++;
			yield* this.space();
			yield* this.value(value => setMember(result, key, value));
			yield* this.space();
			const c = this.text.charCodeAt(this.pos++);
			if (c === Ch.BraceClose) {
				break;
			}
			if (c !== Ch.Comma) {
				this.pos--;
				this.fail('expected "," or "}"');
			}
		}
		this.depth--;
	}

	private *fillArray(items: JsonValue[]): Steps<void> {
		this.enter();
		this.pos++;
		yield* this.space();
		if (this.text.charCodeAt(this.pos) === Ch.BracketClose) {
			this.pos++;
			this.depth--;
			return;
		}
		const first = this.text.charCodeAt(this.pos);
		const rows = first === Ch.BracketOpen || first === Ch.BraceOpen;
		// Rows (arrays, or objects such as a folder's entries) are cut at "],["
		// or "},{" and each is handed to the engine's parser as a slice of the
		// text (no copy). A cut inside a string or a nested value leaves the row
		// unbalanced, so the parse fails and the next stretch of text is read
		// item by item instead. (Offsets here count from the whole text's start.)
		const rowCut: RowCut = first === Ch.BraceOpen ? OBJECT_ROW_CUT : '],[';
		let itemByItemUntil = rows ? 0 : Infinity;
		const shared = rows ? new SharedTexts() : null;
		for (; ;) {
			if (this.base + this.pos >= itemByItemUntil) {
				const stop = this.takeRows(items, shared!, rowCut);
				if (stop === NEED_TURN) {
					yield NEED_TURN;
					continue;
				}
				if (stop === NEED_TEXT) {
					if (yield* this.more()) {
						continue;
					}
					itemByItemUntil = Infinity;
				} else {
					itemByItemUntil = this.base + this.pos + ITEM_BY_ITEM_CHARS;
				}
			} else if (performance.now() >= this.deadline) {
				yield NEED_TURN;
			}
			yield* this.space();
			yield* this.value(value => { items.push(value); });
			yield* this.space();
			const c = this.text.charCodeAt(this.pos++);
			if (c === Ch.Comma) {
				yield* this.space();
				continue;
			}
			if (c === Ch.BracketClose) {
				break;
			}
			this.pos--;
			this.fail('expected "," or "]"');
		}
		this.depth--;
	}
}

/** An own data property even for "__proto__", as JSON.parse makes it. */
function setMember(target: Record<string, JsonValue>, key: string, value: JsonValue): void {
	Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}
