#!/usr/bin/env node
// Shapes of `co_await` that g++ 12 compiles wrongly, found in the C++ tree.
//
// g++ 12 destroys the awaited value (or the temporaries around it) twice when
// the `co_await` stands in the same full expression as
//   - a conditional operator: `x = c ? co_await f() : T{};`, in any operand;
//   - a braced initializer: `T v{a, co_await f()}`, `T{.a = co_await f()}`,
//     `v = {a, co_await f()}`, `g(T{a, b}, co_await f())`: an aggregate with a
//     member that has a destructor double-frees it;
//   - a lambda that captures by copy: `co_await run(pool, [s] {...})` destroys
//     the closure (and what it copied) twice.
// Each of these reports "attempting double-free" under AddressSanitizer. A
// conditional of plain values or a braced constructor call is harmless, but
// the check cannot see types, so it takes every one. A parenthesised aggregate
// initialisation, `T v(a, co_await f());`, has the same fault and cannot be
// told from a constructor call by its text: write it as `auto x = co_await
// f(); T v(a, std::move(x));` all the same. The
// safe form is the `co_await` in a statement of its own (`auto v = co_await
// f();`, `v = co_await f();`, `co_await f();`, `co_return co_await f();`), or
// beside plain calls and `&&`/`||`, which g++ 12 handles. asio's awaitable
// operators, `co_await (a || b)`, await one value and are not affected.
//
// Usage: node scripts/check-co-await.mjs [folder or file...]; the default is
// the C++ tree. Prints one line per finding and exits non-zero on any.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const defaultFolders = ['src', 'tds', 'tools', 'tests', 'bench'];
const sourceFile = /\.(cpp|cc|cxx|hpp|hh|h|ipp)$/;

