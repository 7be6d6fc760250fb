import { describe, expect, test } from 'vitest';
import { utf8Of } from './chunkedText';
import { joinBytes, sameBytes } from '../testing/bytes';
import type { CellValue, DbKind, QueryResult } from './records';
import {
	EXPORT_FORMATS, fileStamp, formatResults, guessTableName, literalColumns, quoteIdentifier, sqlLiteral, toCsv, toHtmlDocument,
	toInList, toInsertStatements, toJson, toMarkdown, toTsv, writeResults, type LiteralColumn,
} from './resultFormats';

function result(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 1, rows_affected: null, messages: [] };
}

const mixed = result(['id', 'name', 'flag', 'doc', 'when'], [
	[12345678901234567890n, 'a,b', true, { k: [1, 2n ** 70n] }, '2024-05-01 13:45:09'],
	[-0.5, 'say "hi"', false, null, null],
	[3],
]);

describe('text formats of a whole result', () => {
	test.each<[string, (r: QueryResult) => string, string]>([
		['CSV: quotes only where needed, CR LF, null and missing empty', toCsv,
			'id,name,flag,doc,when\r\n12345678901234567890,"a,b",true,"{""k"":[1,1180591620717411303424]}",2024-05-01 13:45:09\r\n'
			+ '-0.5,"say ""hi""",false,,\r\n3,,,,'],
		['TSV', toTsv,
			'id\tname\tflag\tdoc\twhen\n12345678901234567890\ta,b\ttrue\t{"k":[1,1180591620717411303424]}\t2024-05-01 13:45:09\n'
			+ '-0.5\tsay "hi"\tfalse\t\t\n3\t\t\t\t'],
		['Markdown', toMarkdown,
			'| id | name | flag | doc | when |\n| --- | --- | --- | --- | --- |\n'
			+ '| 12345678901234567890 | a,b | true | {"k":[1,1180591620717411303424]} | 2024-05-01 13:45:09 |\n'
			+ '| -0.5 | say "hi" | false |  |  |\n| 3 |  |  |  |  |'],
	])('%s', (_name, write, expected) => {
		expect(write(mixed)).toBe(expected);
	});

	test.each<[string, CellValue, string, string, string]>([
		// name, cell, CSV field, TSV field, Markdown field
		['comma', 'a,b', '"a,b"', 'a,b', 'a,b'],
		['quote', 'x"y', '"x""y"', 'x"y', 'x"y'],
		['CR LF and TAB', 'a\tb\r\nc', '"a\tb\r\nc"', 'a b c', 'a\tb c'],
		['lone CR stays in TSV', 'a\rb', '"a\rb"', 'a\rb', 'a\rb'],
		['LF', 'a\nb', '"a\nb"', 'a b', 'a b'],
		['pipe', 'a|b', 'a|b', 'a|b', 'a\\|b'],
		['null', null, '', '', ''],
		['leading blank kept', ' x', ' x', ' x', ' x'],
	])('one cell: %s', (_name, cell, csv, tsv, md) => {
		const one = result(['c'], [[cell]]);
		expect(toCsv(one).slice('c\r\n'.length)).toBe(csv);
		expect(toTsv(one).split('\n')[1]).toBe(tsv);
		expect(toMarkdown(one).split('\n')[2]).toBe(`| ${md} |`);
	});

	test('CSV quotes column names too', () => {
		expect(toCsv(result(['a,b', 'c"d'], []))).toBe('"a,b","c""d"');
	});

	test('JSON: two-blank indentation, big integers as digits, duplicate names keep the later value', () => {
		const text = toJson(result(['id', 'v', 'id', '__proto__'], [
			[1, { a: [1, 99999999999999999999n], b: {} }, 9223372036854775807n, 'p'],
			[2, [], undefined],
		]));
		expect(text).toBe([
			'[',
			'  {',
			'    "id": 9223372036854775807,',
			'    "v": {',
			'      "a": [',
			'        1,',
			'        99999999999999999999',
			'      ],',
			'      "b": {}',
			'    },',
			'    "__proto__": "p"',
			'  },',
			'  {',
			'    "id": null,',
			'    "v": [],',
			'    "__proto__": null',
			'  }',
			']',
		].join('\n'));
	});

	test('JSON: non-finite numbers and missing cells are null, texts escaped as the standard writer does, names keep their order', () => {
		const text = toJson(result(['nan', 'inf', '2', 'lone', 'pair', 'escapes', '1'], [
			[Number.NaN, -Infinity, Infinity, 'a\ud800b\udc00', 'x😀', '\u001f"\\\t', 'plain'],
			[1e21, -0],
		]));
		expect(text.split('\n')).toEqual([
			'[',
			'  {',
			'    "nan": null,',
			'    "inf": null,',
			'    "2": null,',
			'    "lone": "a\\ud800b\\udc00",',
			'    "pair": "x😀",',
			'    "escapes": "\\u001f\\"\\\\\\t",',
			'    "1": "plain"',
			'  },',
			'  {',
			'    "nan": 1e+21,',
			'    "inf": -0,',
			'    "2": null,',
			'    "lone": null,',
			'    "pair": null,',
			'    "escapes": null,',
			'    "1": null',
			'  }',
			']',
		]);
	});

	test('a download holds the UTF-8 bytes of the copied text, lone surrogates as U+FFFD', () => {
		const odd = result(['t', 'n'], [['a\ud800', 1n], ['\udc00b', null], ['Zürich ✓ 😀', 2.5]]);
		for (const r of [mixed, odd]) {
			for (const { key } of EXPORT_FORMATS) {
				expect(sameBytes(joinBytes(utf8Of(out => writeResults(out, r, key))), new TextEncoder().encode(formatResults(r, key))), key).toBe(true);
			}
		}
	});

	test('JSON of plain values reads back like the standard writer', () => {
		const plain = result(['s', 'n', 'b', 'o'], [['é"\\\n\u0001', 1.5e300, true, { x: [null, 'y'] }]]);
		const expected = JSON.stringify([{ s: 'é"\\\n\u0001', n: 1.5e300, b: true, o: { x: [null, 'y'] } }], null, 2);
		expect(toJson(plain)).toBe(expected);
		expect(toJson(result(['a'], []))).toBe('[]');
	});

	test('HTML document: escaping, NULL, the row count', () => {
		const html = toHtmlDocument(result(['<a&b>'], [['<i>"x" & y</i>'], [null]]), 'Q & "A"');
		expect(html.split('\n')).toEqual([
			'<!doctype html>',
			'<html><head><meta charset="utf-8"><title>Q &amp; &quot;A&quot;</title>',
			'<style>',
			'body{background:#2b2b2b;color:#a9b7c6;font-family:Menlo,Consolas,monospace;font-size:12px;padding:16px}',
			'table{border-collapse:collapse}th,td{border:1px solid #515151;padding:5px 10px;text-align:left;white-space:pre}',
			'th{background:#3c3f41;color:#bbb}.meta{color:#808080;margin-bottom:12px}',
			'</style></head>',
			'<body><div class="meta">2 rows</div>',
			'<table><thead><tr><th>&lt;a&amp;b&gt;</th></tr></thead><tbody>',
			'<tr><td>&lt;i&gt;&quot;x&quot; &amp; y&lt;/i&gt;</td></tr>',
			'<tr><td>NULL</td></tr>',
			'</tbody></table></body></html>',
		]);
		expect(toHtmlDocument(result(['a'], [[1]]), 't')).toContain('<div class="meta">1 rows</div>');
	});

	test('formatResults names the formats in menu order', () => {
		expect(EXPORT_FORMATS.map(f => [f.key, f.label, f.extension, f.mime])).toEqual([
			['csv', 'CSV', 'csv', 'text/csv'],
			['tsv', 'TSV (Excel paste)', 'tsv', 'text/tab-separated-values'],
			['markdown', 'Markdown table', 'md', 'text/markdown'],
			['json', 'JSON', 'json', 'application/json'],
			['html', 'HTML table', 'html', 'text/html'],
			['inserts', 'SQL INSERTs', 'sql', 'text/plain'],
		]);
		const one = result(['a'], [[true]]);
		expect(formatResults(one, 'inserts')).toBe('INSERT INTO [results] ([a]) VALUES\n(1);');
		expect(formatResults(one, 'html')).toContain('<title>Query Results</title>');
	});

	test('the file-name stamp is UTC seconds with dashes', () => {
		expect(fileStamp(new Date(Date.UTC(2024, 4, 1, 13, 45, 9, 870)))).toBe('2024-05-01-13-45-09');
	});
});

