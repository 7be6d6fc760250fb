// Reads an .xlsx file with openpyxl (Debian's python3-openpyxl), an
// independent reader, and hands back what it sees as JSON.

import { execFileSync } from 'node:child_process';

const READER = `
import json, sys, zipfile, openpyxl
from xml.etree import ElementTree
ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
raw = ["".join(t.text or "" for t in si.iter(ns + "t"))
       for si in ElementTree.fromstring(zipfile.ZipFile(sys.argv[1]).read("xl/sharedStrings.xml")).iter(ns + "si")]
wb = openpyxl.load_workbook(sys.argv[1])
def sheet(ws):
    return {
        "cells": [[{"t": c.data_type, "v": c.value} for c in row] for row in ws.iter_rows()],
        "bold": [c.font.b for c in ws[1]],
        "widths": {k: d.width for k, d in ws.column_dimensions.items()},
    }
out = {"intact": zipfile.ZipFile(sys.argv[1]).testzip() is None, "raw": raw, "names": wb.sheetnames, "results": sheet(wb["Results"]), "query": sheet(wb["Query"]),
       "a1": {"wrap": wb["Query"]["A1"].alignment.wrap_text, "vertical": wb["Query"]["A1"].alignment.vertical}}
print(json.dumps(out))
`;

export interface SheetDump {
	cells: { t: string; v: unknown }[][];
	bold: (boolean | null)[];
	widths: Record<string, number>;
}
export interface WorkbookDump {
	/** Every entry of the archive reads back with its checksum. */
	intact: boolean;
	/** The shared strings as stored, escapes and all. */
	raw: string[];
	names: string[];
	results: SheetDump;
	query: SheetDump;
	a1: { wrap: boolean; vertical: string };
}

/** The dump of a workbook file. */
export function readWorkbook(path: string): WorkbookDump {
	return JSON.parse(execFileSync('/usr/bin/python3', ['-c', READER, path], { encoding: 'utf8', maxBuffer: 64 << 20 })) as WorkbookDump;
}

/** What a spreadsheet program shows for a stored text. */
export function unescapeExcel(text: string): string {
	return text.replace(/_x([0-9A-Fa-f]{4})_/g, (_m, hex: string) => String.fromCharCode(parseInt(hex, 16)));
}
