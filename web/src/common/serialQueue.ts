// A queue that runs asynchronous jobs strictly one after another, in the
// order given; each starts when the previous one has settled, whether it
// succeeded or failed.

export interface SerialQueue {
	/** Adds a job; the promise settles when that job has. */
	push(job: () => Promise<unknown>): Promise<void>;
	/** Settles once every job given so far has settled. */
	idle(): Promise<void>;
}

export function createSerialQueue(): SerialQueue {
	let tail: Promise<void> = Promise.resolve();
	return {
		push(job) {
			const run = tail.then(job).then(() => { }, () => { });
			tail = run;
			return run;
		},
		idle() {
			return tail;
		},
	};
}
