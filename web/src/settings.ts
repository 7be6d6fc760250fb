// User settings kept in local storage, normalised on every read and write,
// cached in memory and announced to listeners when they change.
//
// The theme and the Settings dialog arrive with the settings feature; until
// then the page keeps the stylesheet's colours, the editor uses the library's
// dark theme, and the dialog does not open.

export interface AppSettings {
	themeId: string;
	fontSize: number;
	rowLimit: number;
	keybindingHints: boolean;
	confirmDelete: boolean;
	surfaceShade: 'current' | 'darker' | 'darkest';
}

const STORAGE_KEY = 'ostrafel.settings.v1';

const DEFAULTS: AppSettings = {
	themeId: 'darcula',
	fontSize: 13,
	rowLimit: 5000,
	keybindingHints: true,
	confirmDelete: true,
	surfaceShade: 'darker',
};

function clampSetting(value: unknown, fallback: number, min: number, max: number): number {
	if (typeof value !== 'number' || !Number.isFinite(value)) {
		return fallback;
	}
	return Math.min(max, Math.max(min, Math.floor(value + 0.5)));
}

function normalize(raw: Partial<Record<keyof AppSettings, unknown>>): AppSettings {
	return {
		themeId: typeof raw.themeId === 'string' && raw.themeId !== '' ? raw.themeId : DEFAULTS.themeId,
		fontSize: clampSetting(raw.fontSize, DEFAULTS.fontSize, 10, 20),
		rowLimit: clampSetting(raw.rowLimit, DEFAULTS.rowLimit, 100, 100_000),
		keybindingHints: typeof raw.keybindingHints === 'boolean' ? raw.keybindingHints : DEFAULTS.keybindingHints,
		confirmDelete: typeof raw.confirmDelete === 'boolean' ? raw.confirmDelete : DEFAULTS.confirmDelete,
		surfaceShade: raw.surfaceShade === 'current' || raw.surfaceShade === 'darker' || raw.surfaceShade === 'darkest'
			? raw.surfaceShade : DEFAULTS.surfaceShade,
	};
}

let cached: AppSettings | null = null;
const listeners = new Set<(settings: AppSettings) => void>();

export function loadSettings(): AppSettings {
	try {
		const text = localStorage.getItem(STORAGE_KEY);
		const parsed: unknown = text ? JSON.parse(text) : {};
		return normalize(typeof parsed === 'object' && parsed !== null ? parsed : {});
	} catch {
		return { ...DEFAULTS };
	}
}

export function getSettings(): AppSettings {
	cached ??= loadSettings();
	return { ...cached };
}

export function getSetting<K extends keyof AppSettings>(key: K): AppSettings[K] {
	return getSettings()[key];
}

export function currentRowLimit(): number {
	return getSetting('rowLimit');
}

export function updateSettings(partial: Partial<AppSettings>): AppSettings {
	const next = normalize({ ...getSettings(), ...partial });
	cached = next;
	try {
		localStorage.setItem(STORAGE_KEY, JSON.stringify(next));
	} catch {
		// Storage refused: the change still holds for this page.
	}
	for (const listener of [...listeners]) {
		listener({ ...next });
	}
	return { ...next };
}

/** Adds a listener; returns the function that removes it. */
export function onSettingsChanged(listener: (settings: AppSettings) => void): () => void {
	listeners.add(listener);
	return () => listeners.delete(listener);
}

/** The editor theme to create the editor with. */
export function editorThemeId(): string {
	return 'vs-dark';
}

/** Applies the active theme to the page and the editor. */
export function applyCurrentTheme(): void {
	// The stylesheet's variables and the editor's dark theme stand until themes arrive.
}

/** Shows the Settings dialog. */
export function openSettingsDialog(): void {
	// Arrives with the settings feature.
}
