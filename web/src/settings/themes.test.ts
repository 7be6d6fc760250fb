import { describe, expect, it } from 'vitest';
import { normalizeSettings } from '../common/appSettings';
import { applySurfaceShade, applyTheme, darculaTheme, validateTheme, type ThemeDefinition } from './themes';

describe('normalizeSettings', () => {
	const defaults = { themeId: 'darcula', fontSize: 13, rowLimit: 5000, keybindingHints: true, confirmDelete: true, surfaceShade: 'darker' };
	it.each([
		['absent', undefined, {}],
		['not an object', 'text', {}],
		['null', null, {}],
		['font size above range', { fontSize: 25 }, { fontSize: 20 }],
		['font size rounded up into range', { fontSize: 9.6 }, { fontSize: 10 }],
		['font size half rounds up', { fontSize: 14.5 }, { fontSize: 15 }],
		['font size as text', { fontSize: '14' }, {}],
		['font size infinite', { fontSize: Infinity }, {}],
		['row limit below range', { rowLimit: 50 }, { rowLimit: 100 }],
		['row limit above range', { rowLimit: 250000 }, { rowLimit: 100000 }],
		['unknown shade', { surfaceShade: 'black' }, {}],
		['darkest shade', { surfaceShade: 'darkest' }, { surfaceShade: 'darkest' }],
		['flag as text', { keybindingHints: 'yes', confirmDelete: 0 }, {}],
		['flags off', { keybindingHints: false, confirmDelete: false }, { keybindingHints: false, confirmDelete: false }],
		['empty theme id', { themeId: '' }, {}],
		['unknown theme id kept', { themeId: 'solarized' }, { themeId: 'solarized' }],
		['foreign keys dropped', { extra: 1, fontSize: 12 }, { fontSize: 12 }],
	])('%s', (_name, input, changes) => {
		expect(normalizeSettings(input)).toStrictEqual({ ...defaults, ...changes });
	});

	it('keeps the stored key order', () => {
		expect(Object.keys(normalizeSettings({ surfaceShade: 'current', themeId: 'x' }))).toEqual(Object.keys(defaults));
	});
});

function withChanges(change: (theme: ThemeDefinition) => void): ThemeDefinition {
	const theme = structuredClone(darculaTheme);
	change(theme);
	return theme;
}

describe('validateTheme', () => {
	it.each([
		['darcula', darculaTheme, []],
		['empty id and no name', withChanges(t => { t.id = ''; (t as { name?: string }).name = undefined; }),
			['theme id must be a non-empty string', 'theme name must be a non-empty string']],
		['no token rules', withChanges(t => { t.colors.tokenRules = []; }), ['theme must define at least one token rule']],
		['first bad foreground only', withChanges(t => {
			t.colors.tokenRules[1].foreground = 'zzz';
			t.colors.tokenRules[2].foreground = '#12345';
		}), ['token "keyword" has an invalid foreground']],
		['foreground with "#" is fine', withChanges(t => { t.colors.tokenRules[0].foreground = '#a9b7c6'; }), []],
		['missing colours and variables in order', withChanges(t => {
			delete t.colors.editorColors['minimap.background'];
			delete t.colors.editorColors['editor.background'];
			delete t.cssVars['--success'];
		}), ['missing editor color "editor.background"', 'missing editor color "minimap.background"', 'missing css var "--success"']],
		['not an object', 42, ['theme id must be a non-empty string', 'theme name must be a non-empty string',
			'theme must define at least one token rule']],
	])('%s', (_name, theme, problems) => {
		const found = validateTheme(theme);
		expect(found.slice(0, problems.length === 0 ? undefined : problems.length)).toEqual(problems);
	});

	it('applyTheme refuses an invalid theme before changing anything', () => {
		const calls: string[] = [];
		const editor = { defineTheme: (id: string) => calls.push(`define ${id}`), setTheme: (id: string) => calls.push(`set ${id}`) };
		const bad = withChanges(t => { t.colors.tokenRules[0].foreground = 'zzz'; });
		expect(() => applyTheme(bad, { editor })).toThrow('invalid theme "darcula": token "" has an invalid foreground');
		expect(calls).toEqual([]);
	});

	it.each([
		['current', '#2b2b2b', '#2B2B2B'],
		['darker', '#1e1f22', '#1E1F22'],
		['darkest', '#121316', '#121316'],
	] as const)('the %s shade', (shade, bg, editorBg) => {
		const shaded = applySurfaceShade(darculaTheme, shade);
		expect(shaded.id).toBe('darcula');
		expect(shaded.cssVars['--bg']).toBe(bg);
		expect(shaded.colors.editorColors['editor.background']).toBe(editorBg);
		expect(shaded.colors.editorColors['minimap.background']).toBe(editorBg);
		expect(darculaTheme.cssVars['--bg']).toBe('#2b2b2b');
	});
});
