// One completion suggestion as the completion logic builds and ranks it,
// before the editor's own form is made of it.

export type CandidateKind = 'table' | 'column' | 'keyword' | 'function';

export interface CompletionCandidate {
	label: string;
	detail: string;
	/** Markdown. */
	documentation: string;
	kind: CandidateKind;
	insertText: string;
	/** "snippet": `insertText` holds numbered tab stops. */
	insertTextRules?: 'snippet';
	/** "" until ranked, then the rank position padded to four digits. */
	sortText: string;
	matchTier: number;
	/** Lower comes first within a match tier. */
	kindPri: number;
	filterText?: string;
}
