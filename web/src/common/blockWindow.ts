// The places of a long list of blocks whose heights differ (a wrapped text
// makes a block taller), of which only those near the view are drawn. A block
// not measured yet counts at its estimate; each block drawn is measured and
// keeps its own height from then on. Blocks are `gap` apart, as in a flex
// column, so block i starts at the sum of the heights and gaps before it.

export interface BlockRange {
	start: number;
	/** Exclusive. */
	end: number;
}

export class BlockPlaces {
	private readonly heights: Float64Array;
	private readonly measured: Uint8Array;
	/** tops[i] is where block i starts; tops[count] is the end of the last gap. Null when a height changed since. */
	private tops: Float64Array | null = null;

	/** `estimate` gives a block's height until it is measured. */
	constructor(readonly count: number, readonly gap: number, estimate: (index: number) => number) {
		this.heights = new Float64Array(count);
		this.measured = new Uint8Array(count);
		this.fill(estimate);
	}

	private fill(estimate: (index: number) => number): void {
		for (let i = 0; i < this.count; i++) {
			this.heights[i] = estimate(i);
		}
	}

	isMeasured(index: number): boolean {
		return this.measured[index] === 1;
	}

	/** Records a drawn block's height; true when that moved the blocks after it. */
	setHeight(index: number, height: number): boolean {
		this.measured[index] = 1;
		if (this.heights[index] === height) {
			return false;
		}
		this.heights[index] = height;
		this.tops = null;
		return true;
	}

	/** Forgets every measured height (the list's width changed, so texts wrap anew). */
	forget(estimate: (index: number) => number): void {
		this.fill(estimate);
		this.measured.fill(0);
		this.tops = null;
	}

	private allTops(): Float64Array {
		if (!this.tops) {
			const tops = new Float64Array(this.count + 1);
			let top = 0;
			for (let i = 0; i < this.count; i++) {
				tops[i] = top;
				top += this.heights[i] + this.gap;
			}
			tops[this.count] = top;
			this.tops = tops;
		}
		return this.tops;
	}

	/** Where block `index` starts (index = count: the end of the list plus one gap). */
	top(index: number): number {
		return this.allTops()[index];
	}

	/** The height of the whole list: every block and the gaps between them. */
	totalHeight(): number {
		return this.count === 0 ? 0 : this.top(this.count) - this.gap;
	}

	/** The first block whose box (with the gap after it) reaches below `offset`. */
	indexAt(offset: number): number {
		const tops = this.allTops();
		let low = 0;
		let high = this.count;
		while (low < high) {
			const mid = (low + high) >> 1;
			if (tops[mid + 1] <= offset) {
				low = mid + 1;
			} else {
				high = mid;
			}
		}
		return Math.min(low, Math.max(0, this.count - 1));
	}

	/** The blocks that reach into the view, plus `margin` pixels of blocks above and below it. */
	rangeInView(scrollTop: number, viewportHeight: number, margin: number): BlockRange {
		if (this.count === 0) {
			return { start: 0, end: 0 };
		}
		const start = this.indexAt(Math.max(0, scrollTop - margin));
		const last = this.indexAt(scrollTop + viewportHeight + margin);
		return { start, end: last + 1 };
	}
}

/**
 * The lines a text takes when wrapped at its spaces into `available` pixels, each line as long as
 * it can be; a word longer than a line stands on a line of its own (it runs over, as the page
 * does not break words). `width` gives a piece of text's width.
 */
export function wrappedLineCount(text: string, available: number, width: (piece: string) => number): number {
	const space = width(' ');
	let lines = 1;
	let line = -1;
	for (const word of text.split(' ')) {
		const w = width(word);
		if (line < 0) {
			line = w;
		} else if (line + space + w <= available) {
			line += space + w;
		} else {
			lines++;
			line = w;
		}
	}
	return lines;
}