describe('identifiers', () => {
	test.each<[string, DbKind | null, string]>([
		['dbo.users', 'sqlserver', '[dbo].[users]'],
		['dbo.users', null, '[dbo].[users]'],
		['dbo.users', 'mysql', '`dbo`.`users`'],
		['dbo.users', 'postgres', '"dbo"."users"'],
		['dbo.users', 'sqlite', '"dbo"."users"'],
		['', 'sqlserver', '[?]'],
		['...', null, '[?]'],
		['..', 'mysql', '`?`'],
		[' . ', 'postgres', '"?"'],
		['a.b', 'sqlserver', '[a].[b]'],
		['[my.schema].[t]]x]', 'sqlserver', '[my.schema].[t]]x]'],
		['[my.schema].[t]]x]', 'postgres', '"my.schema"."t]x"'],
		['"we""ird".t', 'mysql', '`we"ird`.`t`'],
		['`a``b`', 'sqlite', '"a`b"'],
		['say"hi', 'postgres', '"say""hi"'],
		['back`tick', 'mysql', '`back``tick`'],
		['  spaced  .  name ', 'sqlserver', '[spaced].[name]'],
	])('%s for %s', (name, kind, expected) => {
		expect(quoteIdentifier(name, kind)).toBe(expected);
	});
});

