import { describe, expect, test } from 'vitest';
import { normalizeColor } from './colors';
import { computeRowWindow } from './rowWindow';
import { baseName } from './paths';
import { tabLabels } from './tabLabels';

describe('normalizeColor', () => {
	test.each<[unknown, string | null]>([
		[' ABC ', '#aabbcc'], ['#E5484D', '#e5484d'], ['e5484d', '#e5484d'], ['None', null], ['null', null], ['', null],
		[null, null], [undefined, null], ['#12345', null], ['red', null], ['#abcg', null],
	])('%j', (value, expected) => {
		expect(normalizeColor(value)).toBe(expected);
	});
});

describe('tab labels', () => {
	test('repeated connections count from the second tab; titles and files take no part', () => {
		const prod = { id: 'p', name: 'Prod' };
		const tabs = [
			{ title: null, filePath: null, connection: prod },
			{ title: null, filePath: '/home/u/q/report.sql', connection: prod },
			{ title: null, filePath: null, connection: prod },
			{ title: 'dbo.f', filePath: null, connection: null },
			{ title: null, filePath: null, connection: null },
			{ title: null, filePath: '', connection: prod },
			{ title: null, filePath: '/q/a\\b.sql', connection: null },
		];
		expect(tabLabels(tabs)).toEqual(['Prod', 'report.sql', 'Prod (2)', 'dbo.f', 'Scratch', 'Prod (3)', 'a\\b.sql']);
		expect(baseName('bare.sql')).toBe('bare.sql');
	});
});

describe('computeRowWindow', () => {
	test.each<[number, number, number, number, { start: number; end: number }]>([
		[0, 500, 26, 10_000, { start: 0, end: 81 }],
		[26 * 1000, 500, 26, 10_000, { start: 970, end: 1051 }],
		[26 * 9990, 500, 26, 10_000, { start: 9960, end: 10_000 }],
		[100, 0, 26, 50, { start: 0, end: 50 }],
		[100, 500, 0, 50, { start: 0, end: 50 }],
		[0, 500, 26, 0, { start: 0, end: 0 }],
	])('scroll %d, viewport %d, row %d, %d rows', (scroll, viewport, row, count, expected) => {
		expect(computeRowWindow(scroll, viewport, row, count)).toEqual(expected);
	});
});
