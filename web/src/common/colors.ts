// Connection colours: a stored value to "#rrggbb" in lower case, or null.

const SHORT_HEX = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/;
const LONG_HEX = /^#[0-9a-f]{6}$/;

export function normalizeColor(value: unknown): string | null {
	if (value === null || value === undefined) {
		return null;
	}
	let text = String(value).trim().toLowerCase();
	if (text === '' || text === 'none' || text === 'null') {
		return null;
	}
	if (!text.startsWith('#')) {
		text = `#${text}`;
	}
	const short = SHORT_HEX.exec(text);
	if (short) {
		return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
	}
	return LONG_HEX.test(text) ? text : null;
}
