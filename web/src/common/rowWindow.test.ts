import { describe, expect, test } from 'vitest';
import { computeRowWindow } from './rowWindow';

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
