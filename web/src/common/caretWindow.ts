// The part of a long text that completion reads around the caret. The text
// is walked once, from its start, for the places where the lexer stands in
// plain text (not in a string, a quoted name or a comment): the starts of
// statements and, inside long ones, a place every so often. After an edit
// only the places after it are walked again, so each key costs the caret's
// statement, bounded, whatever the size of the text.

import { closingQuoteAt, nestedBlockCommentEnd } from './sqlLexing';

/** How far before and after the caret a statement is read at most. */
export const CARET_WINDOW_CHARS = 64 * 1024;
/** The distance between plain places recorded inside a long statement. */
const PLACE_STEP = 16 * 1024;

const CLOSING: Record<string, string> = { "'": "'", '"': '"', '[': ']' };

export interface CaretWindow {
	/** Offset of the window's first character in the whole text. */
	origin: number;
	text: string;
}

/** Reads the text from `from` up to, not including, `to`. */
export type ReadRange = (from: number, to: number) => string;

export class PlainPlaces {
	/** Offsets in plain text, ascending; the first is 0. */
	private offsets: number[] = [0];
	/** Whether each offset starts a statement (is just past a ";", or 0). */
	private starts: boolean[] = [true];
	/** Offsets below this have been walked. */
	private walked = 0;

	/** Forgets what an edit at `offset` may have changed: the places after it. */
	edited(offset: number): void {
		let n = this.offsets.length;
		while (n > 1 && this.offsets[n - 1] > offset) {
			n--;
		}
		this.offsets.length = n;
		this.starts.length = n;
		this.walked = Math.min(this.walked, offset);
	}

	/** The window of the text around `caret`, from the caret's statement start or a plain place not far before the caret. */
	windowAt(caret: number, length: number, read: ReadRange): CaretWindow {
		const c = Math.max(0, Math.min(caret, length));
		this.walkTo(c, read);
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
		return { origin, text: read(origin, Math.min(length, c + CARET_WINDOW_CHARS)) };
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

	/** Walks from the last recorded place up to `to`, recording the plain places on the way. */
	private walkTo(to: number, read: ReadRange): void {
		if (this.walked >= to) {
			return;
		}
		const from = this.offsets[this.offsets.length - 1];
		const text = read(from, to);
		let last = from;
		let i = 0;
		while (i < text.length) {
			const ch = text[i];
			if (ch === '-' && text[i + 1] === '-') {
				const end = text.indexOf('\n', i + 2);
				i = end < 0 ? text.length : end;
			} else if (ch === '/' && text[i + 1] === '*') {
				i = nestedBlockCommentEnd(text, i);
			} else if (ch in CLOSING) {
				const close = closingQuoteAt(text, i, CLOSING[ch]);
				i = close < 0 ? text.length : close + 1;
			} else if (ch === ';') {
				i++;
				this.record(from + i, true);
				last = from + i;
			} else {
				if (from + i - last >= PLACE_STEP) {
					this.record(from + i, false);
					last = from + i;
				}
				i++;
			}
		}
		this.walked = to;
	}

	private record(offset: number, start: boolean): void {
		if (offset > this.offsets[this.offsets.length - 1]) {
			this.offsets.push(offset);
			this.starts.push(start);
		}
	}
}
