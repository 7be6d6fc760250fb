// The page's theme: editor token and widget colours plus the CSS variables
// that colour the rest of the page, in three background shades.

import type { SurfaceShade } from '../common/appSettings';

export interface TokenRule {
	token: string;
	foreground: string;
	fontStyle?: 'bold' | 'italic';
}

export interface ThemeDefinition {
	id: string;
	name: string;
	colors: {
		monacoBase: 'vs' | 'vs-dark' | 'hc-black';
		tokenRules: TokenRule[];
		editorColors: Record<string, string>;
	};
	cssVars: Record<string, string>;
}

export const surfaceShades: readonly { id: SurfaceShade; name: string }[] = [
	{ id: 'current', name: 'Current' },
	{ id: 'darker', name: 'Darker' },
	{ id: 'darkest', name: 'Darkest' },
];

const rule = (token: string, foreground: string, fontStyle?: 'bold' | 'italic'): TokenRule =>
	fontStyle ? { token, foreground, fontStyle } : { token, foreground };

export const darculaTheme: ThemeDefinition = {
	id: 'darcula',
	name: 'Darcula',
	colors: {
		monacoBase: 'vs-dark',
		tokenRules: [
			rule('', 'A9B7C6'),
			rule('keyword', 'CC7832', 'bold'),
			rule('keyword.sql', 'CC7832', 'bold'),
			rule('string', '6A8759'),
			rule('string.sql', '6A8759'),
			rule('number', '6897BB'),
			rule('number.sql', '6897BB'),
			rule('comment', '808080', 'italic'),
			rule('comment.sql', '808080', 'italic'),
			rule('predefined', 'FFC66D'),
			rule('predefined.sql', 'FFC66D'),
			rule('type', '4EC9B0'),
			rule('type.sql', '4EC9B0'),
			rule('identifier', 'A9B7C6'),
			rule('delimiter', 'A9B7C6'),
			rule('delimiter.sql', '808080'),
			rule('operator.sql', 'A9B7C6'),
		],
		editorColors: {
			'editor.background': '#2B2B2B',
			'editor.foreground': '#A9B7C6',
			'editor.lineHighlightBackground': '#323232',
			'editorLineNumber.foreground': '#606366',
			'editorLineNumber.activeForeground': '#A9B7C6',
			'editor.selectionBackground': '#214283',
			'editor.inactiveSelectionBackground': '#314365',
			'editorCursor.foreground': '#A9B7C6',
			'editorWhitespace.foreground': '#3A3D3F',
			'editorIndentGuide.background': '#3A3D3F',
			'editorIndentGuide.activeBackground': '#515151',
			'editorWidget.background': '#3C3F41',
			'editorWidget.border': '#515151',
			'editorSuggestWidget.background': '#3C3F41',
			'editorSuggestWidget.border': '#515151',
			'editorSuggestWidget.foreground': '#A9B7C6',
			'editorSuggestWidget.selectedBackground': '#214283',
			'editorSuggestWidget.selectedForeground': '#FFFFFF',
			'editorSuggestWidget.highlightForeground': '#FFC66D',
			'editorSuggestWidget.focusHighlightForeground': '#FFC66D',
			'editorHoverWidget.background': '#3C3F41',
			'editorHoverWidget.border': '#515151',
			'minimap.background': '#2B2B2B',
		},
	},
	cssVars: {
		'--bg': '#2b2b2b',
		'--bg-panel': '#3c3f41',
		'--bg-panel-dark': '#313335',
		'--bg-row-alt': '#2e2e2e',
		'--bg-hover': '#4c5052',
		'--border': '#515151',
		'--text': '#a9b7c6',
		'--text-dim': '#808080',
		'--text-bright': '#bbbbbb',
		'--accent': '#cc7832',
		'--accent-blue': '#589df6',
		'--selection': '#214283',
		'--error': '#ff6b68',
		'--success': '#6a8759',
		'--font': '"Inter", -apple-system, "Segoe UI", sans-serif',
		'--mono': '"JetBrains Mono", "DejaVu Sans Mono", Menlo, Consolas, monospace',
	},
};

export const themeRegistry: readonly ThemeDefinition[] = [darculaTheme];

export const requiredEditorColors = [
	'editor.background', 'editor.foreground', 'editorCursor.foreground', 'editor.selectionBackground', 'minimap.background',
] as const;

