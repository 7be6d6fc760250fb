// The typed arrays a sort works in. A sort of a large result needs tens of
// megabytes of them, and memory the page has not written before costs far
// more to fill than memory it reuses (every page of it faulted in and
// cleared): so the arrays of a sort are given back when it is done and lent
// to the next sort of the same rows, as the user clicks one header after
// another. They stay with the rows, and go when the rows go.

type Typed = Int32Array | Uint32Array | Uint8Array | Float64Array;

interface TypedKind<T extends Typed> {
	new(buffer: ArrayBuffer, byteOffset: number, length: number): T;
	readonly BYTES_PER_ELEMENT: number;
}

/** Where a sort takes its arrays from. */
export interface SortRoom {
	/** An array of `length` elements: zero when `zeroed`, else of any contents. */
	take<T extends Typed>(kind: TypedKind<T>, length: number, zeroed?: boolean): T;
}

/** Every array new (and so zero). */
export const freshRoom: SortRoom = {
	take: (kind, length) => new kind(new ArrayBuffer(length * kind.BYTES_PER_ELEMENT), 0, length),
};

/** The buffers no sort of some rows holds at the moment. */
class SpareBuffers {
	readonly buffers: ArrayBuffer[] = [];
}

const spareByRows = new WeakMap<object, SpareBuffers>();
const SMALL_BYTES = 65536;

/**
 * The arrays of one sort of `rows`: taken from the buffers the sorts of the
 * same rows gave back, else new; all given back by `giveBack` once the
 * sort is done (a sort left unfinished keeps its own, and they go with it).
 */
export class BorrowedRoom implements SortRoom {
	private readonly spare: SpareBuffers;
	private readonly taken: ArrayBuffer[] = [];

	constructor(rows: object) {
		let spare = spareByRows.get(rows);
		if (!spare) {
			spare = new SpareBuffers();
			spareByRows.set(rows, spare);
		}
		this.spare = spare;
	}

	take<T extends Typed>(kind: TypedKind<T>, length: number, zeroed = false): T {
		const bytes = length * kind.BYTES_PER_ELEMENT;
		// The smallest spare buffer that is large enough.
		const buffers = this.spare.buffers;
		let best = -1;
		// (Not one far larger: a small array would hold what a large one of the same sort needs.)
		for (let k = 0; k < buffers.length; k++) {
			const size = buffers[k].byteLength;
			if (size >= bytes && size <= 4 * bytes + SMALL_BYTES && (best < 0 || size < buffers[best].byteLength)) {
				best = k;
			}
		}
		let buffer: ArrayBuffer;
		let fresh = false;
		if (best >= 0) {
			buffer = buffers[best];
			buffers[best] = buffers[buffers.length - 1];
			buffers.pop();
		} else {
			buffer = new ArrayBuffer(bytes);
			fresh = true;
		}
		this.taken.push(buffer);
		const array = new kind(buffer, 0, length);
		if (zeroed && !fresh) {
			array.fill(0);
		}
		return array;
	}

	/** Gives every array taken back for the next sort of the rows; none of them may be used after. */
	giveBack(): void {
		this.spare.buffers.push(...this.taken);
		this.taken.length = 0;
	}
}
