// The Excel form of a result set: a workbook with the rows on "Results" and
// the query text on "Query". Excel's own limits decide a few things: a cell
// holds at most 32,767 characters, a sheet 1,048,576 rows and 16,384 columns,
// a number 15 significant digits, and text cells carry characters that XML
// cannot hold as `_xHHHH_` escapes.

import ExcelJS from 'exceljs';
import { cellText } from './cells';
import type { CellValue, QueryResult } from './records';

export const EXCEL_CELL_LIMIT = 32_767;
/** Rows below the header row. */
export const EXCEL_MAX_DATA_ROWS = 1_048_575;
export const EXCEL_MAX_COLUMNS = 16_384;
export const QUERY_TRUNCATION_NOTE = '\n-- [Query truncated: Excel cells hold at most 32,767 characters.]';
export const CELL_TRUNCATION_NOTE = '… [truncated: Excel cells hold at most 32,767 characters]';
export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

/**
 * Integers from here on have more than 15 digits, more than a number cell
 * shows. Integers beyond 2^53 arrive as BigInt; a plain number that large
 * came from a floating-point value and stays a number.
 */
const EXACT_INTEGER_LIMIT = 1e15;

/** A text cut to `limit` UTF-16 units ending in `note`; a surrogate pair is never split. */
export function cutToExcelLimit(text: string, note: string, limit = EXCEL_CELL_LIMIT): string {
	if (text.length <= limit) {
		return text;
	}
	let keep = limit - note.length;
	const last = text.charCodeAt(keep - 1);
	if (last >= 0xd800 && last <= 0xdbff) {
		keep--;
	}
	return text.slice(0, keep) + note;
}

// Characters XML 1.0 cannot carry (CR would come back as LF), lone surrogates,
// and an underscore that would otherwise read as the start of an escape.
const NEEDS_ESCAPE = /_(?=x[0-9A-Fa-f]{4}_)|[\x00-\x08\x0b-\x1f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** A text in the `_xHHHH_` form that spreadsheet text cells use. */
export function escapeExcelText(text: string): string {
	return text.replace(NEEDS_ESCAPE, ch => `_x${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}_`);
}

export type ExcelCell = null | number | boolean | string;

/** The value written for a result cell. */
export function excelCellValue(value: CellValue): ExcelCell {
	if (value === null || value === undefined) {
		return null;
	}
	if (typeof value === 'number' && Number.isFinite(value) && !(Number.isSafeInteger(value) && Math.abs(value) >= EXACT_INTEGER_LIMIT)) {
		return value;
	}
	if (typeof value === 'boolean') {
		return value;
	}
	// Big integers, decimals, dates and binary values stay text.
	return escapeExcelText(cutToExcelLimit(cellText(value), CELL_TRUNCATION_NOTE));
}

/** Why a result cannot be one worksheet, or null when it can. */
export function excelLimitProblem(result: QueryResult): string | null {
	if (result.rows.length > EXCEL_MAX_DATA_ROWS) {
		return `The result has ${result.rows.length.toLocaleString('en-US')} rows; an Excel worksheet holds at most `
			+ `${EXCEL_MAX_DATA_ROWS.toLocaleString('en-US')} rows below its header.`;
	}
	if (result.columns.length > EXCEL_MAX_COLUMNS) {
		return `The result has ${result.columns.length.toLocaleString('en-US')} columns; an Excel worksheet holds at most `
			+ `${EXCEL_MAX_COLUMNS.toLocaleString('en-US')}.`;
	}
	return null;
}

/** The workbook of a result and its query, as .xlsx bytes. */
export async function buildWorkbook(result: QueryResult, sql: string): Promise<Uint8Array> {
	const problem = excelLimitProblem(result);
	if (problem) {
		throw new Error(problem);
	}
	const workbook = new ExcelJS.Workbook();
	const sheet = workbook.addWorksheet('Results');
	const columnCount = result.columns.length;
	const header = sheet.addRow(result.columns.map(name => escapeExcelText(cutToExcelLimit(name, CELL_TRUNCATION_NOTE))));
	header.font = { bold: true };
	result.columns.forEach((name, index) => {
		sheet.getColumn(index + 1).width = Math.min(50, Math.max(12, name.length + 2));
	});
	const values: ExcelCell[] = new Array(columnCount);
	for (const row of result.rows) {
		for (let c = 0; c < columnCount; c++) {
			values[c] = excelCellValue(row[c]);
		}
		sheet.addRow(values);
	}

	const query = workbook.addWorksheet('Query');
	query.getColumn(1).width = 120;
	const a1 = query.getCell('A1');
	a1.value = escapeExcelText(cutToExcelLimit(sql, QUERY_TRUNCATION_NOTE));
	a1.alignment = { wrapText: true, vertical: 'top' };

	// The fastest deflate level: most of the time goes into compressing the sheet,
	// and level 1 costs about a third more bytes than the default.
	const bytes = await workbook.xlsx.writeBuffer({ zip: { compression: 'DEFLATE', compressionOptions: { level: 1 } } });
	return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as ArrayBuffer);
}
