// The text of result cells: their plain and shown texts and the grid's
// class for them. Cells are JSON values; integers beyond 2^53 arrive as
// BigInt and count as numbers. (Sorting rows is rowSort.ts, filtering them
// rowFilter.ts.)

import type { CellValue } from './records';

function isNumeric(value: CellValue): value is number | bigint {
	return typeof value === 'number' || typeof value === 'bigint';
}

/** Compact JSON text of an object or array cell; BigInt members are written as their digits. */
export function compactJson(value: CellValue): string {
	if (value === null || value === undefined) {
		return 'null';
	}
	switch (typeof value) {
		case 'bigint':
			return value.toString();
		case 'number':
			return Number.isFinite(value) ? String(value) : 'null';
		case 'boolean':
			return value ? 'true' : 'false';
		case 'string':
			return JSON.stringify(value);
	}
	if (Array.isArray(value)) {
		return `[${value.map(compactJson).join(',')}]`;
	}
	const members = Object.keys(value).map(key => `${JSON.stringify(key)}:${compactJson((value as Record<string, CellValue>)[key])}`);
	return `{${members.join(',')}}`;
}

/** The plain text of a cell; null or a missing cell gives `nullText`. */
export function cellText(value: CellValue, nullText = ''): string {
	if (value === null || value === undefined) {
		return nullText;
	}
	switch (typeof value) {
		case 'string':
			return value;
		case 'number':
			return Object.is(value, -0) ? '-0' : String(value);
		case 'bigint':
			return String(value);
		case 'boolean':
			return value ? 'true' : 'false';
		default:
			return compactJson(value);
	}
}

/** The text the grid shows: "NULL" for null, else `cellText`. */
export function displayText(value: CellValue): string {
	return cellText(value, 'NULL');
}

/**
 * The grid's class for a cell, or the empty text. In a numeric-text column
 * (decimal numerals as text) the numerals are numbers too.
 */
export function cellClass(value: CellValue, numericTextColumn = false): string {
	if (value === null || value === undefined) {
		return 'cell-null';
	}
	if (isNumeric(value) || (numericTextColumn && typeof value === 'string')) {
		return 'cell-num';
	}
	return typeof value === 'boolean' ? 'cell-bool' : '';
}
