// The Excel form of a result set: a workbook with the rows on "Results" and
// the query text on "Query". Excel's own limits decide a few things: a cell
// holds at most 32,767 characters, a sheet 1,048,576 rows and 16,384 columns,
// a number 15 significant digits, and text cells carry characters that XML
// cannot hold as `_xHHHH_` escapes. The workbook's parts are written here
// directly: the Results sheet goes to the compressor in chunks while its
// rows are written, and texts go through one shared-string table.

import { cellText } from './cells';
import { compareDecimalText, isDecimalNumeral, isNonFiniteText } from './numericText';
import { ChunkedText } from './chunkedText';
import type { CellValue, QueryResult } from './records';
import { DeflatingEntry, deflateText, zipArchive } from './zipArchive';
import { pairSafeEnd } from './utf16';

export const EXCEL_CELL_LIMIT = 32_767;
/** Rows below the header row. */
const EXCEL_MAX_DATA_ROWS = 1_048_575;
const EXCEL_MAX_COLUMNS = 16_384;
const QUERY_TRUNCATION_NOTE = '\n-- [Query truncated: Excel cells hold at most 32,767 characters.]';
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
	return text.slice(0, pairSafeEnd(text, limit - note.length)) + note;
}

// Characters XML 1.0 cannot carry (CR would come back as LF), lone surrogates,
// and an underscore that would otherwise read as the start of an escape.
const NEEDS_ESCAPE = /_(?=x[0-9A-Fa-f]{4}_)|[\x00-\x08\x0b-\x1f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// What every text that needs an escape holds (and a few that do not, such as a surrogate pair).
const MAY_NEED_ESCAPE = /_x|[\x00-\x08\x0b-\x1f\ufffe\uffff\ud800-\udfff]/;

/** A text in the `_xHHHH_` form that spreadsheet text cells use. */
export function escapeExcelText(text: string): string {
	return MAY_NEED_ESCAPE.test(text)
		? text.replace(NEEDS_ESCAPE, ch => `_x${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}_`)
		: text;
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

/**
 * Whether a numeral text is a number that a double holds with the same digits, as the servers write their floats
 * ("1e-06", "1.5"), and not a decimal whose digits or scale a double would lose ("12345678901234.56781", "1.00").
 */
function isDoubleNumeral(text: string): boolean {
	if (!isDecimalNumeral(text) || /\.\d*0(?:[eE]|$)/.test(text)) {
		return false;
	}
	const value = Number(text);
	return Number.isFinite(value) && !(Number.isInteger(value) && Math.abs(value) >= EXACT_INTEGER_LIMIT)
		&& compareDecimalText(text, String(value)) === 0;
}

/**
 * The columns written as numbers though their cells are texts: float columns, whose cells come as the servers'
 * texts. Every non-null cell is such a numeral, a number or the text of a value that is not finite, and one at
 * least is a numeral; a column with any other text (a decimal a double cannot hold) stays text whole.
 */
function doubleTextColumns(result: QueryResult): boolean[] {
	return result.columns.map((_, c) => {
		let any = false;
		for (const row of result.rows) {
			const value = row[c];
			if (typeof value === 'string') {
				if (isDoubleNumeral(value)) {
					any = true;
				} else if (!isNonFiniteText(value)) {
					return false;
				}
			} else if (value !== null && value !== undefined && typeof value !== 'number') {
				return false;
			}
		}
		return any;
	});
}

/** Why a result cannot be one worksheet, or null when it can. */
function excelLimitProblem(result: QueryResult): string | null {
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

const MAIN_NS = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const REL_NS = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const PACKAGE_REL_NS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
const SHEET_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml';

/** Cell formats of the styles part: the default, the bold header, the wrapped top-aligned query. */
const enum CellStyle { Header = 1, Query = 2 }

const STYLES = `${XML_HEAD}<styleSheet xmlns="${MAIN_NS}">`
	+ '<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font>'
	+ '<font><b/><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>'
	+ '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
	+ '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
	+ '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
	+ '<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
	+ '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>'
	+ '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf></cellXfs>'
	+ '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>';

const SHEET_NAMES = ['Results', 'Query'];

function relationships(targets: [type: string, target: string][], typeBase = REL_NS): string {
	return `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL_NS}">`
		+ targets.map(([type, target], i) => `<Relationship Id="rId${i + 1}" Type="${typeBase}/${type}" Target="${target}"/>`).join('')
		+ '</Relationships>';
}

/** The parts besides the sheets and shared strings, by name. */
function packageParts(now: Date): [string, string][] {
	const stamp = `${now.toISOString().slice(0, 19)}Z`;
	const override = (part: string, type: string) => `<Override PartName="/${part}" ContentType="${type}"/>`;
	return [
		['[Content_Types].xml', `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">`
			+ '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
			+ '<Default Extension="xml" ContentType="application/xml"/>'
			+ override('xl/workbook.xml', `${SHEET_TYPE}.sheet.main+xml`)
			+ SHEET_NAMES.map((_n, i) => override(`xl/worksheets/sheet${i + 1}.xml`, `${SHEET_TYPE}.worksheet+xml`)).join('')
			+ override('xl/styles.xml', `${SHEET_TYPE}.styles+xml`)
			+ override('xl/sharedStrings.xml', `${SHEET_TYPE}.sharedStrings+xml`)
			+ override('docProps/core.xml', 'application/vnd.openxmlformats-package.core-properties+xml')
			+ override('docProps/app.xml', 'application/vnd.openxmlformats-officedocument.extended-properties+xml')
			+ '</Types>'],
		['_rels/.rels', `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL_NS}">`
			+ `<Relationship Id="rId1" Type="${REL_NS}/officeDocument" Target="xl/workbook.xml"/>`
			+ `<Relationship Id="rId2" Type="${PACKAGE_REL_NS}/metadata/core-properties" Target="docProps/core.xml"/>`
			+ `<Relationship Id="rId3" Type="${REL_NS}/extended-properties" Target="docProps/app.xml"/>`
			+ '</Relationships>'],
		['docProps/app.xml', `${XML_HEAD}<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">`
			+ '<Application>Ostrafel</Application></Properties>'],
		['docProps/core.xml', `${XML_HEAD}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" `
			+ 'xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
			+ `<dcterms:created xsi:type="dcterms:W3CDTF">${stamp}</dcterms:created>`
			+ `<dcterms:modified xsi:type="dcterms:W3CDTF">${stamp}</dcterms:modified></cp:coreProperties>`],
		['xl/workbook.xml', `${XML_HEAD}<workbook xmlns="${MAIN_NS}" xmlns:r="${REL_NS}"><sheets>`
			+ SHEET_NAMES.map((name, i) => `<sheet name="${name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')
			+ '</sheets></workbook>'],
		['xl/_rels/workbook.xml.rels', relationships([
			...SHEET_NAMES.map((_n, i): [string, string] => ['worksheet', `worksheets/sheet${i + 1}.xml`]),
			['styles', 'styles.xml'],
			['sharedStrings', 'sharedStrings.xml'],
		])],
		['xl/styles.xml', STYLES],
	];
}

/** The column's letters: 0 → A, 26 → AA. */
function columnLetters(index: number): string {
	let letters = '';
	for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) {
		letters = String.fromCharCode(65 + ((n - 1) % 26)) + letters;
	}
	return letters;
}

const XML_SPECIAL = /[&<>]/;
// Texts whose blanks a reader would drop without xml:space="preserve".
const NEEDS_PRESERVE = /^\s|\s$|[\t\n]/;

function xmlText(text: string): string {
	return XML_SPECIAL.test(text) ? text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;') : text;
}

/** The shared-string table: each distinct text once, in first-use order. */
class SharedStrings {
	private readonly indexes = new Map<string, number>();
	private uses = 0;

	/** The index of a text (already in `_xHHHH_` form). */
	index(text: string): number {
		this.uses++;
		let index = this.indexes.get(text);
		if (index === undefined) {
			index = this.indexes.size;
			this.indexes.set(text, index);
		}
		return index;
	}

	write(entry: DeflatingEntry): void {
		const xml = new ChunkedText(chunk => entry.write(chunk));
		xml.add(`${XML_HEAD}<sst xmlns="${MAIN_NS}" count="${this.uses}" uniqueCount="${this.indexes.size}">`);
		for (const text of this.indexes.keys()) {
			xml.add(NEEDS_PRESERVE.test(text) ? `<si><t xml:space="preserve">${xmlText(text)}</t></si>` : `<si><t>${xmlText(text)}</t></si>`);
		}
		xml.add('</sst>');
		xml.flush();
	}
}

/** A worksheet part: its column widths and rows of cells, written into `entry` as they come. */
class SheetWriter {
	private readonly xml: ChunkedText;
	private rowCount = 0;
	private readonly columns: string[];
	private readonly cells: string[];

	constructor(entry: DeflatingEntry, private readonly strings: SharedStrings, widths: number[], rowCount: number) {
		this.xml = new ChunkedText(chunk => entry.write(chunk));
		this.columns = widths.map((_w, i) => columnLetters(i));
		this.cells = new Array(widths.length);
		const range = widths.length === 0 || rowCount === 0 ? 'A1' : `A1:${this.columns[widths.length - 1]}${rowCount}`;
		this.xml.add(`${XML_HEAD}<worksheet xmlns="${MAIN_NS}" xmlns:r="${REL_NS}"><dimension ref="${range}"/>`);
		// Neighbouring columns of one width share a <col> element.
		let cols = '';
		for (let start = 0; start < widths.length;) {
			let end = start;
			while (end + 1 < widths.length && widths[end + 1] === widths[start]) {
				end++;
			}
			cols += `<col min="${start + 1}" max="${end + 1}" width="${widths[start]}" customWidth="1"/>`;
			start = end + 1;
		}
		this.xml.add(`${cols === '' ? '' : `<cols>${cols}</cols>`}<sheetData>`);
	}

	/** The next row; `style` is the cells' format, and the row's own too with `styleRow`. */
	addRow(values: readonly ExcelCell[], style = 0, styleRow = false): void {
		const at = String(++this.rowCount);
		const styled = style === 0 ? '' : ` s="${style}"`;
		const cells = this.cells;
		let empty = true;
		for (let c = 0; c < values.length; c++) {
			const value = values[c];
			if (value === null) {
				cells[c] = '';
				continue;
			}
			empty = false;
			const ref = this.columns[c] + at;
			switch (typeof value) {
				case 'number':
					cells[c] = `<c r="${ref}"${styled}><v>${value}</v></c>`;
					break;
				case 'boolean':
					cells[c] = `<c r="${ref}"${styled} t="b"><v>${value ? 1 : 0}</v></c>`;
					break;
				default:
					cells[c] = `<c r="${ref}"${styled} t="s"><v>${this.strings.index(value)}</v></c>`;
			}
		}
		const open = styleRow ? `<row r="${at}"${styled} customFormat="1">` : `<row r="${at}">`;
		this.xml.add(empty ? `<row r="${at}"/>` : `${open}${cells.join('')}</row>`);
	}

	finish(): void {
		this.xml.add('</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>');
		this.xml.flush();
	}
}

/** The workbook of a result and its query, as .xlsx bytes. */
export async function buildWorkbook(result: QueryResult, sql: string): Promise<Uint8Array> {
	const problem = excelLimitProblem(result);
	if (problem) {
		throw new Error(problem);
	}
	const now = new Date();
	const strings = new SharedStrings();
	const columnCount = result.columns.length;

	const resultsEntry = new DeflatingEntry('xl/worksheets/sheet1.xml');
	const results = new SheetWriter(resultsEntry, strings, result.columns.map(name => Math.min(50, Math.max(12, name.length + 2))), result.rows.length + 1);
	results.addRow(result.columns.map(name => escapeExcelText(cutToExcelLimit(name, CELL_TRUNCATION_NOTE))), CellStyle.Header, true);
	const values: ExcelCell[] = new Array(columnCount);
	const doubles = doubleTextColumns(result);
	for (const row of result.rows) {
		for (let c = 0; c < columnCount; c++) {
			const value = row[c];
			values[c] = doubles[c] && typeof value === 'string' && isDoubleNumeral(value) ? Number(value) : excelCellValue(value);
		}
		results.addRow(values);
	}
	results.finish();

	const queryEntry = new DeflatingEntry('xl/worksheets/sheet2.xml');
	const query = new SheetWriter(queryEntry, strings, [120], 1);
	query.addRow([escapeExcelText(cutToExcelLimit(sql, QUERY_TRUNCATION_NOTE))], CellStyle.Query);
	query.finish();

	const stringsEntry = new DeflatingEntry('xl/sharedStrings.xml');
	strings.write(stringsEntry);

	const entries = await Promise.all([
		...packageParts(now).map(([name, text]) => deflateText(name, text)),
		resultsEntry.finish(), queryEntry.finish(), stringsEntry.finish(),
	]);
	return zipArchive(entries, now);
}
