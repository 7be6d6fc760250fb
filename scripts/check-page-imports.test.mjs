// The page import check, on the page's own tree and on small trees made to
// break one rule each.

import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { checkPageImports } from './check-page-imports.mjs';

const pageSrc = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'web', 'src');

// A tree that keeps every rule: the entry starts the workbench, which uses a
// feature, which uses common/.
const sound = {
	'main.ts': "import '../styles/app.css';\nimport { startApp } from './workbench/workbench';\nvoid startApp();\n",
	'workbench/workbench.ts': "import { run } from '../run/run';\nexport async function startApp(): Promise<void> { run(); }\n",
	'workbench/state.ts': "import type { Kind } from '../common/kinds';\nexport let kind: Kind | null = null;\n",
	'run/run.ts': "import { kind } from '../workbench/state';\nimport { format } from 'sql-formatter';\nexport function run(): void { format(String(kind)); }\n",
	'common/kinds.ts': "import { format } from 'sql-formatter';\nexport type Kind = 'a' | 'b';\nexport const shown = format('');\n",
	'ui/dom.ts': "export const byId = (id: string) => document.getElementById(id);\n",
	'common/kinds.test.ts': "import { test } from 'vitest';\nimport { sameBytes } from '../testing/bytes';\nimport { shown } from './kinds';\ntest('x', () => void [shown, sameBytes]);\n",
	'testing/bytes.ts': "export const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length;\n",
};

function withTree(changes, check) {
	const dir = mkdtempSync(join(tmpdir(), 'page-imports-'));
	try {
		for (const [path, text] of Object.entries({ ...sound, ...changes })) {
			if (text === null) {
				continue;
			}
			mkdirSync(dirname(join(dir, path)), { recursive: true });
			writeFileSync(join(dir, path), text);
		}
		return check(checkPageImports(dir));
	} finally {
		rmSync(dir, { recursive: true, force: true });
	}
}

test('the page itself keeps every rule', () => {
	const { circles, problems } = checkPageImports(pageSrc);
	assert.deepEqual(problems, []);
	assert.equal(circles.length, 0);
});

test('a tree that keeps every rule passes', () => {
	withTree({}, ({ problems }) => assert.deepEqual(problems, []));
});

const broken = [
	{
		name: 'a circle through a type-only import',
		changes: { 'common/kinds.ts': "import type { Row } from './rows';\nexport type Kind = Row;\n", 'common/rows.ts': "import type { Kind } from './kinds';\nexport type Row = Kind[] | 'a';\n" },
		expected: [/import circle of 2 modules \(common\/kinds\.ts, common\/rows\.ts\): common\/kinds\.ts -> common\/rows\.ts -> common\/kinds\.ts/],
	},
	{
		name: 'a circle of three through an export and an import()',
		changes: {
			'run/run.ts': "export { plan } from './plans';\nexport function run(): void { }\n",
			'run/plans.ts': "export async function plan(): Promise<void> { await import('./diff'); }\n",
			'run/diff.ts': "import { run } from './run';\nexport const diff = run;\n",
		},
		expected: [/import circle of 3 modules \(run\/diff\.ts, run\/plans\.ts, run\/run\.ts\): run\/diff\.ts -> run\/run\.ts -> run\/plans\.ts -> run\/diff\.ts/],
	},
	{
		name: 'a module that imports itself',
		changes: { 'run/run.ts': "import type { Run } from './run';\nexport type Run = () => void;\nexport function run(): void { }\n" },
		expected: [/import circle of 1 modules \(run\/run\.ts\): run\/run\.ts -> run\/run\.ts/],
	},
	{
		name: 'common/ importing a page module',
		changes: { 'common/kinds.ts': "import { byId } from '../ui/dom';\nexport type Kind = typeof byId;\n" },
		expected: [/common\/kinds\.ts imports '\.\.\/ui\/dom', which is outside common\//],
	},
	{
		name: 'a common/ test importing a page module',
		changes: { 'common/kinds.test.ts': "import { run } from '../run/run';\nrun();\n" },
		expected: [/common\/kinds\.test\.ts imports '\.\.\/run\/run', which is outside common\//],
	},
	{
		name: 'a common/ module importing a test helper',
		changes: { 'common/kinds.ts': "import { sameBytes } from '../testing/bytes';\nexport type Kind = typeof sameBytes;\n" },
		expected: [/common\/kinds\.ts imports '\.\.\/testing\/bytes', a test helper: only tests import testing\//],
	},
	{
		name: 'a page module importing a test helper',
		changes: { 'run/run.ts': "import { sameBytes } from '../testing/bytes';\nexport function run(): void { void sameBytes; }\n" },
		expected: [/run\/run\.ts imports '\.\.\/testing\/bytes', a test helper: only tests import testing\//],
	},
	{
		name: 'common/ importing the editor library',
		changes: { 'common/kinds.ts': "import * as editor from 'monaco-editor/esm/vs/editor/editor.api';\nexport type Kind = typeof editor;\n" },
		expected: [/common\/kinds\.ts imports the package 'monaco-editor\/esm\/vs\/editor\/editor\.api'/],
	},
	{
		name: 'a feature importing the workbench start',
		changes: { 'run/plans.ts': "import { startApp } from '../workbench/workbench';\nexport const again = startApp;\n" },
		expected: [/run\/plans\.ts imports workbench\/workbench\.ts, the workbench start: only main\.ts does/],
	},
	{
		name: 'no workbench start',
		changes: { 'workbench/workbench.ts': "export async function begin(): Promise<void> { }\n", 'main.ts': "import { begin } from './workbench/workbench';\nvoid begin();\n" },
		expected: [/no module exports startApp/],
	},
];

for (const { name, changes, expected } of broken) {
	test(`fails on ${name}`, () => {
		withTree(changes, ({ problems }) => {
			assert.equal(problems.length, expected.length, problems.join('\n'));
			expected.forEach((pattern, i) => assert.match(problems[i], pattern));
		});
	});
}
