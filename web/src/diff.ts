// Comparing one statement's results across two connections. Arrives with the
// comparison feature; until then the button does nothing.

export async function showDiff(): Promise<void> { }
