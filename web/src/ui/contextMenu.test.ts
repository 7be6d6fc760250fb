import { describe, expect, it } from 'vitest';
import { clampMenuPosition, editorMenuItems } from './contextMenu';

describe('clampMenuPosition', () => {
	it.each([
		['fits', [100, 100, 200, 150, 1000, 800], { left: 100, top: 100 }],
		['bottom-right corner shifts up and left', [990, 790, 200, 150, 1000, 800], { left: 800, top: 650 }],
		['larger than the window sits at the edges', [300, 300, 1200, 900, 1000, 800], { left: 0, top: 0 }],
		['negative wish', [-20, -5, 100, 100, 1000, 800], { left: 0, top: 0 }],
	] as const)('%s', (_name, [left, top, w, h, ww, wh], expected) => {
		expect(clampMenuPosition(left, top, w, h, ww, wh)).toEqual(expected);
	});
});

describe('editorMenuItems', () => {
	const noop = () => { };
	const actions = { run: noop, goToDefinition: noop, cut: noop, copy: noop, paste: noop, selectAll: noop };
	it.each([[false, ['Cut', 'Copy']], [true, []]] as const)('with a selection %s the disabled entries are %j', (selection, disabled) => {
		const items = editorMenuItems(selection, actions);
		expect(items.filter(i => i.disabled).map(i => i.label)).toEqual(disabled);
		expect(items.map(i => (i.separator ? '—' : i.label))).toEqual(
			['Run selection/statement', 'Go to definition', '—', 'Cut', 'Copy', 'Paste', '—', 'Select all']);
	});
});
