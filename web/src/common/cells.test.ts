import { describe, expect, test } from 'vitest';
import { cellClass, cellText, displayText } from './cells';
import { sortRows } from './rowSort';
import { filterRows } from './rowFilter';
import type { CellValue } from './records';

describe('cell text', () => {
	test.each<[string, CellValue, string, string, string]>([
		['null', null, '', 'NULL', 'cell-null'],
		['missing', undefined, '', 'NULL', 'cell-null'],
		['integer', 42, '42', '42', 'cell-num'],
		['float in shortest form', 0.1 + 0.2, '0.30000000000000004', '0.30000000000000004', 'cell-num'],
		['big integer exactly', 9223372036854775807n, '9223372036854775807', '9223372036854775807', 'cell-num'],
		['negative big integer', -9007199254740993n, '-9007199254740993', '-9007199254740993', 'cell-num'],
		['negative zero keeps its sign', -0, '-0', '-0', 'cell-num'],
		['a value that is not finite, as it stands', 'NaN', 'NaN', 'NaN', ''],
		['boolean', false, 'false', 'false', 'cell-bool'],
		['decimal text', '10.50', '10.50', '10.50', ''],
		['binary text', '0xDEADBEEF', '0xDEADBEEF', '0xDEADBEEF', ''],
		['JSON object, compact, with a big integer', { a: [1, 'x"y'], n: 12345678901234567890n, z: null }, '{"a":[1,"x\\"y"],"n":12345678901234567890,"z":null}',
			'{"a":[1,"x\\"y"],"n":12345678901234567890,"z":null}', ''],
		['JSON array', [true, null, 1.5], '[true,null,1.5]', '[true,null,1.5]', ''],
	])('%s', (_name, value, text, display, cls) => {
		expect([cellText(value), displayText(value), cellClass(value)]).toEqual([text, display, cls]);
	});

	test('null text is the caller\'s', () => {
		expect(cellText(null, 'NULL')).toBe('NULL');
		expect(cellText(undefined, '\\N')).toBe('\\N');
	});
});

const column = (rows: CellValue[][], i = 0) => rows.map(r => r[i]);

describe('sortRows', () => {
	test.each<[string, CellValue[], CellValue[], CellValue[]]>([
		['numbers numerically, nulls last both ways', [10, null, 2, 33, undefined, 2.5], [2, 2.5, 10, 33, null, undefined], [33, 10, 2.5, 2, null, undefined]],
		['decimal numeral texts by exact value', ['9.2', '10.5', null, '1'], ['1', '9.2', '10.5', null], ['10.5', '9.2', '1', null]],
		['texts that are not all decimal numerals by collation', ['9.2', '10.5', 'n/a', '1'], ['1', '10.5', '9.2', 'n/a'], ['n/a', '9.2', '10.5', '1']],
		['big integers exactly, also against ordinary numbers', [9007199254740993n, 9007199254740992, -1, 9223372036854775807n, 9007199254740991, null],
			[-1, 9007199254740991, 9007199254740992, 9007199254740993n, 9223372036854775807n, null],
			[9223372036854775807n, 9007199254740993n, 9007199254740992, 9007199254740991, -1, null]],
		['mixed numbers and texts: numbers first ascending', ['b', 3, null, 'a', 1, true], [1, 3, 'a', 'b', true, null], [true, 'b', 'a', 3, 1, null]],
		['values that are not finite after the finite floats', ['NaN', 1.5, 'Infinity', null, -2, '-Infinity', 'x', -0],
			[-2, -0, 1.5, '-Infinity', 'Infinity', 'NaN', 'x', null], ['x', 'NaN', 'Infinity', '-Infinity', 1.5, -0, -2, null]],
		['values that are not finite after the finite numeral texts', ['NaN', '10.5', '-Infinity', '9.2', null, 'Infinity'],
			['9.2', '10.5', '-Infinity', 'Infinity', 'NaN', null], ['NaN', 'Infinity', '-Infinity', '10.5', '9.2', null]],
		['"NaN" of a column of texts is a text', ['NaN', 'b', 'Infinity', 'a'], ['a', 'b', 'Infinity', 'NaN'], ['NaN', 'Infinity', 'b', 'a']],
	])('%s', (_name, values, asc, desc) => {
		const rows = values.map(v => [v]);
		expect(column(sortRows(rows, 0, 'asc'))).toEqual(asc);
		expect(column(sortRows(rows, 0, 'desc'))).toEqual(desc);
	});

	test('stable: equal keys keep delivered order in both directions, input untouched', () => {
		const rows: CellValue[][] = [[1, 'a'], [0, 'b'], [1, 'c'], [null, 'd'], [0, 'e'], [null, 'f']];
		const copy = rows.map(r => [...r]);
		expect(column(sortRows(rows, 0, 'asc'), 1)).toEqual(['b', 'e', 'a', 'c', 'd', 'f']);
		expect(column(sortRows(rows, 0, 'desc'), 1)).toEqual(['a', 'c', 'b', 'e', 'd', 'f']);
		expect(rows).toEqual(copy);
	});

	test('texts that collate equal keep delivered order', () => {
		const rows: CellValue[][] = [['b', 1], ['a', 2], ['b', 3]];
		expect(column(sortRows(rows, 0, 'desc'), 1)).toEqual([1, 3, 2]);
	});
});

