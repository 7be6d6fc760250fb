// The script parse-engine-bench.mjs bundles and runs in jsc_host: the
// bridge's reply parser against the engine's JSON.parse on the same
// 1,000,000-row reply, each parse after a full collection.
//
// What is parsed (`kinds`):
//   json_parse          the engine's JSON.parse of the whole text (the yardstick)
//   ours_pieces         the reply read in the pieces it arrives in, as the bridge reads a big one
//   ours_whole          our parse of the whole text at once (the path of replies under 1 Mi characters)
//   json_parse_per_row  the engine's JSON.parse called on each row's text, the rows' places found
//                       beforehand: what any reading that hands one row at a time to the engine's
//                       parser pays at least, before the checks that keep 64-bit integers exact and the
//                       sharing of equal texts

import { parseJsonLossless, parseJsonLosslessStream } from '../../web/src/common/losslessJson';

declare function print(text: string): void;
declare function now(): number;
declare function collectGarbage(): void;
declare function measure(on: boolean): void;

interface Options {
	rows: number;
	bigInts: boolean;
	pieceChars: number;
	runs: number;
	warmUps: number;
	kinds: string[];
}

function replyText(rows: number, bigInts: boolean): string {
	const parts: string[] = [];
	for (let i = 0; i < rows; i++) {
		const big = bigInts ? `${9_007_199_254_740_993n + BigInt(i)}` : `${i * 3}`;
		parts.push(`[${i},${big},"name ${i % 977}",${(i % 1000) / 8},"${(i % 10_000) / 100}.25","2024-01-02",null,${i % 2 === 0},"t${i}","0xAB"]`);
	}
	return `{"ok":true,"value":{"results":[{"columns":["a","b","c","d","e","f","g","h","i","j"],"rows":[${parts.join(',')}],`
		+ `"duration_ms":1,"rows_affected":null,"messages":[]}],"error":null}}`;
}

/** Where each row's text starts and ends: the rows hold no "]" inside their cells. */
function rowPlaces(text: string): Int32Array {
	const places: number[] = [];
	const first = text.indexOf('"rows":[') + 8;
	const last = text.indexOf(']],', first) + 1;
	for (let start = first; start < last;) {
		const end = text.indexOf(']', start) + 1;
		places.push(start, end);
		start = end + 1;
	}
	return Int32Array.from(places);
}

async function main(options: Options): Promise<void> {
	const text = replyText(options.rows, options.bigInts);
	const pieces: string[] = [];
	for (let at = 0; at < text.length; at += options.pieceChars) {
		pieces.push(text.slice(at, at + options.pieceChars));
	}
	const places = rowPlaces(text);
	const parses: Record<string, () => Promise<unknown> | unknown> = {
		json_parse: () => JSON.parse(text),
		ours_pieces: () => parseJsonLosslessStream(pieces),
		ours_whole: () => parseJsonLossless(text),
		json_parse_per_row: () => {
			const rows: unknown[] = [];
			for (let i = 0; i < places.length; i += 2) {
				rows.push(JSON.parse(text.slice(places[i], places[i + 1])));
			}
			return rows;
		},
	};
	const times: Record<string, number[]> = {};
	for (const kind of options.kinds) {
		times[kind] = [];
	}
	for (let run = -options.warmUps; run < options.runs; run++) {
		// Alternated, the order reversed every other run.
		for (const kind of run % 2 === 0 ? options.kinds : [...options.kinds].reverse()) {
			collectGarbage();
			if (run >= 0) {
				measure(true);
			}
			const t0 = now();
			await parses[kind]();
			const ms = now() - t0;
			measure(false);
			if (run >= 0) {
				times[kind].push(ms);
			}
		}
	}
	print(JSON.stringify({ mib: text.length / 1048576, times }));
}

(globalThis as unknown as { benchMain: typeof main }).benchMain = main;
