// The window of rows a virtual grid renders around the visible part.

const OVERSCAN_ROWS = 30;

export interface RowWindow {
	start: number;
	end: number;
}

/** First and end (exclusive) row of the window; all rows when nothing can be measured. */
export function computeRowWindow(scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number): RowWindow {
	if (!(rowHeight > 0) || !(viewportHeight > 0) || rowCount <= 0) {
		return { start: 0, end: Math.max(0, rowCount) };
	}
	const start = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN_ROWS);
	const visible = Math.ceil(viewportHeight / rowHeight) + 1;
	return { start, end: Math.min(rowCount, start + visible + 2 * OVERSCAN_ROWS) };
}
