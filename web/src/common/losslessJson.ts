// Parses JSON text without losing integer precision. Integers outside the
// safe range of a double (beyond ±(2^53 − 1)) come back as BigInt; every other
// number is a plain number, exactly as JSON.parse would give it. Replies from
// the back end carry 64-bit cells (bigint columns), so the bridge reads every
// envelope through here.

/** A value read from JSON text; integers beyond 2^53 are BigInt. */
export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue };

/** Thrown for text that is not JSON; the message names the offset. */
export class JsonSyntaxError extends SyntaxError {
	constructor(message: string, readonly offset: number) {
		super(`${message} at offset ${offset}`);
		this.name = 'JsonSyntaxError';
	}
}

// No run of 16 digits anywhere means no integer literal can pass 2^53
// (15 digits stay below 10^15), so the engine's own parser is exact.
const LONG_DIGIT_RUN = /\d{16}/;

/**
 * Parses a JSON text. Throws `JsonSyntaxError` (or the engine's SyntaxError
 * on the fast path) for malformed text.
 */
export function parseJsonLossless(text: string): JsonValue {
	if (!LONG_DIGIT_RUN.test(text)) {
		return JSON.parse(text) as JsonValue;
	}
	return new LosslessParser(text).parseDocument();
}

const enum Ch {
	Tab = 9, LineFeed = 10, CarriageReturn = 13, Space = 32, Quote = 34, Plus = 43, Comma = 44, Minus = 45,
	Dot = 46, Zero = 48, Nine = 57, Colon = 58, UpperE = 69, BracketOpen = 91, Backslash = 92,
	BracketClose = 93, LowerE = 101, BraceOpen = 123, BraceClose = 125,
}

const MAX_DEPTH = 512;

class LosslessParser {
	private pos = 0;
	private depth = 0;

	constructor(private readonly text: string) { }

	parseDocument(): JsonValue {
		this.skipSpace();
		const value = this.parseValue();
		this.skipSpace();
		if (this.pos !== this.text.length) {
			this.fail('unexpected text after the value');
		}
		return value;
	}

	private fail(message: string): never {
		throw new JsonSyntaxError(message, this.pos);
	}

	private skipSpace(): void {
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

	private parseValue(): JsonValue {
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

	private enter(): void {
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
		for (; ;) {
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
			const value = this.parseValue();
			// Own data property even for "__proto__", as JSON.parse does.
			Object.defineProperty(result, key, { value, writable: true, enumerable: true, configurable: true });
			this.skipSpace();
			const c = this.text.charCodeAt(this.pos++);
			if (c === Ch.Comma) {
				continue;
			}
			if (c === Ch.BraceClose) {
				break;
			}
			this.pos--;
			this.fail('expected "," or "}"');
		}
		this.depth--;
		return result;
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
