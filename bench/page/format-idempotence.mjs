// Measures how often formatting a formatted text changes it again (not a test:
// the Format command does not promise a fixed point, so this only reports).
//
//   node bench/page/format-idempotence.mjs [count per kind, default 300]
//
// For each kind: the generated statements of the formatter's checks and the
// repository's .sql fixtures; a text counts as stable when format(format(x))
// equals format(x). Figures go to stdout as JSON lines.

import { readdirSync, readFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const web = join(repo, 'web');
const { createServer } = await import(join(web, 'node_modules/vite/dist/node/index.js'));
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
const { formatSql } = await server.ssrLoadModule('/src/common/sqlFormat.ts');
const { sampleStatements } = await server.ssrLoadModule('/src/common/sqlSamples.ts');
const count = Number(process.argv[2] ?? 300);

function fixtures() {
	const walk = folder => readdirSync(folder, { withFileTypes: true }).flatMap(entry => {
		const path = join(folder, entry.name);
		if (entry.isDirectory()) {
			return ['.git', 'node_modules', 'dist'].includes(entry.name) || entry.name.startsWith('build') ? [] : walk(path);
		}
		return entry.name.endsWith('.sql') ? [path] : [];
	});
	return walk(repo);
}

const kinds = ['sqlserver', 'postgres', 'mysql', 'sqlite', null];
const files = fixtures();
for (const kind of kinds) {
	const texts = sampleStatements(kind, count);
	for (const file of files) {
		const name = file.slice(file.lastIndexOf('/') + 1);
		if (!kinds.some(k => k && name.startsWith(`${k}-`)) || (kind && name.startsWith(`${kind}-`))) {
			texts.push(readFileSync(file, 'utf8'));
		}
	}
	let formatted = 0;
	let stable = 0;
	for (const text of texts) {
		let once;
		try {
			once = formatSql(text, kind);
		} catch {
			continue;
		}
		formatted++;
		try {
			if (formatSql(once, kind) === once) {
				stable++;
			}
		} catch {
			// A formatted text that no longer formats counts as not stable.
		}
	}
	console.log(JSON.stringify({
		bench: 'format-idempotence', kind: kind ?? 'generic', texts: texts.length, formatted, stable,
		stableShare: formatted ? Number((stable / formatted).toFixed(3)) : null,
		load: loadavg()[0].toFixed(1), cores: cpus().length,
	}));
}
await server.close();
