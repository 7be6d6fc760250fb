// Long texts built from many short pieces. Pieces are joined in chunks of
// about CHUNK_CHARS characters as they come, so that only one chunk's pieces
// are alive at a time: the garbage collector then moves few short strings,
// and each chunk is big enough to be allocated outside the young generation.

const CHUNK_CHARS = 1 << 18;

/** One text of many pieces joined by `separator`, built a chunk at a time; `takeChunk` can take the chunks instead. */
export class ChunkedText {
	private pieces: string[] = [];
	private size = 0;
	private readonly chunks: string[] = [];
	private readonly takeChunk: (chunk: string) => void;

	constructor(private readonly separator = '', takeChunk?: (chunk: string) => void) {
		this.takeChunk = takeChunk ?? (chunk => this.chunks.push(chunk));
	}

	add(piece: string): void {
		this.pieces.push(piece);
		this.size += piece.length;
		if (this.size >= CHUNK_CHARS) {
			this.flush();
		}
	}

	/** Hands the pieces so far on as one chunk. */
	flush(): void {
		if (this.pieces.length > 0) {
			this.takeChunk(this.pieces.join(this.separator));
			this.pieces = [];
			this.size = 0;
		}
	}

	/** The whole text (without a `takeChunk`). */
	text(): string {
		this.flush();
		return this.chunks.join(this.separator);
	}
}
