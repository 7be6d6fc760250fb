// The part of a long text that completion reads around the caret. The text
// is walked from its start for the places where the lexer stands in plain
// text (not in a string, a quoted name or a comment): the starts of
// statements and, inside long ones, a place every so often. After an edit
// only the places after it are walked again, so each key costs the caret's
// statement, bounded, whatever the size of the text.
//
// The walk goes in steps of bounded length. A request walks at most a few
// of them; a caret further on than that is read from a line start not far
// before it, a guess that holds unless that line lies inside a string or a
// comment, until the walk (continued between keys, `walkStep`) gets there.

import { closingQuoteAt, nestedBlockCommentEnd } from './sqlLexing';

/** How far before and after the caret a statement is read at most. */
export const CARET_WINDOW_CHARS = 64 * 1024;
/** The distance between plain places recorded inside a long statement. */
const PLACE_STEP = 16 * 1024;
/** How much text one step of the walk reads; more only for a string or a comment longer than that. */
export const WALK_STEP_CHARS = 256 * 1024;
/** How many steps beyond the walked text a request walks itself; further, the window is guessed. */
const STEPS_IN_REQUEST = 4;

const CLOSING: Record<string, string> = { "'": "'", '"': '"', '[': ']' };
/** What ends a plain stretch of text: a comment, a quote or a statement's end. */
const SPECIAL = /--|\/\*|['"[;]/g;

export interface CaretWindow {
	/** Offset of the window's first character in the whole text. */
	origin: number;
	text: string;
	/** False while the walk has not reached the caret and the window starts at a guessed place. */
	exact: boolean;
}

/** Reads the text from `from` up to, not including, `to`. */
export type ReadRange = (from: number, to: number) => string;

export class PlainPlaces {
	/** Offsets in plain text, ascending; the first is 0. */
	private offsets: number[] = [0];
	/** Whether each offset starts a statement (is just past a ";", or 0). */
	private starts: boolean[] = [true];
	/** The text before this offset has been walked, and the lexer stands in plain text here. */
	private walked = 0;

	/** `stepChars`: how much text a step of the walk reads (the tests take small steps). */
	constructor(private readonly stepChars = WALK_STEP_CHARS) { }

	/** Where the walk has got to. */
	get frontier(): number {
		return this.walked;
	}

	/**
	 * Forgets what an edit at `offset` may have changed: the places from it
	 * on (a character typed at a place can put it inside a comment or a
	 * string, or make a closing quote an escaped one).
	 */
	edited(offset: number): void {
		let n = this.offsets.length;
		while (n > 1 && this.offsets[n - 1] >= offset) {
			n--;
		}
		this.offsets.length = n;
		this.starts.length = n;
		if (this.walked >= offset) {
			this.walked = this.offsets[n - 1];
		}
	}

	/** The window of the text around `caret`, from the caret's statement start or a plain place not far before the caret. */
	windowAt(caret: number, length: number, read: ReadRange): CaretWindow {
		const c = Math.max(0, Math.min(caret, length));
		if (c - this.walked <= STEPS_IN_REQUEST * this.stepChars) {
			while (this.walked < c) {
				this.walkStep(length, read);
			}
		}
		if (this.walked < c) {
			return guessedWindow(c, length, read);
		}
		let pick = this.lastAtOrBefore(c);
		let statement = pick;
		while (statement > 0 && !this.starts[statement]) {
			statement--;
		}
		if (c - this.offsets[statement] <= CARET_WINDOW_CHARS) {
			pick = statement;
		} else {
			// A statement too long to read whole: from the first plain place the bound allows.
			while (pick > statement && this.offsets[pick - 1] >= c - CARET_WINDOW_CHARS) {
				pick--;
			}
		}
		const origin = this.offsets[pick];
		return { origin, text: read(origin, Math.min(length, c + CARET_WINDOW_CHARS)), exact: true };
	}

	/** Walks one step on from the frontier, unless the whole text is walked; whether some is left to walk. */
	walkStep(length: number, read: ReadRange): boolean {
		for (let size = this.stepChars; this.walked < length; size *= 2) {
			const from = this.walked;
			const end = Math.min(length, from + size);
			const settled = this.walkPart(read(from, end), from, end === length);
			if (settled > from) {
				this.walked = settled;
				break;
			}
			// A string or a comment longer than the part: read a longer one.
		}
		return this.walked < length;
	}

	private lastAtOrBefore(offset: number): number {
		let lo = 0;
		let hi = this.offsets.length - 1;
		while (lo < hi) {
			const mid = (lo + hi + 1) >> 1;
			if (this.offsets[mid] <= offset) {
				lo = mid;
			} else {
				hi = mid - 1;
			}
		}
		return lo;
	}

	/**
	 * Records the plain places of `text`, which starts at `from` in plain
	 * text; the offset up to which the part settles the lexer's state, in
	 * plain text. A part that is not the text's end settles nothing of a
	 * string or a comment it does not close, nor of a last character that
	 * may begin one with the next part's first.
	 */
	private walkPart(text: string, from: number, atEnd: boolean): number {
		const n = text.length;
		let last = this.offsets[this.offsets.length - 1];
		let i = 0;
		for (; ;) {
			SPECIAL.lastIndex = i;
			const found = SPECIAL.exec(text);
			const j = found ? found.index : n;
			for (let p = Math.max(i, last + PLACE_STEP - from); p < j; p = last + PLACE_STEP - from) {
				this.record(from + p, false);
				last = from + p;
			}
			if (!found) {
				const split = !atEnd && n > i && (text[n - 1] === '-' || text[n - 1] === '/');
				return from + (split ? n - 1 : n);
			}
			const token = found[0];
			// Where the token's string, comment or statement end leaves plain text again; -1 when this part does not tell.
			let next: number;
			if (token === ';') {
				next = j + 1;
				this.record(from + next, true);
				last = from + next;
			} else if (token === '--') {
				next = text.indexOf('\n', j + 2);
			} else if (token === '/*') {
				next = nestedBlockCommentEnd(text, j);
				next = next < n ? next : -1;
			} else {
				const close = closingQuoteAt(text, j, CLOSING[token]);
				// A closing character at the part's end may be the first half of an escaped one.
				next = close < 0 || (close === n - 1 && !atEnd) ? -1 : close + 1;
			}
			if (next < 0) {
				return from + (atEnd ? n : j);
			}
			if (next >= n) {
				return from + n;
			}
			i = next;
		}
	}

	private record(offset: number, start: boolean): void {
		if (offset > this.offsets[this.offsets.length - 1]) {
			this.offsets.push(offset);
			this.starts.push(start);
		}
	}
}

/** A window from the first line start within the bound before the caret. */
function guessedWindow(caret: number, length: number, read: ReadRange): CaretWindow {
	const from = Math.max(0, caret - CARET_WINDOW_CHARS);
	const text = read(from, Math.min(length, caret + CARET_WINDOW_CHARS));
	const lineEnd = from === 0 ? -1 : text.indexOf('\n');
	const skip = lineEnd < 0 || lineEnd >= caret - from ? 0 : lineEnd + 1;
	return { origin: from + skip, text: skip === 0 ? text : text.slice(skip), exact: false };
}