describe('SQL literals per database kind', () => {
	const kinds: (DbKind | null)[] = [null, 'sqlserver', 'postgres', 'mysql', 'sqlite'];
	test.each<[string, CellValue, string[]]>([
		// value, then the literal for: none, sqlserver, postgres, mysql, sqlite
		['null', null, ['NULL', 'NULL', 'NULL', 'NULL', 'NULL']],
		['missing', undefined, ['NULL', 'NULL', 'NULL', 'NULL', 'NULL']],
		['number', -1.25, ['-1.25', '-1.25', '-1.25', '-1.25', '-1.25']],
		['big integer', 18446744073709551615n, Array(5).fill('18446744073709551615')],
		['true', true, ['1', '1', 'TRUE', '1', '1']],
		['false', false, ['0', '0', 'FALSE', '0', '0']],
		['quote', "O'Brien", Array(5).fill("'O''Brien'")],
		// PostgreSQL's E'' and MySQL's hex text read the same whatever standard_conforming_strings and
		// NO_BACKSLASH_ESCAPES say.
		['trailing backslash', 'C:\\dir\\', ["'C:\\dir\\'", "'C:\\dir\\'", "E'C:\\\\dir\\\\'", "_utf8mb4 X'433A5C6469725C'", "'C:\\dir\\'"]],
		['backslash before a quote', "\\'; DROP TABLE t; --", ["'\\''; DROP TABLE t; --'", "'\\''; DROP TABLE t; --'", "E'\\\\''; DROP TABLE t; --'",
			"_utf8mb4 X'5C273B2044524F50205441424C4520743B202D2D'", "'\\''; DROP TABLE t; --'"]],
		['NUL inside a text', 'a\0b', ["'a\0b'", "CAST(N'' AS nvarchar(max)) + N'a' + NCHAR(0) + N'b'", "'a\0b'", "_utf8mb4 X'610062'", "CAST(X'610062' AS TEXT)"]],
		['emoji and a line feed', '😀\n', ["'😀\n'", "N'😀\n'", "'😀\n'", "'😀\n'", "'😀\n'"]],
		// A carriage return does not survive the clients and editors that read a script.
		['CR LF', 'a\r\nb', ["'a\r\nb'", "CAST(N'' AS nvarchar(max)) + N'a' + NCHAR(13) + N'\nb'", "E'a\\r\nb'", "_utf8mb4 X'610D0A62'", "CAST(X'610D0A62' AS TEXT)"]],
		['negative zero', -0, ['-0', '-0', "'-0'::float8", '-0', '-0']],
		['non-ASCII', 'Zürich ✓', ["'Zürich ✓'", "N'Zürich ✓'", "'Zürich ✓'", "'Zürich ✓'", "'Zürich ✓'"]],
		['"0x…" text of a text column stays text', '0x0102FF', Array(5).fill("'0x0102FF'")],
		['"NaN" of a text column stays text', 'NaN', Array(5).fill("'NaN'")],
		['date text', '2024-05-01', Array(5).fill("'2024-05-01'")],
		['array of small integers is JSON text', [1, 2, 255], Array(5).fill("'[1,2,255]'")],
		['array of strings', ['a'], Array(5).fill('\'["a"]\'')],
		['object with a quote and a non-ASCII letter', { n: "d'é" }, ['\'{"n":"d\'\'é"}\'', 'N\'{"n":"d\'\'é"}\'', '\'{"n":"d\'\'é"}\'',
			'\'{"n":"d\'\'é"}\'', '\'{"n":"d\'\'é"}\'']],
	])('%s', (_name, value, expected) => {
		expect(kinds.map(kind => sqlLiteral(value, kind))).toEqual(expected);
	});

	const binary = { binary: true, floats: false, decimals: false };
	const floats = { binary: false, floats: true, decimals: false };
	const decimals = { binary: false, floats: false, decimals: true };
	const json = { binary: false, floats: false, decimals: false, json: true };
	test.each<[string, CellValue, LiteralColumn, string[]]>([
		['bytes with 00 and FF', '0x00FF41', binary, ['0x00FF41', '0x00FF41', "decode('00FF41', 'hex')", "X'00FF41'", "X'00FF41'"]],
		['no bytes', '0x', binary, ['0x', '0x', "decode('', 'hex')", "X''", "X''"]],
		// A MySQL binary column's valid UTF-8 arrives as its text, which is those bytes again.
		['a text in a binary column', 'abc', binary, Array(5).fill("'abc'")],
		['NaN of a float column', 'NaN', floats, ["'NaN'", "'NaN'", "'NaN'::float8", "'NaN'", "'NaN'"]],
		['Infinity of a float column', 'Infinity', floats, ["'Infinity'", "'Infinity'", "'Infinity'::float8", "'Infinity'", '9e999']],
		['-Infinity of a float column', '-Infinity', floats, ["'-Infinity'", "'-Infinity'", "'-Infinity'::float8", "'-Infinity'", '-9e999']],
		['-Infinity of a numeric column', '-Infinity', decimals, ["'-Infinity'", "'-Infinity'", "'-Infinity'::numeric", "'-Infinity'", "'-Infinity'"]],
		['a decimal of a numeric column', '1.50', decimals, Array(5).fill("'1.50'")],
		// A JSON column's cells are the values' JSON texts as the server wrote them: each is written as it is.
		['a top-level JSON string', '"str"', json, Array(5).fill("'\"str\"'")],
		['a JSON number beyond a double', '12345678901234567890123', json, Array(5).fill("'12345678901234567890123'")],
		['a JSON null', 'null', json, Array(5).fill("'null'")],
		['a json text with duplicates and spaces', '{ "b" : 1,"a":2, "a":3 }', json, Array(5).fill("'{ \"b\" : 1,\"a\":2, \"a\":3 }'")],
		['a JSON object with a quote', '{"a": ["it\'s"]}', json, ["'{\"a\": [\"it''s\"]}'", "'{\"a\": [\"it''s\"]}'",
			"'{\"a\": [\"it''s\"]}'", "'{\"a\": [\"it''s\"]}'", "'{\"a\": [\"it''s\"]}'"]],
		['a JSON text with a backslash', String.raw`"a\"b"`, json, [String.raw`'"a\"b"'`, String.raw`'"a\"b"'`, String.raw`E'"a\\"b"'`,
			"_utf8mb4 X'22615C226222'", String.raw`'"a\"b"'`]],
		['SQL NULL in a JSON column', null, json, Array(5).fill('NULL')],
	])('%s', (_name, value, column, expected) => {
		expect(kinds.map(kind => sqlLiteral(value, kind, column))).toEqual(expected);
	});

	test('a column is what its cells and the reply show', () => {
		const r: QueryResult = {
			...result(['b', 't', 'f', 'n', 's'], [
				['0xFF', '0x41', 1.5, '2.50', 'NaN'],
				['0x', 'x', 'NaN', 'NaN', null],
			]),
			binary_columns: [0],
		};
		expect(literalColumns(r)).toEqual([
			{ binary: true, floats: false, decimals: false },
			{ binary: false, floats: false, decimals: false },
			{ binary: false, floats: true, decimals: false },
			{ binary: false, floats: false, decimals: true },
			{ binary: false, floats: false, decimals: false },
		]);
		expect(toInsertStatements(r, 't', 'postgres')).toBe('INSERT INTO "t" ("b", "t", "f", "n", "s") VALUES\n'
			+ "(decode('FF', 'hex'), '0x41', 1.5, '2.50', 'NaN'),\n(decode('', 'hex'), 'x', 'NaN'::float8, 'NaN'::numeric, NULL);");
		expect(toInList(r, 0, 'mysql')).toBe("(X'FF', X'')");
	});

	test('the cells of JSON columns are their JSON texts, the others as always', () => {
		const r: QueryResult = {
			...result(['j', 't'], [['"str"', 'str'], ['5', 'x'], ['{"b": [1, null]}', null], ['null', 'json null'], [null, 'sql null']]),
			json_columns: [0],
		};
		expect(toInsertStatements(r, 't', 'postgres')).toBe('INSERT INTO "t" ("j", "t") VALUES\n'
			+ "('\"str\"', 'str'),\n('5', 'x'),\n('{\"b\": [1, null]}', NULL),\n('null', 'json null'),\n(NULL, 'sql null');");
		expect(toInList(r, 0, 'postgres')).toBe("('\"str\"', '5', '{\"b\": [1, null]}', 'null', NULL)");
	});

	test('a JSON export embeds the JSON columns\' texts as their values, every digit kept', () => {
		const r: QueryResult = {
			...result(['j', 't'], [['{"n": 12345678901234567890123, "x": 1e-400}', '5'], ['"123.45"', 'null'], ['null', null], [null, 'x']]),
			json_columns: [0],
		};
		expect(toJson(r)).toBe('[\n  {\n    "j": {"n": 12345678901234567890123, "x": 1e-400},\n    "t": "5"\n  },\n'
			+ '  {\n    "j": "123.45",\n    "t": "null"\n  },\n  {\n    "j": null,\n    "t": null\n  },\n  {\n    "j": null,\n    "t": "x"\n  }\n]');
	});

	test('a SQL Server text of 10,000 characters with CR LF is one nvarchar(max) text that reads back whole', () => {
		const text = 'it\'s abc\r\n'.repeat(1000);
		expect(text.length).toBe(10000);
		const literal = sqlLiteral(text, 'sqlserver');
		// The chain starts with a (max) text, so that no concatenation stops at 4,000 characters.
		const pieces = literal.split(' + ');
		expect(pieces[0]).toBe("CAST(N'' AS nvarchar(max))");
		const read = pieces.slice(1).map(piece => {
			const char = /^NCHAR\((\d+)\)$/.exec(piece);
			if (char) {
				return String.fromCharCode(Number(char[1]));
			}
			expect(piece).toMatch(/^N'(?:[^']|'')*'$/);
			return piece.slice(2, -1).replace(/''/g, "'");
		}).join('');
		expect(read).toBe(text);
	});

});

