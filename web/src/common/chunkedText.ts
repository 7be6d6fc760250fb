// A long text built from many short pieces and handed on in chunks of about
// CHUNK_CHARS characters as they come, so that the whole text never has to
// exist at once (the workbook's sheets go to the compressor this way, and
// text downloads become UTF-8 bytes chunk by chunk).

const CHUNK_CHARS = 1 << 18;

/**
 * The units of a text that a format must escape: ASCII ones by code, and
 * (for JSON) lone surrogates. `pattern` finds the same units in a string.
 */
export interface SpecialUnits {
	readonly ascii: Uint8Array;
	readonly loneSurrogates: boolean;
	readonly pattern: RegExp;
	/** Finds every text that `pattern` finds, and perhaps more (any surrogate): a quicker first look. */
	readonly roughPattern: RegExp;
}

/** The special units `chars` (ASCII), and lone surrogates if `loneSurrogates`. */
export function specialUnits(chars: string, loneSurrogates = false): SpecialUnits {
	const ascii = new Uint8Array(128);
	let ranges = '';
	for (const ch of chars) {
		const code = ch.charCodeAt(0);
		if (code >= 0x80) {
			throw new Error('special units are ASCII');
		}
		ascii[code] = 1;
		ranges += `\\u${code.toString(16).padStart(4, '0')}`;
	}
	const lone = '|[\\ud800-\\udbff](?![\\udc00-\\udfff])|(?<![\\ud800-\\udbff])[\\udc00-\\udfff]';
	const pattern = new RegExp(loneSurrogates ? `[${ranges}]${lone}` : `[${ranges}]`);
	const roughPattern = loneSurrogates ? new RegExp(`[${ranges}\\ud800-\\udfff]`) : pattern;
	return { ascii, loneSurrogates, pattern, roughPattern };
}

/** Where a writer puts its text, piece by piece. */
export interface TextOut {
	add(piece: string): void;
	/** A number as `String(value)` writes it. */
	addNumber(value: number): void;
	/**
	 * Adds `text` if none of its units is special (then it needs no
	 * escaping) and answers whether it did; otherwise adds nothing.
	 */
	addPlain(text: string, special: SpecialUnits): boolean;
}

export class ChunkedText {
	private pieces: string[] = [];
	private size = 0;

	constructor(private readonly takeChunk: (chunk: string) => void) { }

	add(piece: string): void {
		this.pieces.push(piece);
		this.size += piece.length;
		if (this.size >= CHUNK_CHARS) {
			this.flush();
		}
	}

	/** Hands the pieces so far on as one chunk. */
	flush(): void {
		if (this.pieces.length > 0) {
			this.takeChunk(this.pieces.join(''));
			this.pieces = [];
			this.size = 0;
		}
	}
}

/** The whole text a writer writes, as one string. */
export function textOf(write: (out: TextOut) => void): string {
	// Appending lets the engine keep the pieces as a tree of references and copy them once, when the text is read.
	let text = '';
	write({
		add: piece => { text += piece; },
		addNumber: value => { text += value; },
		addPlain: (piece, special) => {
			if (special.roughPattern.test(piece) && special.pattern.test(piece)) {
				return false;
			}
			text += piece;
			return true;
		},
	});
	return text;
}

const UTF8_CHUNK_BYTES = 1 << 20;
const NOTHING_SPECIAL = specialUnits('');

/**
 * Takes pieces of text and writes them as UTF-8 bytes into one buffer, with
 * no string made on the way, and hands the buffer's bytes to `takeChunk`
 * each time it is full (and at the `end`). `takeChunk` must copy what it
 * keeps: the buffer is written again. Lone surrogates become U+FFFD, as in
 * any UTF-8 text the page makes; a pair split between two pieces is still
 * one character.
 */
export class Utf8Text implements TextOut {
	private bytes: Uint8Array<ArrayBuffer> = new Uint8Array(UTF8_CHUNK_BYTES);
	private at = 0;
	/** A high surrogate that ended the last piece, waiting for its other half. */
	private high = 0;

	constructor(private readonly takeChunk: (bytes: Uint8Array<ArrayBuffer>) => void) { }

	add(piece: string): void {
		this.addPlain(piece, NOTHING_SPECIAL);
	}

	addNumber(value: number): void {
		// Integers of 32 bits as digits (the common case: no string made); any other number as its text.
		if ((value | 0) !== value) {
			this.add(String(value));
			return;
		}
		if (this.at + 12 > this.bytes.length) {
			this.nextChunk(12);
		}
		const bytes = this.bytes;
		let at = this.at;
		if (this.high !== 0) {
			at = this.writeAfterHigh(bytes, at, 0x30);
		}
		// (-0 | 0 is 0, and String(-0) is "0" too.)
		let rest = value;
		if (rest < 0) {
			bytes[at++] = 0x2d;
			rest = -rest;  // as a double: -(-2^31) stays exact
		}
		let digits = 1;
		for (let bound = 10; rest >= bound && digits < 10; bound *= 10) {
			digits++;
		}
		at += digits;
		for (let i = 1; i <= digits; i++) {
			const next = (rest / 10) | 0;
			bytes[at - i] = 0x30 + (rest - next * 10);
			rest = next;
		}
		this.at = at;
	}

