// Snippets: abbreviations that Tab expands in the editor, and their dialog.
//
// Arrives with the snippets feature; until then no snippet list is loaded
// and the dialog does not open.

export function registerSnippetCompletions(): void { }

export async function refreshSnippets(): Promise<void> { }

export function openSnippetsDialog(): void { }
