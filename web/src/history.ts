// The query history: one entry per run, kept by the back end.
//
// Arrives with the history feature; until then runs are not recorded and the
// dialog does not open.

export interface HistoryInput {
	sql: string;
	connectionId: string;
	connectionName: string;
	durationMs: number;
	rows: number;
	rowsAffected: number | null;
	error: string | null;
}

export async function loadHistory(): Promise<void> { }

export function recordHistory(_input: HistoryInput): void { }

export function openHistoryDialog(_onLoad: (sql: string) => void): void { }
