// A long text built from many short pieces and handed on in chunks of about
// CHUNK_CHARS characters as they come, so that the whole text never has to
// exist at once (the workbook's sheets go to the compressor this way, and
// text downloads become UTF-8 bytes chunk by chunk).

const CHUNK_CHARS = 1 << 18;

/** Where a writer puts its text, piece by piece. */
export interface TextOut {
	add(piece: string): void;
}

export class ChunkedText implements TextOut {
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
	write({ add: piece => { text += piece; } });
	return text;
}

const UTF8_CHUNK_BYTES = 1 << 20;

/**
 * Takes pieces of text and writes them as UTF-8 bytes, chunk by chunk, with
 * no string made on the way. Lone surrogates become U+FFFD, as in any UTF-8
 * text the page makes; a pair split between two pieces is still one
 * character.
 */
export class Utf8Text implements TextOut {
	private readonly done: Uint8Array<ArrayBuffer>[] = [];
	private bytes = new Uint8Array(UTF8_CHUNK_BYTES);
	private at = 0;
	/** A high surrogate that ended the last piece, waiting for its other half. */
	private high = 0;

	add(piece: string): void {
		const n = piece.length;
		// Room for the worst case: three bytes per unit and a held-back character.
		if (this.at + 3 * n + 3 > this.bytes.length) {
			this.nextChunk(3 * n + 3);
		}
		const bytes = this.bytes;
		let at = this.at;
		let i = 0;
		if (this.high !== 0) {
			at = this.writeAfterHigh(bytes, at, n > 0 ? piece.charCodeAt(0) : -1);
			if (n > 0 && this.high === 0 && (piece.charCodeAt(0) & 0xfc00) === 0xdc00) {
				i = 1;
			}
		}
		for (; i < n; i++) {
			const unit = piece.charCodeAt(i);
			if (unit < 0x80) {
				bytes[at++] = unit;
			} else if (unit < 0x800) {
				bytes[at++] = 0xc0 | (unit >> 6);
				bytes[at++] = 0x80 | (unit & 0x3f);
			} else if ((unit & 0xf800) !== 0xd800) {
				bytes[at++] = 0xe0 | (unit >> 12);
				bytes[at++] = 0x80 | ((unit >> 6) & 0x3f);
				bytes[at++] = 0x80 | (unit & 0x3f);
			} else if (unit < 0xdc00 && i + 1 < n && (piece.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
				const point = 0x10000 + ((unit - 0xd800) << 10) + (piece.charCodeAt(++i) - 0xdc00);
				bytes[at++] = 0xf0 | (point >> 18);
				bytes[at++] = 0x80 | ((point >> 12) & 0x3f);
				bytes[at++] = 0x80 | ((point >> 6) & 0x3f);
				bytes[at++] = 0x80 | (point & 0x3f);
			} else if (unit < 0xdc00 && i + 1 === n) {
				this.high = unit;
			} else {
				at = replacement(bytes, at);
			}
		}
		this.at = at;
	}

	/** The bytes so far, in chunks. */
	chunks(): Uint8Array<ArrayBuffer>[] {
		if (this.high !== 0) {
			this.at = replacement(this.bytes, this.at);
			this.high = 0;
		}
		return this.at === 0 ? this.done : [...this.done, this.bytes.subarray(0, this.at)];
	}

	/** Ends a held high surrogate: with `next` (its low half, or any other unit or -1) it is a pair or U+FFFD. */
	private writeAfterHigh(bytes: Uint8Array, at: number, next: number): number {
		if (next === -1) {
			return at;
		}
		const high = this.high;
		this.high = 0;
		if ((next & 0xfc00) !== 0xdc00) {
			return replacement(bytes, at);
		}
		const point = 0x10000 + ((high - 0xd800) << 10) + (next - 0xdc00);
		bytes[at++] = 0xf0 | (point >> 18);
		bytes[at++] = 0x80 | ((point >> 12) & 0x3f);
		bytes[at++] = 0x80 | ((point >> 6) & 0x3f);
		bytes[at++] = 0x80 | (point & 0x3f);
		return at;
	}

	private nextChunk(room: number): void {
		if (this.at > 0) {
			this.done.push(this.bytes.subarray(0, this.at));
		}
		this.bytes = new Uint8Array(Math.max(UTF8_CHUNK_BYTES, room));
		this.at = 0;
	}
}

function replacement(bytes: Uint8Array, at: number): number {
	bytes[at] = 0xef;
	bytes[at + 1] = 0xbf;
	bytes[at + 2] = 0xbd;
	return at + 3;
}

/** The UTF-8 bytes of the text a writer writes, in chunks. */
export function utf8Of(write: (out: TextOut) => void): Uint8Array<ArrayBuffer>[] {
	const text = new Utf8Text();
	write(text);
	return text.chunks();
}
