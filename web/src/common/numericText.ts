// Columns of decimal numbers that arrive as text: PostgreSQL numeric and
// MySQL DECIMAL cells keep every digit by coming as strings ("1003.31",
// "-0.50", "0.0000001"). A column whose non-null cells are all such numerals is
// sorted by exact decimal value and aligned like numbers. A numeral with a
// leading zero ("007", a zip code) is no decimal the servers write, so such a
// column stays text.

import type { CellValue } from './records';

const DECIMAL_NUMERAL = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][-+]?\d+)?$/;

/** Whether a text is a decimal numeral as the servers write one. */
export function isDecimalNumeral(text: string): boolean {
	return DECIMAL_NUMERAL.test(text);
}

interface Decimal {
	negative: boolean;
	/** Significant digits without leading or trailing zeros; empty for zero. */
	digits: string;
	/** Power of ten of the first significant digit. */
	exponent: number;
}

function readDecimal(text: string): Decimal {
	let at = 0;
	const negative = text[0] === '-';
	if (negative) {
		at = 1;
	}
	const e = text.search(/[eE]/);
	const mantissa = e < 0 ? text.slice(at) : text.slice(at, e);
	const power = e < 0 ? 0 : Number(text.slice(e + 1));
	const point = mantissa.indexOf('.');
	const whole = point < 0 ? mantissa : mantissa.slice(0, point);
	const all = point < 0 ? mantissa : whole + mantissa.slice(point + 1);
	const first = all.search(/[1-9]/);
	if (first < 0) {
		return { negative: false, digits: '', exponent: 0 };
	}
	const digits = all.slice(first).replace(/0+$/, '');
	return { negative, digits, exponent: whole.length - 1 - first + power };
}

function compareMagnitude(a: Decimal, b: Decimal): number {
	if (a.digits === '' || b.digits === '') {
		return (a.digits === '' ? 0 : 1) - (b.digits === '' ? 0 : 1);
	}
	if (a.exponent !== b.exponent) {
		return a.exponent < b.exponent ? -1 : 1;
	}
	return a.digits < b.digits ? -1 : a.digits > b.digits ? 1 : 0;
}

/** Compares two decimal numerals by their exact values (never through a double). */
export function compareDecimalText(a: string, b: string): number {
	const x = readDecimal(a);
	const y = readDecimal(b);
	const signX = x.digits === '' ? 0 : x.negative ? -1 : 1;
	const signY = y.digits === '' ? 0 : y.negative ? -1 : 1;
	if (signX !== signY) {
		return signX < signY ? -1 : 1;
	}
	const magnitude = compareMagnitude(x, y);
	return signX < 0 ? -magnitude : magnitude;
}

/** The texts of the values that are not finite ("NaN", "Infinity", "-Infinity"): JSON has no such numbers. */
export function isNonFiniteText(value: CellValue): boolean {
	return value === 'NaN' || value === 'Infinity' || value === '-Infinity';
}

/**
 * Whether every non-null cell of the column is a decimal numeral text, or the
 * text of a value that is not finite, and at least one is a numeral.
 */
export function isNumericTextColumn(rows: readonly (readonly CellValue[])[], colIdx: number): boolean {
	let any = false;
	for (const row of rows) {
		const value = row[colIdx];
		if (value === null || value === undefined || isNonFiniteText(value)) {
			continue;
		}
		if (typeof value !== 'string' || !isDecimalNumeral(value)) {
			return false;
		}
		any = true;
	}
	return any;
}

const columnFlags = new WeakMap<readonly (readonly CellValue[])[], boolean[]>();

/** For each column, whether it is a numeric-text column; worked out once per list of rows. */
export function numericTextColumns(rows: readonly (readonly CellValue[])[], columnCount: number): boolean[] {
	let flags = columnFlags.get(rows);
	if (flags === undefined || flags.length !== columnCount) {
		flags = Array.from({ length: columnCount }, (_, c) => isNumericTextColumn(rows, c));
		columnFlags.set(rows, flags);
	}
	return flags;
}