export const requiredCssVars = [
	'--bg', '--bg-panel', '--bg-panel-dark', '--bg-hover', '--border', '--text', '--text-dim', '--text-bright', '--accent',
	'--accent-blue', '--selection', '--error', '--success',
] as const;

const shadeOverrides: Record<Exclude<SurfaceShade, 'current'>, { editor: Record<string, string>; css: Record<string, string> }> = {
	darker: {
		editor: { 'editor.background': '#1E1F22', 'minimap.background': '#1E1F22', 'editor.lineHighlightBackground': '#26282E' },
		css: { '--bg': '#1e1f22', '--bg-panel-dark': '#24262a', '--bg-row-alt': '#232529' },
	},
	darkest: {
		editor: { 'editor.background': '#121316', 'minimap.background': '#121316', 'editor.lineHighlightBackground': '#1D1E23' },
		css: { '--bg': '#121316', '--bg-panel-dark': '#191a1e', '--bg-row-alt': '#16171a' },
	},
};

const FOREGROUND = /^#?[0-9a-fA-F]{6}$/;

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null;
}

/** The theme's problems, in a fixed order; empty when it is valid. */
export function validateTheme(theme: unknown): string[] {
	const problems: string[] = [];
	const t = isRecord(theme) ? theme : {};
	if (typeof t.id !== 'string' || t.id === '') {
		problems.push('theme id must be a non-empty string');
	}
	if (typeof t.name !== 'string' || t.name === '') {
		problems.push('theme name must be a non-empty string');
	}
	const colors = isRecord(t.colors) ? t.colors : {};
	const rules = colors.tokenRules;
	if (!Array.isArray(rules) || rules.length === 0) {
		problems.push('theme must define at least one token rule');
	} else {
		const bad = rules.find(r => !isRecord(r) || typeof r.foreground !== 'string' || !FOREGROUND.test(r.foreground));
		if (bad !== undefined) {
			problems.push(`token "${String(isRecord(bad) ? bad.token : '')}" has an invalid foreground`);
		}
	}
	const editorColors = isRecord(colors.editorColors) ? colors.editorColors : {};
	for (const key of requiredEditorColors) {
		if (!(key in editorColors)) {
			problems.push(`missing editor color "${key}"`);
		}
	}
	const cssVars = isRecord(t.cssVars) ? t.cssVars : {};
	for (const name of requiredCssVars) {
		if (!(name in cssVars)) {
			problems.push(`missing css var "${name}"`);
		}
	}
	return problems;
}

export function findTheme(id: string): ThemeDefinition | undefined {
	return themeRegistry.find(theme => theme.id === id);
}

export function applySurfaceShade(theme: ThemeDefinition, shade: SurfaceShade): ThemeDefinition {
	if (shade === 'current') {
		return theme;
	}
	const overrides = shadeOverrides[shade];
	return {
		...theme,
		colors: { ...theme.colors, editorColors: { ...theme.colors.editorColors, ...overrides.editor } },
		cssVars: { ...theme.cssVars, ...overrides.css },
	};
}

/** The part of the editor library a theme is applied to. */
export interface EditorThemeHost {
	defineTheme(id: string, data: {
		base: 'vs' | 'vs-dark' | 'hc-black';
		inherit: boolean;
		rules: { token: string; foreground?: string; fontStyle?: string }[];
		colors: Record<string, string>;
	}): void;
	setTheme(id: string): void;
}

/** Validates and applies a theme; throws on an invalid one before changing anything. */
export function applyTheme(theme: ThemeDefinition, target: { editor: EditorThemeHost; root?: HTMLElement }): void {
	const problems = validateTheme(theme);
	if (problems.length > 0) {
		throw new Error(`invalid theme "${String(theme?.id)}": ${problems[0]}`);
	}
	const root = target.root ?? (typeof document === 'undefined' ? null : document.documentElement);
	if (root) {
		for (const [name, value] of Object.entries(theme.cssVars)) {
			root.style.setProperty(name, value);
		}
	}
	target.editor.defineTheme(theme.id, {
		base: theme.colors.monacoBase,
		inherit: true,
		rules: theme.colors.tokenRules.map(r => {
			const out: { token: string; foreground: string; fontStyle?: string } = { token: r.token, foreground: r.foreground.replace(/^#/, '') };
			if (r.fontStyle) {
				out.fontStyle = r.fontStyle;
			}
			return out;
		}),
		colors: { ...theme.colors.editorColors },
	});
	target.editor.setTheme(theme.id);
}
