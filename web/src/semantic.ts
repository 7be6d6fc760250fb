// Semantic highlighting: marks columns and multi-line calls in the active
// statement, and the schema button while a connected tab has no schema.
//
// Arrives with the semantic-highlighting feature; until then the highlighter
// marks nothing.

export interface SemanticHighlighterDeps {
	/** Marks or unmarks the schema button. */
	setSchemaMissing(missing: boolean): void;
}

export class SemanticHighlighter {
	constructor(_deps: SemanticHighlighterDeps, _debounceMs?: number) { }
	schedule(): void { }
	cancel(): void { }
	clear(): void { }
	refresh(): void { }
	dispose(): void { }
}
