import { describe, expect, it } from 'vitest';
import {
	clampResultsPaneHeight, clampSidebarWidth, isBeyondDragThreshold, normalizeResultsPaneState, normalizeSidebarState,
	sidebarDisplayWidth, toolbarCompactLevel,
} from './layout';

describe('layout state', () => {
	it.each([
		['nothing stored', undefined, { collapsed: false, width: 250 }],
		['a list', [1, 2], { collapsed: false, width: 250 }],
		['too wide', { width: 1000 }, { collapsed: false, width: 480 }],
		['too narrow', { width: 20 }, { collapsed: false, width: 160 }],
		['rounded', { width: 300.6, collapsed: true }, { collapsed: true, width: 301 }],
		['text width', { width: '300' }, { collapsed: false, width: 250 }],
		['collapsed only when exactly true', { collapsed: 'true', width: 200 }, { collapsed: false, width: 200 }],
		['infinite width', { width: Infinity }, { collapsed: false, width: 250 }],
	])('sidebar: %s', (_name, stored, expected) => {
		expect(normalizeSidebarState(stored)).toStrictEqual(expected);
	});

	it.each([
		['nothing stored', undefined, null],
		['null height', { height: null }, null],
		['text height', { height: '300' }, null],
		['below the minimum', { height: 40 }, 120],
		['rounded', { height: 300.4 }, 300],
		['not finite', { height: NaN }, null],
	])('results pane: %s', (_name, stored, height) => {
		expect(normalizeResultsPaneState(stored)).toStrictEqual({ height });
	});

	it.each([
		[300, 500, 260], [100, 500, 120], [200, 500, 200], [500, 300, 120], [NaN, 500, null], [200, Infinity, null],
	])('results pane height %d in a workbench of %d is %s', (height, workbench, expected) => {
		expect(clampResultsPaneHeight(height, workbench)).toBe(expected);
	});

	it('collapsed sidebar is 28 px whatever its width', () => {
		expect(sidebarDisplayWidth({ collapsed: true, width: 400 })).toBe(28);
		expect(sidebarDisplayWidth({ collapsed: false, width: 1000 })).toBe(480);
		expect(clampSidebarWidth(null)).toBe(250);
	});

	it.each([[3, 0, false], [4, -4, false], [5, 0, true], [0, -5, true], [NaN, 10, false], [Infinity, 0, false]])(
		'drag of (%d, %d) counts: %s', (dx, dy, expected) => {
			expect(isBeyondDragThreshold(dx, dy)).toBe(expected);
		});

	it.each([[1200, 0], [980, 0], [979, 1], [900, 1], [880, 1], [879, 2], [700, 3], [679, 4], [600, 4], [0, 0], [-5, 0], [NaN, 0]])(
		'toolbar %d px wide is level %d', (width, level) => {
			expect(toolbarCompactLevel(width)).toBe(level);
		});
});