// The text with comments, string and character literals and preprocessor
// lines blanked out (newlines kept, so that offsets still give lines).
function blank(text) {
	let out = '';
	let i = 0;
	const n = text.length;
	let lineStart = true;
	const keepNewlines = (s) => s.replace(/[^\n]/g, ' ');
	while (i < n) {
		const c = text[i];
		if (lineStart && c === '#') {
			let j = i;
			while (j < n && !(text[j] === '\n' && text[j - 1] !== '\\')) j++;
			out += keepNewlines(text.slice(i, j));
			i = j;
			continue;
		}
		if (c === '\n') {
			lineStart = true;
			out += c;
			i++;
			continue;
		}
		if (c !== ' ' && c !== '\t') lineStart = false;
		if (c === '/' && text[i + 1] === '/') {
			let j = i;
			while (j < n && text[j] !== '\n') j++;
			out += keepNewlines(text.slice(i, j));
			i = j;
			continue;
		}
		if (c === '/' && text[i + 1] === '*') {
			const end = text.indexOf('*/', i + 2);
			const j = end < 0 ? n : end + 2;
			out += keepNewlines(text.slice(i, j));
			i = j;
			continue;
		}
		const raw = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(text.slice(i, i + 24));
		if (raw && !/[A-Za-z0-9_]/.test(text[i - 1] ?? '')) {
			const close = `)${raw[1]}"`;
			const end = text.indexOf(close, i + raw[0].length);
			const j = end < 0 ? n : end + close.length;
			out += ' ' + keepNewlines(text.slice(i + 1, j - 1)) + ' ';
			i = j;
			continue;
		}
		// A quote after a digit is a digit separator (1'000), not a literal.
		if (c === '"' || (c === "'" && !/[0-9A-Fa-f]/.test(text[i - 1] ?? ''))) {
			let j = i + 1;
			while (j < n && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
			j = Math.min(j + 1, n);
			out += ' ' + keepNewlines(text.slice(i + 1, j - 1)) + ' ';
			i = j;
			continue;
		}
		out += c;
		i++;
	}
	return out;
}

const punctuators = ['<=>', '->*', '...', '::', '->', '&&', '||', '==', '!=', '<=', '>=', '<<', '>>', '++', '--',
	'+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '.*'];

function tokenize(text) {
	const tokens = [];
	const re = /[A-Za-z_][A-Za-z0-9_]*|\.?[0-9](?:[0-9A-Za-z_.']|[eEpP][+-])*|\S/gy;
	let i = 0;
	while (i < text.length) {
		const ws = /\s*/y;
		ws.lastIndex = i;
		ws.exec(text);
		i = ws.lastIndex;
		if (i >= text.length) break;
		const p = punctuators.find((q) => text.startsWith(q, i));
		if (p) {
			tokens.push({ t: p, at: i });
			i += p.length;
			continue;
		}
		re.lastIndex = i;
		const m = re.exec(text);
		tokens.push({ t: m[0], at: i });
		i += m[0].length;
	}
	return tokens;
}

const opens = { '(': ')', '[': ']', '{': '}' };
const statementKeywords = new Set(['if', 'while', 'for', 'switch']);
const blockAfter = new Set([')', ';', '{', '}', ':', ']', 'else', 'do', 'try', 'mutable', 'noexcept', 'const',
	'override', 'final', 'volatile', '&', '&&']);
const headKeywords = new Set(['namespace', 'struct', 'class', 'union', 'enum', 'extern']);
const word = /^[A-Za-z_]/;

// Brackets matched, each token given its enclosing opener.
function structure(tokens) {
	const match = new Array(tokens.length).fill(-1);
	const parent = new Array(tokens.length).fill(-1);
	const stack = [];
	tokens.forEach((tok, i) => {
		parent[i] = stack.length ? stack[stack.length - 1] : -1;
		if (opens[tok.t]) {
			stack.push(i);
		} else if (tok.t === ')' || tok.t === ']' || tok.t === '}') {
			// Unbalanced text (a macro's half) is left as it is.
			if (stack.length && opens[tokens[stack[stack.length - 1]].t] === tok.t) {
				const o = stack.pop();
				match[o] = i;
				match[i] = o;
				parent[i] = stack.length ? stack[stack.length - 1] : -1;
			}
		}
	});
	return { match, parent };
}

// Whether the `{` at i opens a block (a body, a lambda's body, a namespace)
// rather than a braced initializer.
function opensBlock(tokens, match, i) {
	if (i === 0) return true;
	const prev = tokens[i - 1].t;
	if (blockAfter.has(prev)) return true;
	if (prev === '=' || prev === '(' || prev === ',' || prev === 'return' || prev === 'co_return' ||
		prev === 'co_yield' || prev === '[' || prev === '?') {
		return false;
	}
	// A name or a type before the brace: a trailing return type or the head of
	// a namespace, class or enum make it a block; otherwise it initialises.
	for (let j = i - 1; j >= 0; j--) {
		const t = tokens[j].t;
		if (t === '->') return true;
		if (headKeywords.has(t)) return true;
		if (t === '>' || t === '>>' || t === '<' || t === '::' || t === ',' || t === '*' || t === '&' || t === ':' ||
			word.test(t)) {
			if (t === ':' && tokens[j - 1] && word.test(tokens[j - 1].t)) continue; // class X : public Y
			continue;
		}
		if (t === ')' && match[j] >= 0) {
			// A requires-clause or a noexcept(...) between the head and the body.
			j = match[j];
			continue;
		}
		return false;
	}
	return true;
}

// Whether the `[` at i starts a lambda that holds a copy of something (which
// may have a destructor): any capture but `&`, `&name`, `&name = ...` and
// `this`.
function capturesByCopy(tokens, match, i) {
	const prev = i > 0 ? tokens[i - 1].t : ';';
	const subscript = prev === ')' || prev === ']' || (word.test(prev) &&
		!['return', 'co_return', 'co_await', 'co_yield', 'throw'].includes(prev));
	if (subscript || prev === 'delete' || tokens[i + 1]?.t === '[' || prev === '[') return false;
	const after = tokens[match[i] + 1]?.t;
	if (!['(', '{', '<', 'mutable', '->', 'constexpr', 'noexcept'].includes(after)) return false;
	let capture = [];
	const copies = (c) => c.length > 0 && !(c[0] === 'this' && c.length === 1) && !(c[0] === '&' &&
		(c.length === 1 || (c.length === 2 && word.test(c[1])) || (word.test(c[1]) && c[2] === '=')));
	for (let j = i + 1; j < match[i]; j++) {
		if (tokens[j].t === ',') {
			if (copies(capture)) return true;
			capture = [];
			continue;
		}
		capture.push(tokens[j].t);
		if (opens[tokens[j].t] && match[j] > j) j = match[j];
	}
	return copies(capture);
}

function kindOf(tokens, match, i) {
	const t = tokens[i].t;
	if (t === '{') return opensBlock(tokens, match, i) ? 'block' : 'init';
	if (t === '(' && i > 0 && statementKeywords.has(tokens[i - 1].t)) return 'condition';
	if (t === '(') return 'paren';
	return 'bracket';
}

export function findHazards(text) {
	const tokens = tokenize(blank(text));
	const { match, parent } = structure(tokens);
	const kinds = tokens.map((tok, i) => (opens[tok.t] ? kindOf(tokens, match, i) : null));
	const found = [];
	tokens.forEach((tok, k) => {
		if (tok.t !== 'co_await') return;
		// The full expression: climb out of parentheses and braced initializers
		// to the block or the condition that holds it.
		let container = parent[k];
		let child = k;
		while (container >= 0 && kinds[container] !== 'block' && kinds[container] !== 'condition') {
			child = container;
			container = parent[container];
		}
		// The statement within the container: from the separator before to the
		// separator after, on the container's own level.
		const end = container >= 0 ? match[container] : tokens.length;
		const isSeparator = (i) => {
			const t = tokens[i].t;
			if (t === ';') return true;
			if (t === '{' || t === '}') return kinds[t === '{' ? i : match[i]] === 'block';
			return false;
		};
		let from = child;
		while (from - 1 > container && !isSeparator(from - 1)) {
			from -= 1;
			if (tokens[from].t === ')' || tokens[from].t === ']' || (tokens[from].t === '}' && match[from] >= 0 &&
				kinds[match[from]] !== 'block')) {
				from = match[from] >= 0 ? match[from] : from;
			}
		}
		let to = child;
		while (to + 1 < end && !isSeparator(to + 1)) {
			to += 1;
			if (opens[tokens[to].t] && kinds[to] !== 'block' && match[to] >= 0) to = match[to];
		}
		// What the statement holds, leaving out blocks (lambda bodies) and
		// conditions, which are full expressions of their own.
		let conditional = false;
		let braced = false;
		let lambda = false;
		const walk = (a, b) => {
			for (let i = a; i <= b; i++) {
				const t = tokens[i].t;
				if (opens[t] && match[i] >= 0) {
					if (kinds[i] === 'block' || kinds[i] === 'condition') {
						i = match[i];
						continue;
					}
					if (kinds[i] === 'init' && match[i] > i + 1) braced = true;
					if (t === '[' && capturesByCopy(tokens, match, i)) lambda = true;
				}
				if (t === '?') conditional = true;
			}
		};
		walk(from, to);
		const line = text.slice(0, tok.at).split('\n').length;
		if (conditional) found.push({ line, shape: 'a conditional expression' });
		if (braced) found.push({ line, shape: 'a braced initializer' });
		if (lambda) found.push({ line, shape: 'a lambda that captures by copy' });
	});
	return found;
}

function* sources(path) {
	const s = statSync(path);
	if (s.isFile()) {
		yield path;
		return;
	}
	for (const entry of readdirSync(path, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
		if (entry.name.startsWith('.') || entry.name === 'node_modules') continue;
		const full = join(path, entry.name);
		if (entry.isDirectory()) yield* sources(full);
		else if (sourceFile.test(entry.name)) yield full;
	}
}

export function checkCoAwait(paths) {
	const problems = [];
	for (const path of paths) {
		for (const file of sources(path)) {
			for (const { line, shape } of findHazards(readFileSync(file, 'utf8'))) {
				problems.push(`${relative(root, file)}:${line}: co_await in the same expression as ${shape}: ` +
					'g++ 12 destroys its temporaries twice; await it in a statement of its own');
			}
		}
	}
	return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
	const args = process.argv.slice(2);
	const paths = args.length ? args.map((a) => resolve(a)) : defaultFolders.map((f) => join(root, f))
		.filter((f) => { try { return statSync(f).isDirectory(); } catch { return false; } });
	const problems = checkCoAwait(paths);
	for (const p of problems) console.error(p);
	process.exit(problems.length ? 1 : 0);
}
