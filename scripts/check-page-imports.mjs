#!/usr/bin/env node
// The page's import rules, read from the import statements of web/src (or of
// the folder given): no module imports itself through others (type-only
// imports count), a module in common/ imports only common/ and the pure
// packages listed below (its tests, which run in Node, may also import the
// packages they compare against and the test helpers of testing/), only
// tests import testing/, and only main.ts imports the workbench start.
// Prints every break and exits non-zero when there is one.

import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ts = createRequire(join(root, 'web', 'package.json'))('typescript');

/** Packages a common/ module may import: they compute, and touch neither the page nor the editor. */
export const PURE_PACKAGES = ['sql-formatter'];
/** The name of the workbench's start. */
export const START = 'startApp';
const ENTRY = 'main.ts';

function sourceFiles(dir) {
	const files = [];
	for (const entry of readdirSync(dir, { withFileTypes: true })) {
		const path = join(dir, entry.name);
		if (entry.isDirectory()) {
			files.push(...sourceFiles(path));
		} else if (/\.(ts|mts|tsx)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) {
			files.push(path);
		}
	}
	return files;
}

/** Every module specifier of a file: static imports and exports (type-only too), `import()` and `import('x')` types. */
export function importsOf(path, text = readFileSync(path, 'utf8')) {
	const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true);
	const found = [];
	const visit = node => {
		if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
			found.push(node.moduleSpecifier.text);
		} else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)
			&& ts.isStringLiteral(node.moduleReference.expression)) {
			found.push(node.moduleReference.expression.text);
		} else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
			const [first] = node.arguments;
			if (first && ts.isStringLiteralLike(first)) {
				found.push(first.text);
			} else {
				throw new Error(`${path}: an import() of a computed name cannot be checked`);
			}
		} else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
			found.push(node.argument.literal.text);
		}
		ts.forEachChild(node, visit);
	};
	visit(source);
	return { specifiers: found, exportsStart: exportsName(source, START) };
}

function exportsName(source, name) {
	const exported = node => node.modifiers?.some(m => m.kind === ts.SyntaxKind.ExportKeyword);
	return source.statements.some(node =>
		((ts.isFunctionDeclaration(node) || ts.isClassDeclaration(node)) && exported(node) && node.name?.text === name)
		|| (ts.isVariableStatement(node) && exported(node) && node.declarationList.declarations.some(d => ts.isIdentifier(d.name) && d.name.text === name))
		|| (ts.isExportDeclaration(node) && node.exportClause && ts.isNamedExports(node.exportClause)
			&& node.exportClause.elements.some(e => e.name.text === name)));
}

/** The module file a relative specifier names, or null when it names no module of the tree (a style sheet, say). */
function resolveRelative(fromFile, specifier, known) {
	const base = resolve(dirname(fromFile), specifier.split('?')[0]);
	for (const candidate of [base, `${base}.ts`, `${base}.mts`, `${base}.tsx`, join(base, 'index.ts')]) {
		if (known.has(candidate)) {
			return candidate;
		}
	}
	const stripped = base.replace(/\.m?js$/, '');
	return known.has(`${stripped}.ts`) ? `${stripped}.ts` : (known.has(`${stripped}.mts`) ? `${stripped}.mts` : null);
}

function packageName(specifier) {
	const parts = specifier.split('/');
	return specifier.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
}

/** The strongly connected parts of the graph with more than one module, or one that imports itself. */
function circles(graph) {
	let counter = 0;
	const index = new Map();
	const low = new Map();
	const stack = [];
	const onStack = new Set();
	const found = [];
	const connect = node => {
		index.set(node, counter);
		low.set(node, counter);
		counter++;
		stack.push(node);
		onStack.add(node);
		for (const next of graph.get(node)) {
			if (!index.has(next)) {
				connect(next);
				low.set(node, Math.min(low.get(node), low.get(next)));
			} else if (onStack.has(next)) {
				low.set(node, Math.min(low.get(node), index.get(next)));
			}
		}
		if (low.get(node) === index.get(node)) {
			const part = [];
			let member;
			do {
				member = stack.pop();
				onStack.delete(member);
				part.push(member);
			} while (member !== node);
			if (part.length > 1 || graph.get(node).has(node)) {
				found.push(part.sort());
			}
		}
	};
	for (const node of [...graph.keys()].sort()) {
		if (!index.has(node)) {
			connect(node);
		}
	}
	return found;
}

