// A ZIP archive of deflated entries, as Office Open XML files are. The
// deflating is the web view's own (CompressionStream): its gzip form carries
// the CRC-32 and length that the archive needs, so no byte is looked at here.

/** One entry's deflated bytes with the checksum and length of its text. */
export interface DeflatedEntry {
	name: string;
	data: Uint8Array;
	crc32: number;
	size: number;
}

const MAX_32 = 0xffff_ffff;

function tooLarge(): Error {
	return new Error('The file would be larger than 4 GiB, more than a ZIP archive without extensions holds.');
}

/** Undoes the gzip framing (RFC 1952): the raw deflate data, and the CRC-32 and length from the trailer. */
function unwrapGzip(gzip: Uint8Array): { data: Uint8Array; crc32: number; size: number } {
	if (gzip.length < 18 || gzip[0] !== 0x1f || gzip[1] !== 0x8b || gzip[2] !== 8) {
		throw new Error('The compressor wrote no gzip data.');
	}
	const flags = gzip[3];
	let start = 10;
	if (flags & 0x04) {
		start += 2 + (gzip[start] | (gzip[start + 1] << 8));
	}
	for (const bit of [0x08, 0x10]) {
		if (flags & bit) {
			while (gzip[start] !== 0) {
				start++;
			}
			start++;
		}
	}
	if (flags & 0x02) {
		start += 2;
	}
	const trailer = new DataView(gzip.buffer, gzip.byteOffset + gzip.length - 8, 8);
	return { data: gzip.subarray(start, gzip.length - 8), crc32: trailer.getUint32(0, true), size: trailer.getUint32(4, true) };
}

/**
 * An entry written as text chunks, deflated as they come. Chunks must not
 * hold lone surrogates (they would be written as U+FFFD).
 */
export class DeflatingEntry {
	private readonly writer: WritableStreamDefaultWriter<BufferSource>;
	private readonly output: Promise<ArrayBuffer>;
	private readonly encoder = new TextEncoder();
	private size = 0;

	constructor(private readonly name: string) {
		const stream = new CompressionStream('gzip');
		this.writer = stream.writable.getWriter();
		this.output = new Response(stream.readable).arrayBuffer();
		// A failure shows in `finish`; until then it is not an unhandled one.
		this.output.catch(() => { });
	}

	write(chunk: string): void {
		const bytes = this.encoder.encode(chunk);
		this.size += bytes.length;
		this.writer.write(bytes).catch(() => { });
	}

	async finish(): Promise<DeflatedEntry> {
		await this.writer.close();
		const { data, crc32, size } = unwrapGzip(new Uint8Array(await this.output));
		if (this.size > MAX_32 || size !== this.size) {
			throw tooLarge();
		}
		return { name: this.name, data, crc32, size };
	}
}

/** A whole text as one deflated entry. */
export function deflateText(name: string, text: string): Promise<DeflatedEntry> {
	const entry = new DeflatingEntry(name);
	entry.write(text);
	return entry.finish();
}

/** Date and time in the MS-DOS form of ZIP headers (local time, two-second steps). */
function dosDateTime(now: Date): { date: number; time: number } {
	return {
		date: ((Math.max(1980, now.getFullYear()) - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate(),
		time: (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1),
	};
}

/** The archive of the entries in order (names in ASCII). */
export function zipArchive(entries: DeflatedEntry[], now = new Date()): Uint8Array {
	const { date, time } = dosDateTime(now);
	const names = entries.map(entry => new TextEncoder().encode(entry.name));
	const localSize = entries.reduce((sum, entry, i) => sum + 30 + names[i].length + entry.data.length, 0);
	const directorySize = entries.reduce((sum, _entry, i) => sum + 46 + names[i].length, 0);
	if (localSize > MAX_32) {
		throw tooLarge();
	}
	const bytes = new Uint8Array(localSize + directorySize + 22);
	const view = new DataView(bytes.buffer);
	let at = 0;
	const u16 = (value: number) => { view.setUint16(at, value, true); at += 2; };
	const u32 = (value: number) => { view.setUint32(at, value, true); at += 4; };
	// The fields that the local header and the directory record share, from "version needed" on.
	const common = (entry: DeflatedEntry, name: Uint8Array) => {
		u16(20); u16(0); u16(8); u16(time); u16(date);
		u32(entry.crc32); u32(entry.data.length); u32(entry.size);
		u16(name.length); u16(0);
	};
	const offsets: number[] = [];
	entries.forEach((entry, i) => {
		offsets.push(at);
		u32(0x04034b50);
		common(entry, names[i]);
		bytes.set(names[i], at);
		at += names[i].length;
		bytes.set(entry.data, at);
		at += entry.data.length;
	});
	const directoryStart = at;
	entries.forEach((entry, i) => {
		u32(0x02014b50);
		u16(20);
		common(entry, names[i]);
		u16(0); u16(0); u16(0); u32(0); u32(offsets[i]);
		bytes.set(names[i], at);
		at += names[i].length;
	});
	u32(0x06054b50);
	u16(0); u16(0); u16(entries.length); u16(entries.length);
	u32(directorySize); u32(directoryStart); u16(0);
	return bytes;
}
