import { describe, expect, test } from 'vitest';
import { BlockPlaces, wrappedLineCount } from './blockWindow';

/** The blocks laid out one by one, as the list lays them out: [top, bottom) of each. */
function laidOut(heights: readonly number[], gap: number): [number, number][] {
	const boxes: [number, number][] = [];
	let top = 0;
	for (const h of heights) {
		boxes.push([top, top + h]);
		top += h + gap;
	}
	return boxes;
}

describe('block places', () => {
	// Heights that differ (a wrapped text), some measured, the rest at the estimate.
	const count = 500;
	const gap = 6;
	const estimate = 56;
	const measured = new Map<number, number>([[0, 56], [1, 74], [2, 92], [250, 38], [251, 74], [499, 110]]);
	const heights = Array.from({ length: count }, (_, i) => measured.get(i) ?? estimate);
	const places = new BlockPlaces(count, gap, () => estimate);
	for (const [i, h] of measured) {
		places.setHeight(i, h);
	}
	const boxes = laidOut(heights, gap);

	test('every block starts where the one before it and its gap end; the list ends with the last block', () => {
		expect(Array.from({ length: count }, (_, i) => places.top(i))).toEqual(boxes.map(([top]) => top));
		expect(places.totalHeight()).toBe(boxes[count - 1][1]);
	});

	test.each([0, 1, 55, 56, 61, 62, 63, 136, 15_000, boxes[250][0], boxes[250][1], boxes[251][0] - 1, boxes[499][0], boxes[499][1] + 100])(
		'offset %d falls in the block it is in, or the one whose gap it is in', offset => {
			const expected = boxes.findIndex(([top], i) => offset >= top && (i === count - 1 || offset < boxes[i + 1][0]));
			expect(places.indexAt(offset)).toBe(expected === -1 ? count - 1 : expected);
		});

	test.each<[number, number, number]>([
		[0, 320, 320], [800, 320, 320], [boxes[250][0] - 3, 320, 0], [places.totalHeight() - 320, 320, 320], [places.totalHeight() - 320, 320, 0],
	])('scrolled to %d with a view of %d and a margin of %d: every block reaching into view or margin is drawn, no other', (scroll, view, margin) => {
		const { start, end } = places.rangeInView(scroll, view, margin);
		const reaching = boxes.map(([top, bottom], i) => [i, bottom + gap > scroll - margin && top < scroll + view + margin] as const)
			.filter(([, reaches]) => reaches).map(([i]) => i);
		expect(reaching.length).toBeGreaterThan(0);
		expect(start).toBeLessThanOrEqual(reaching[0]);
		expect(end).toBeGreaterThan(reaching[reaching.length - 1]);
		// At most the block whose gap touches an edge beyond that.
		expect(reaching[0] - start).toBeLessThanOrEqual(1);
		expect(end - 1 - reaching[reaching.length - 1]).toBeLessThanOrEqual(1);
	});

	test('a height set again moves the blocks after it; forgetting puts every block back at its estimate', () => {
		const again = new BlockPlaces(4, gap, i => (i === 3 ? 70 : 50));
		expect(again.setHeight(1, 50)).toBe(false);
		expect(again.isMeasured(1)).toBe(true);
		expect(again.setHeight(1, 80)).toBe(true);
		expect([0, 1, 2, 3, 4].map(i => again.top(i))).toEqual([0, 56, 142, 198, 274]);
		again.forget(() => 40);
		expect(again.isMeasured(1)).toBe(false);
		expect([0, 1, 2, 3, 4].map(i => again.top(i))).toEqual([0, 46, 92, 138, 184]);
		expect(again.totalHeight()).toBe(178);
	});

	test('an empty list has no height and nothing in view', () => {
		const empty = new BlockPlaces(0, gap, () => 50);
		expect(empty.totalHeight()).toBe(0);
		expect(empty.rangeInView(0, 320, 320)).toEqual({ start: 0, end: 0 });
	});
});

describe('wrapped line count', () => {
	// Every character 7 pixels wide, a line of 70: ten characters.
	test.each<[string, number]>([
		['', 1], ['short', 1], ['0123456789', 1], ['01234 6789', 1], ['01234 67890', 2], ['aaa bbb ccc ddd', 2],
		['a_word_longer_than_a_line end', 2], ['one a_word_longer_than_a_line two', 3], ['aaaa bbbb cccc dddd eeee ffff', 3],
	])('%j', (text, lines) => {
		expect(wrappedLineCount(text, 70, piece => piece.length * 7)).toBe(lines);
	});
});
