// The SQL formatter library, loaded after the workbench is drawn, beside the
// editor library: its languages' tables take a while to set up when the
// library loads, and nothing formats before the editor is there. The page's
// modules import the library by its usual name; the build points that name
// at this module (see vite.config.mts), whose `format` is the library's own
// once `loadFormatterLibrary` has brought it in.

import type { format as libraryFormat } from 'sql-formatter';

export let format: typeof libraryFormat = () => {
	throw new Error('the SQL formatter is not loaded yet');
};

let loading: Promise<void> | null = null;

/** Loads the library once; later calls share the first load. */
export function loadFormatterLibrary(): Promise<void> {
	loading ??= (async () => {
		// The library itself, by a name the build does not point here.
		const library = await import('sql-formatter-library');
		format = library.format;
	})();
	return loading;
}