describe('sortRows against the rules written out plainly', () => {
	// The rules as a comparator: nulls last both ways; numbers (BigInt too) numerically and
	// before texts; texts by the collator; descending reverses all but the null rule; stable.
	const collator = new Intl.Collator(undefined);
	function reference(rows: CellValue[][], dir: 'asc' | 'desc', col = 0): CellValue[][] {
		const rank = (v: CellValue) => (v === null || v === undefined ? 2 : typeof v === 'number' || typeof v === 'bigint' ? 0 : 1);
		return rows.map((row, i) => ({ row, i })).sort((x, y) => {
			const a = x.row[col];
			const b = y.row[col];
			const ra = rank(a);
			const rb = rank(b);
			if (ra === 2 || rb === 2) {
				return ra - rb || x.i - y.i;
			}
			let c = ra - rb;
			if (c === 0 && ra === 0) {
				c = (a as number) < (b as number) ? -1 : (a as number) > (b as number) ? 1 : 0;
			} else if (c === 0) {
				c = collator.compare(cellText(a), cellText(b));
			}
			return (dir === 'desc' ? -c : c) || x.i - y.i;
		}).map(x => x.row);
	}

	// Pools with BigInts, and without them (plain numbers are ranked apart from BigInts).
	const pools: Record<string, CellValue[]> = {
		'with big integers': [null, undefined, 0, -0, 2, 2.5, -7, 9007199254740993n, 9007199254740992, 2n ** 64n, -(2n ** 63n),
			'a', 'B', 'b', 'é', 'e', '10', '9', '', true, false, { k: 1 }, [1, 2]],
		'plain numbers and texts': [null, 0, -0, 2, 2.5, -7, -7.000000000000001, 1e300, -Infinity, Infinity, 5e-324, 'a', 'B', '10', true],
		'plain numbers only': [null, undefined, 0, -0, 1, 1, 3, -2.5, 9007199254740993, 1e21, -1e-7],
		// Every part of a number's bits differs somewhere: signs, exponents from subnormal to huge, long fractions.
		'doubles over the whole range': [null, 0, -0, 5e-324, -5e-324, 2.2250738585072014e-308, 1 / 3, -1 / 3, 0.1, 0.1 + 0.2, 1 - 2 ** -53,
			1 + 2 ** -52, 2 ** 31, 2 ** 32 + 1, -(2 ** 32), 123456.789, -123456.789, 4503599627370497.5, 1.7976931348623157e308,
			-1.7976931348623157e308, Infinity, -Infinity, ...Array.from({ length: 40 }, (_, k) => (k % 2 ? -1 : 1) * Math.sin(k + 1) * 10 ** (k - 20)),
			// Neighbours that differ only in one stretch of their last bits.
			...[52, 47, 42, 37, 31, 26, 21, 16, 11, 6].flatMap(bit => [1 + 2 ** -bit, -(1 + 2 ** -bit), 1e10 * (1 + 2 ** -bit)])],
	};
	test.each(Object.keys(pools).flatMap(pool => [1, 2, 3, 4, 5].map(seed => [pool, seed] as const)))('%s, seed %d: 3000 cells with many ties', (pool, seed) => {
		let state = seed * 2654435761;
		const next = () => {
			state = (state * 1103515245 + 12345) % 2147483648;
			return state / 2147483648;
		};
		const values = pools[pool];
		const rows = Array.from({ length: 3000 }, (_, i) => [values[Math.floor(next() * values.length)], i]);
		for (const dir of ['asc', 'desc'] as const) {
			expect(sortRows(rows, 0, dir, collator).map(r => r[1])).toEqual(reference(rows, dir).map(r => r[1]));
		}
	});

	test('rows of several columns, by each column', () => {
		// A column of each pool side by side, and one of delivered indexes to tell equal rows apart.
		const columns = Object.values(pools);
		const rows = Array.from({ length: 2000 }, (_, i) => [...columns.map((values, c) => values[(i * (7 + 2 * c) + (i >> 3)) % values.length]), i]);
		for (let col = 0; col < columns.length; col++) {
			for (const dir of ['asc', 'desc'] as const) {
				expect(sortRows(rows, col, dir, collator).map(r => r[columns.length]), `column ${col} ${dir}`)
					.toEqual(reference(rows, dir, col).map(r => r[columns.length]));
			}
		}
	});
});

describe('filterRows', () => {
	const rows: CellValue[][] = [
		[1, 'Alice', null],
		[22, 'bob', { tag: 'X1' }],
		[333, 'Carol', true],
		[12345678901234567890n, 'dave'],
	];
	test.each<[string, string, number[]]>([
		['blank keeps all', '  ', [0, 1, 2, 3]],
		['case-insensitive text', 'ALI', [0]],
		['"null" finds null and missing cells', 'NuLl', [0, 3]],
		['numbers by their text', '33', [2]],
		['big integers by their digits', '890', [3]],
		['inside JSON text', '"tag":"x1"', [1]],
		['booleans by their text', 'tru', [2]],
		['no match across two cells', '1alice', []],
		['trimmed', '  bob ', [1]],
	])('%s', (_name, filter, expected) => {
		expect(filterRows(rows, filter, 3).map(r => rows.indexOf(r))).toEqual(expected);
	});
});
