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

/** Whether the text may hold an integer literal of 16 digits or more. */
function mayHoldLongInteger(text: string): boolean {
	const end = text.length;
	// Every run of 16 digits holds a position that is a multiple of 16 plus
	// 15, and with it that position minus or plus 8: most looks at the text
	// stop there.
	for (let at = 15; at < end; at += 16) {
		if (!isDigitAt(text, at) || (!isDigitAt(text, at - 8) && !isDigitAt(text, at + 8))) {
			continue;
		}
		let start = at;
		while (start > 0 && isDigitAt(text, start - 1)) {
			start--;
		}
		let stop = at + 1;
		while (stop < end && isDigitAt(text, stop)) {
			stop++;
		}
		if (stop - start >= 16 && followsPunctuation(text, start)) {
			return true;
		}
		// The next look lands at least 15 places past this run.
		at = stop - 1;
	}
	return false;
}

/** Whether the digits at `start` begin a number token: at the text's start or after "[", "," or ":" (a sign and blanks between). */
function followsPunctuation(text: string, start: number): boolean {
	let before = start - 1;
	if (before >= 0 && text.charCodeAt(before) === Ch.Minus) {
		before--;
	}
	for (; before >= 0; before--) {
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
		const text = this.text;
		let pos = this.pos;
		for (; ;) {
			const c = text.charCodeAt(pos);
			if (c === Ch.Space || c === Ch.LineFeed || c === Ch.CarriageReturn || c === Ch.Tab) {
				pos++;
			} else {
				break;
			}
		}
		this.pos = pos;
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
// Rows read between two looks at the clock.
const ROWS_PER_CLOCK_LOOK = 64;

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

	share(row: JsonValue): void {
		if (!Array.isArray(row)) {
			return;
		}
		for (let i = 0; i < row.length; i++) {
			const text = row[i];
			if (typeof text !== 'string' || text.length > SHARED_TEXT_CHARS) {
				continue;
			}
			let texts = this.columns[i];
			if (texts === null) {
				continue;
			}
			if (texts === undefined) {
				texts = this.columns[i] = new Map();
			}
			const kept = texts.get(text);
			if (kept !== undefined) {
				row[i] = kept;
			} else if (texts.size < SHARED_TEXTS_PER_COLUMN) {
				texts.set(text, text);
			} else {
				this.columns[i] = null;
			}
		}
	}
}

// Text left unread when a piece comes is joined to this much of the piece
// only, and the piece's rest is read where it is: joining the whole piece
// would copy it, and a big reply's pieces would each be made twice.
const JOINED_CHARS = 16 * 1024;

// What the stream parser stops for: more text, or a turn for the page.
const NEED_TEXT = 1;
const NEED_TURN = 2;
type Steps<T> = Generator<typeof NEED_TEXT | typeof NEED_TURN, T, void>;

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
	/** Set once a row held a number beyond the safe integers: later rows go straight to the careful parser. */
	private carefulRows = false;
	/** The last piece, when only its first `JOINED_CHARS` are in `text` yet. */
	private rest: string | null = null;

	constructor() {
		super('');
	}

	append(piece: string): void {
		const left = this.text.length - this.pos;
		this.base += this.pos;
		if (left === 0) {
			this.text = piece;
		} else if (piece.length <= JOINED_CHARS || left > JOINED_CHARS) {
			// (A long token being read on is copied anyway.)
			this.text = this.text.slice(this.pos) + piece;
		} else {
			// What is left is joined to the piece's start only; the rest is read in the piece itself.
			this.text = this.text.slice(this.pos) + piece.slice(0, JOINED_CHARS);
			this.rest = piece;
		}
		this.pos = 0;
	}

	/** Reads on into the rest of the last piece: in the piece itself once what is left unread lies within it. */
	private readRest(piece: string): void {
		this.rest = null;
		const left = this.text.length - this.pos;
		this.base += this.pos;
		this.text = left <= JOINED_CHARS ? piece.slice(JOINED_CHARS - left) : this.text.slice(this.pos) + piece.slice(JOINED_CHARS);
		this.pos = 0;
	}

	end(): void {
		this.ended = true;
	}

	protected override fail(message: string): never {
		throw new JsonSyntaxError(message, this.base + this.pos);
	}

	/** Asks for more text; false when the text has ended. */
	private *more(): Steps<boolean> {
		if (this.rest !== null) {
			this.readRest(this.rest);
			return true;
		}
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
				whole = false;
				for (let q = text.indexOf('"', pos + scanFrom); q >= 0; q = text.indexOf('"', q + 1)) {
					let backslashes = 0;
					while (text.charCodeAt(q - 1 - backslashes) === Ch.Backslash) {
						backslashes++;
					}
					if (backslashes % 2 === 0) {
						whole = true;
						break;
					}
				}
				scanFrom = text.length - pos;
			} else if (c === Ch.Minus || (c >= Ch.Zero && c <= Ch.Nine)) {
				let end = pos + 1;
				for (let d = text.charCodeAt(end); (d >= Ch.Zero && d <= Ch.Nine) || d === Ch.Dot || d === Ch.Plus
					|| d === Ch.Minus || d === Ch.LowerE || d === Ch.UpperE; d = text.charCodeAt(++end)) {
					// a number's characters
				}
				whole = end < text.length;
			} else {
				whole = text.length - pos >= 5 || (pos < text.length && c !== 116 && c !== 102 && c !== 110);
			}
			if (whole || !(yield* this.more())) {
				return;
			}
		}
	}

	/** The row `text` (an item of an array of rows), or undefined when it is not one whole value. */
	private wholeRow(text: string): JsonValue | undefined {
		try {
			if (!this.carefulRows) {
				const row = JSON.parse(text) as JsonValue;
				if (!holdsUnsafeNumber(row)) {
					return row;
				}
				this.carefulRows = true;
			}
			return new LosslessParser(text).parseDocument();
		} catch {
			return undefined;
		}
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
		const rows = this.text.charCodeAt(this.pos) === Ch.BracketOpen;
		// Rows are cut at "],[" and each is handed to the engine's parser as a
		// slice of the text (no copy). A cut inside a string or a nested cell
		// leaves the row unbalanced, so the parse fails and the next stretch of
		// text is read item by item instead. (Offsets here count from the whole text's start.)
		let itemByItemUntil = rows ? 0 : Infinity;
		const shared = rows ? new SharedTexts() : null;
		let sinceClockLook = 0;
		for (; ;) {
			if (++sinceClockLook >= ROWS_PER_CLOCK_LOOK || itemByItemUntil > this.base + this.pos) {
				sinceClockLook = 0;
				if (performance.now() >= this.deadline) {
					yield NEED_TURN;
				}
			}
			if (this.base + this.pos >= itemByItemUntil) {
				let cut = this.text.indexOf('],[', this.pos);
				while (cut < 0 && (yield* this.more())) {
					cut = this.text.indexOf('],[', this.pos);
				}
				const row = cut < 0 ? undefined : this.wholeRow(this.text.slice(this.pos, cut + 1));
				if (row !== undefined) {
					shared!.share(row);
					items.push(row);
					this.pos = cut + 2;
					continue;
				}
				itemByItemUntil = cut < 0 ? Infinity : this.base + this.pos + ITEM_BY_ITEM_CHARS;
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