describe('INSERT statements and IN-lists', () => {
	test('2500 rows make statements of 1000, 1000 and 500 rows separated by blank lines', () => {
		const rows = Array.from({ length: 2500 }, (_, i) => [i, `r${i}`]);
		const text = toInsertStatements(result(['id', 'name'], rows), 'dbo.t', 'sqlserver');
		const statements = text.split('\n\n');
		expect(statements.map(s => s.split('\n').length - 1)).toEqual([1000, 1000, 500]);
		expect(statements[0].split('\n').slice(0, 3)).toEqual(['INSERT INTO [dbo].[t] ([id], [name]) VALUES', "(0, 'r0'),", "(1, 'r1'),"]);
		expect(statements[2].endsWith("(2499, 'r2499');")).toBe(true);
		expect(text.endsWith('\n')).toBe(false);
	});

	test.each<[string, string, DbKind | null, string]>([
		['no rows', 'dbo.users', 'mysql', '-- No rows to export as INSERT statements (table: `dbo`.`users`).'],
		['blank name', '   ', 'sqlserver', '-- No rows to export as INSERT statements (table: [results]).'],
		['no kind', 'x', null, '-- No rows to export as INSERT statements (table: [x]).'],
	])('%s', (_name, table, kind, expected) => {
		expect(toInsertStatements(result(['a'], []), table, kind)).toBe(expected);
	});

	test('columns are quoted per kind, missing cells are NULL', () => {
		expect(toInsertStatements(result(['a.b', 'c`d'], [[true], ['x\\', false]]), 'T', 'mysql'))
			.toBe("INSERT INTO `T` (`a`.`b`, `c``d`) VALUES\n(1, NULL),\n(_utf8mb4 X'785C', 0);");
		expect(toInsertStatements(result(['ok'], [[true]]), 'public.t', 'postgres')).toBe('INSERT INTO "public"."t" ("ok") VALUES\n(TRUE);');
	});

	test('IN-list of one column', () => {
		const r = result(['id', 'name'], [[1, "O'Brien"], [2n ** 64n, null], [3, 'Ä']]);
		expect(toInList(r, 0)).toBe('(1, 18446744073709551616, 3)');
		expect(toInList(r, 1, 'sqlserver')).toBe("('O''Brien', NULL, N'Ä')");
		expect(toInList(result(['b'], [[true], [false]]), 0, 'postgres')).toBe('(TRUE, FALSE)');
	});
});

describe('table-name guess', () => {
	test.each<[string, string | null]>([
		['SELECT (SELECT max(id) FROM a) FROM b', 'b'],
		['select * from [dbo].[Orders] o', '[dbo].[Orders]'],
		['SELECT * FROM (SELECT 1) x', null],
		['SELECT 1', null],
		['SELECT 1 FROM', null],
		['-- FROM c\nSELECT * FROM d', 'd'],
		['/* FROM c /* nested */ FROM e */ SELECT * FROM f', 'f'],
		["SELECT 'FROM g' AS x, \"FROM h\" FROM i", 'i'],
		['SELECT * from dbo.users WHERE 1 = 1', 'dbo.users'],
		['select * FROM "my schema"."my table"', '"my schema"."my table"'],
		['SELECT * FROM `db`.`t``x` LIMIT 1', '`db`.`t``x`'],
		['SELECT * FROM #temp', '#temp'],
		['SELECT * FROM @tv', '@tv'],
		['SELECT * FROM 123abc', null],
		['/* unclosed FROM z', null],
		['SELECT * FrOm ünïcode', 'ünïcode'],
	])('%s', (sql, expected) => {
		expect(guessTableName(sql)).toBe(expected);
	});
});