/** One shortest way round a circle, from its first module back to it. */
function loopThrough(graph, members) {
	const inside = new Set(members);
	const start = members[0];
	const cameFrom = new Map([[start, null]]);
	const queue = [start];
	while (queue.length > 0) {
		const node = queue.shift();
		for (const next of graph.get(node)) {
			if (next === start) {
				const path = [start];
				for (let at = node; at !== start; at = cameFrom.get(at)) {
					path.splice(1, 0, at);
				}
				return [...path, start];
			}
			if (inside.has(next) && !cameFrom.has(next)) {
				cameFrom.set(next, node);
				queue.push(next);
			}
		}
	}
	return [start, start];
}

/** Checks the tree under `srcDir`; answers the circles found and every problem as a line of text. */
export function checkPageImports(srcDir) {
	const dir = resolve(srcDir);
	const files = sourceFiles(dir);
	const known = new Set(files);
	const name = file => relative(dir, file).split(sep).join('/');
	const inCommon = file => name(file).startsWith('common/');
	const isTestHelper = file => name(file).startsWith('testing/');
	const isTest = file => /\.test\.m?ts$/.test(file);
	const graph = new Map(files.map(file => [file, new Set()]));
	const problems = [];
	const starts = [];
	const importers = new Map();
	for (const file of files) {
		const { specifiers, exportsStart } = importsOf(file);
		if (exportsStart) {
			starts.push(file);
		}
		for (const specifier of specifiers) {
			if (specifier.startsWith('.') || specifier.startsWith('/')) {
				const target = resolveRelative(file, specifier, known);
				if (target) {
					graph.get(file).add(target);
					importers.set(target, [...(importers.get(target) ?? []), file]);
				}
				if (target && isTestHelper(target) && !isTest(file) && !isTestHelper(file)) {
					problems.push(`${name(file)} imports '${specifier}', a test helper: only tests import testing/`);
				} else if (inCommon(file) && !(target && (inCommon(target) || (isTest(file) && isTestHelper(target))))) {
					problems.push(`${name(file)} imports '${specifier}', which is outside common/: common/ imports only common/`);
				}
			} else if (inCommon(file) && !isTest(file) && !PURE_PACKAGES.includes(packageName(specifier))) {
				problems.push(`${name(file)} imports the package '${specifier}': common/ imports only the pure packages ${PURE_PACKAGES.join(', ')}`);
			}
		}
	}
	if (starts.length !== 1) {
		problems.push(starts.length === 0
			? `no module exports ${START}, the workbench start`
			: `${START} is exported by more than one module: ${starts.map(name).join(', ')}`);
	}
	for (const start of starts) {
		for (const importer of importers.get(start) ?? []) {
			if (name(importer) !== ENTRY) {
				problems.push(`${name(importer)} imports ${name(start)}, the workbench start: only ${ENTRY} does`);
			}
		}
	}
	const found = circles(graph).map(members => ({
		modules: members.map(name),
		loop: loopThrough(graph, members).map(name),
	}));
	for (const circle of found) {
		problems.push(`import circle of ${circle.modules.length} modules (${circle.modules.join(', ')}): ${circle.loop.join(' -> ')}`);
	}
	return { circles: found, problems };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
	const srcDir = process.argv[2] ?? join(root, 'web', 'src');
	const { circles: found, problems } = checkPageImports(srcDir);
	for (const problem of problems) {
		console.error(problem);
	}
	console.log(`page imports: ${found.length} import circles, ${problems.length} problems`);
	process.exit(problems.length === 0 ? 0 : 1);
}
