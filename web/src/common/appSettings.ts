// The user's settings as stored: defaults and the per-key rules that every
// read and write goes through.

/** How dark the page's surfaces are drawn beside the theme's own colours. */
export type SurfaceShade = 'current' | 'darker' | 'darkest';

export interface AppSettings {
	themeId: string;
	fontSize: number;
	rowLimit: number;
	keybindingHints: boolean;
	confirmDelete: boolean;
	surfaceShade: SurfaceShade;
}

export const defaultSettings: Readonly<AppSettings> = Object.freeze({
	themeId: 'darcula',
	fontSize: 13,
	rowLimit: 5000,
	keybindingHints: true,
	confirmDelete: true,
	surfaceShade: 'darker',
});

/** A finite number rounded (halves up) and clamped into min..max; anything else gives the fallback. */
export function clampSetting(value: unknown, fallback: number, min: number, max: number): number {
	if (typeof value !== 'number' || !Number.isFinite(value)) {
		return fallback;
	}
	return Math.min(max, Math.max(min, Math.floor(value + 0.5)));
}

/** Any value to settings, key by key; an absent or foreign value counts as an empty object. */
export function normalizeSettings(value: unknown): AppSettings {
	const raw: Record<string, unknown> = typeof value === 'object' && value !== null ? value as Record<string, unknown> : {};
	const flag = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
	return {
		themeId: typeof raw.themeId === 'string' && raw.themeId !== '' ? raw.themeId : defaultSettings.themeId,
		fontSize: clampSetting(raw.fontSize, defaultSettings.fontSize, 10, 20),
		rowLimit: clampSetting(raw.rowLimit, defaultSettings.rowLimit, 100, 100_000),
		keybindingHints: flag(raw.keybindingHints, defaultSettings.keybindingHints),
		confirmDelete: flag(raw.confirmDelete, defaultSettings.confirmDelete),
		surfaceShade: raw.surfaceShade === 'current' || raw.surfaceShade === 'darker' || raw.surfaceShade === 'darkest'
			? raw.surfaceShade : defaultSettings.surfaceShade,
	};
}
