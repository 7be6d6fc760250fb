// Saving the open tabs and restoring them at the next start.
//
// Arrives with the session feature; until then nothing is saved and the page
// starts without tabs.

export function scheduleSessionSave(): void { }

export async function restoreSession(): Promise<void> { }
