// A long text built from many short pieces and handed on in chunks of about
// CHUNK_CHARS characters as they come, so that the whole text never has to
// exist at once (the workbook's sheets go to the compressor this way).

const CHUNK_CHARS = 1 << 18;

export class ChunkedText {
	private pieces: string[] = [];
	private size = 0;

	constructor(private readonly takeChunk: (chunk: string) => void) { }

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
			this.takeChunk(this.pieces.join(''));
			this.pieces = [];
			this.size = 0;
		}
	}
}