	addPlain(text: string, special: SpecialUnits): boolean {
		const n = text.length;
		if (this.at + 3 * n + 3 > this.bytes.length) {
			this.nextChunk(3 * n + 3);
		}
		const bytes = this.bytes;
		const ascii = special.ascii;
		const start = this.at;
		const held = this.high;
		let at = start;
		let i = 0;
		if (held !== 0) {
			if (n === 0) {
				return true;
			}
			const first = text.charCodeAt(0);
			if (first < 0x80 && ascii[first] === 1) {
				return false;
			}
			at = this.writeAfterHigh(bytes, at, first);
			if (this.high === 0 && (first & 0xfc00) === 0xdc00) {
				i = 1;
			}
		}
		for (; i < n; i++) {
			const unit = text.charCodeAt(i);
			if (unit < 0x80) {
				if (ascii[unit] === 1) {
					this.high = held;
					return false;
				}
				bytes[at++] = unit;
			} else if (unit < 0x800) {
				bytes[at++] = 0xc0 | (unit >> 6);
				bytes[at++] = 0x80 | (unit & 0x3f);
			} else if ((unit & 0xf800) !== 0xd800) {
				bytes[at++] = 0xe0 | (unit >> 12);
				bytes[at++] = 0x80 | ((unit >> 6) & 0x3f);
				bytes[at++] = 0x80 | (unit & 0x3f);
			} else if (unit < 0xdc00 && i + 1 < n && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
				at = pair(bytes, at, unit, text.charCodeAt(++i));
			} else if (special.loneSurrogates) {
				this.high = held;
				return false;
			} else if (unit < 0xdc00 && i + 1 === n) {
				this.high = unit;
			} else {
				at = replacement(bytes, at);
			}
		}
		this.at = at;
		return true;
	}

	/** Hands on the bytes not handed on yet; a high surrogate still held becomes U+FFFD. */
	end(): void {
		if (this.high !== 0) {
			this.at = replacement(this.bytes, this.at);
			this.high = 0;
		}
		if (this.at > 0) {
			this.takeChunk(this.bytes.subarray(0, this.at));
			this.at = 0;
		}
	}

	/** Ends a held high surrogate: with `next` (its low half, or any other unit or -1) it is a pair or U+FFFD. */
	private writeAfterHigh(bytes: Uint8Array, at: number, next: number): number {
		if (next === -1) {
			return at;
		}
		const high = this.high;
		this.high = 0;
		return (next & 0xfc00) === 0xdc00 ? pair(bytes, at, high, next) : replacement(bytes, at);
	}

	private nextChunk(room: number): void {
		if (this.at > 0) {
			this.takeChunk(this.bytes.subarray(0, this.at));
			this.at = 0;
		}
		if (room > this.bytes.length) {
			this.bytes = new Uint8Array(room);
		}
	}
}

function pair(bytes: Uint8Array, at: number, high: number, low: number): number {
	const point = 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00);
	bytes[at] = 0xf0 | (point >> 18);
	bytes[at + 1] = 0x80 | ((point >> 12) & 0x3f);
	bytes[at + 2] = 0x80 | ((point >> 6) & 0x3f);
	bytes[at + 3] = 0x80 | (point & 0x3f);
	return at + 4;
}

function replacement(bytes: Uint8Array, at: number): number {
	bytes[at] = 0xef;
	bytes[at + 1] = 0xbf;
	bytes[at + 2] = 0xbd;
	return at + 3;
}

/** The UTF-8 bytes of the text a writer writes, in chunks. */
export function utf8Of(write: (out: TextOut) => void): Uint8Array<ArrayBuffer>[] {
	const chunks: Uint8Array<ArrayBuffer>[] = [];
	const text = new Utf8Text(bytes => chunks.push(bytes.slice()));
	write(text);
	text.end();
	return chunks;
}

/**
 * The text a writer writes as a file of UTF-8 bytes. Each full buffer is
 * copied into a part of its own at once, so the buffer is written again and
 * the web view can take each part on while the rest is written.
 */
export function utf8Blob(write: (out: TextOut) => void, type: string): Blob {
	const parts: Blob[] = [];
	const text = new Utf8Text(bytes => parts.push(new Blob([bytes])));
	write(text);
	text.end();
	return new Blob(parts, { type });
}
