// The part of a long text that completion and the marks read around the
// caret. The text is walked from its start, by the lexis of the tab's kind,
// for the places where the lexer stands in plain text (not in a string, a
// quoted name, a dollar-quoted body or a comment): the starts of statements
// and, inside long ones, a place every so often. A place is where a reading
// that starts there reads the rest as the whole text's reading does: never
// inside a word, nor, where GO lines end batches, before a G that the line
// holds after it (a GO line there would be a word to the whole text); a step
// of the walk reads the character before it too, which tells whether "$$"
// or E'' can open at its start. After an edit
// only the places after it are walked again, so each key costs the caret's
// statement, bounded, whatever the size of the text.
//
// The walk goes in steps of bounded length. A request walks at most a few
// of them; a caret further on than that is read from a line start not far
// before it, a guess that holds unless that line lies inside a string or a
// comment, until the walk (continued between keys, `walkStep`) gets there.

import type { DbKind } from './records';
import { DOLLAR_TAG_NAME, type Lexis, lexisOf, openingAt, runEnd } from './sqlLexing';

/** How far before and after the caret a statement is read at most. */
export const CARET_WINDOW_CHARS = 64 * 1024;
/** The distance between plain places recorded inside a long statement. */
const PLACE_STEP = 16 * 1024;
/** How much text one step of the walk reads; more only for a string or a comment longer than that. */
export const WALK_STEP_CHARS = 256 * 1024;
/** How many steps beyond the walked text a request walks itself; further, the window is guessed. */
const STEPS_IN_REQUEST = 4;

/** What ends a plain stretch of text: what may open a comment, a string or a quoted name, or a statement's end. */
function specialPattern(lexis: Lexis): RegExp {
	const singles = [';', ...Object.keys(lexis.quotes), ...(lexis.hashComments ? ['#'] : []), ...(lexis.dollarQuotes ? ['$'] : [])];
	const escaped = singles.map(c => c.replace(/[\]\\^-]/g, '\\$&')).join('');
	return new RegExp(`--|/\\*|[${escaped}]${lexis.escapeStrings ? "|[Ee]'" : ''}`, 'g');
}

/** A name character: no place is recorded just after one. */
const NAME_CHAR = /[\p{L}\p{N}_$#@]/u;
/** The start of a dollar tag that the next part's text may complete. */
const TAG_TO_END = new RegExp(`\\$${DOLLAR_TAG_NAME}$`, 'y');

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

	private readonly lexis: Lexis;
	private readonly special: RegExp;

	/** `kind`: whose lexis the text is read by; `stepChars`: how much text a step of the walk reads (the tests take small steps). */
	constructor(readonly kind: DbKind | null = null, private readonly stepChars = WALK_STEP_CHARS) {
		this.lexis = lexisOf(kind);
		this.special = specialPattern(this.lexis);
	}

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
			// With the character before the part, which tells whether a dollar tag or E'' can open at its start.
			const base = from > 0 ? from - 1 : 0;
			const end = Math.min(length, base + size);
			const settled = this.walkPart(read(base, end), base, from - base, end === length);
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
	 * Records the plain places of `text`, which starts at `base`; the reading
	 * stands in plain text at `base + first`. Gives the offset up to which the
	 * part settles the lexer's state, in plain text. A part that is not the
	 * text's end settles nothing of a string or a comment it does not close,
	 * nor of last characters that may begin one with the next part's first.
	 */
	private walkPart(text: string, base: number, first: number, atEnd: boolean): number {
		const n = text.length;
		const special = this.special;
		let i = first;
		for (; ;) {
			special.lastIndex = i;
			const found = special.exec(text);
			const j = found ? found.index : n;
			this.recordStepPlaces(text, base, i, j, atEnd);
			if (!found) {
				const split = !atEnd && n > i && this.mayOpenWithNext(text[n - 1]);
				return base + (split ? n - 1 : n);
			}
			if (text[j] === ';') {
				this.recordPlace(text, base, j + 1, atEnd, true);
				if (j + 1 >= n) {
					return base + n;
				}
				i = j + 1;
				continue;
			}
			const opening = openingAt(text, j, this.lexis);
			if (opening === null) {
				if (!atEnd && text[j] === '$' && this.lexis.dollarQuotes) {
					TAG_TO_END.lastIndex = j;
					if (TAG_TO_END.test(text)) {
						return base + j;  // a tag that the next part may close
					}
				}
				i = j + 1;
				continue;
			}
			// Where the string, comment or dollar body leaves plain text again; unsettled when this part does not tell.
			const next = runEnd(text, j + opening.length, opening.state, this.lexis);
			if (next < 0 || (next >= n && !atEnd)) {
				return base + (atEnd ? n : j);
			}
			if (next >= n) {
				return base + n;
			}
			i = next;
		}
	}

	/** Whether a part's last character may open a comment or a string with the next part's first. */
	private mayOpenWithNext(c: string): boolean {
		return c === '-' || c === '/' || (this.lexis.dollarQuotes && c === '$') || (this.lexis.escapeStrings && (c === 'E' || c === 'e'));
	}

	/** The places every so often in the plain stretch from `i` to `j` of the part. */
	private recordStepPlaces(text: string, base: number, i: number, j: number, atEnd: boolean): void {
		for (let p = Math.max(i, this.lastOffset() + PLACE_STEP - base, 1); p < j; p = Math.max(p + 1, this.lastOffset() + PLACE_STEP - base)) {
			this.recordPlace(text, base, p, atEnd, false);
		}
	}

	private lastOffset(): number {
		return this.offsets[this.offsets.length - 1];
	}

	/** Records `base + p` unless a reading from there would not read the rest as the whole text's reading does. */
	private recordPlace(text: string, base: number, p: number, atEnd: boolean, start: boolean): void {
		if (!start && NAME_CHAR.test(text[p - 1])) {
			return;
		}
		if (this.lexis.goLines && text[p - 1] !== '\n') {
			// A G after blanks would start a GO line there, which the whole text reads as a word.
			let k = p;
			while (k < text.length && text[k] !== '\n' && /\s/.test(text[k])) {
				k++;
			}
			if ((k >= text.length && !atEnd) || text[k] === 'G' || text[k] === 'g') {
				return;
			}
		}
		this.record(base + p, start);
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
