// The co_await shape check, on the C++ tree and on small sources that hold
// one shape each.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { checkCoAwait, findHazards } from './check-co-await.mjs';

const script = join(dirname(fileURLToPath(import.meta.url)), 'check-co-await.mjs');

// A coroutine body around one statement (or a few).
const inBody = (body) =>
	`asio::awaitable<Answer> Connection::describe(Rows& rows) {\n  Answer answer;\n${body}\n  co_return answer;\n}\n`;

const unsafe = [
	['the awaited value as the second operand', '  answer = described ? co_await rows.on_description(described) : Answer{};'],
	['the awaited value as the third operand', '  answer = !described ? Answer{} : co_await rows.on_description(described);'],
	['the awaited value as the condition', '  auto text = (co_await rows.ready()) ? std::string("a") : std::string();'],
	['a conditional inside the awaited call', '  auto n = co_await rows.take(wide ? make_wide() : std::string());'],
	['a conditional in a declaration split over lines',
		'  const std::string text =\n      described\n          ? co_await rows.text()\n          : std::string();'],
	['a conditional in a return', '  co_return described ? co_await rows.on_description(described) : Answer{};'],
	['a conditional in an if condition', '  if (described ? co_await rows.ready() : false) co_return answer;'],
	['an aggregate with the awaited value', '  Pair pair{make_text(), co_await rows.text()};'],
	['a designated initializer', '  Pair pair{.a = co_await rows.text(), .b = {}};'],
	['a braced temporary assigned', '  answer = Answer{co_await rows.text(), true};'],
	['a braced list assigned', '  answer = {co_await rows.text(), true};'],
	['a braced return', '  co_return {co_await rows.text(), true};'],
	['a braced temporary beside the await', '  auto n = use(Pair{make_text(), make_text()}, co_await rows.text());'],
	['a lambda copying a text into the awaited call', '  auto n = co_await util::run_blocking(pool, [text] { return text.size(); });'],
	['a lambda with an init capture', '  auto n = co_await util::run_blocking(pool, [t = make_text()] { return t.size(); });'],
	['a lambda copying everything it uses', '  auto n = co_await util::run_blocking(pool, [=] { return size; });'],
	['inside a lambda that is itself a coroutine',
		'  auto body = [&]() -> asio::awaitable<std::pair<int, int>> {\n    co_return std::pair{1, co_await rows.count()};\n  };'],
];

test('each shape g++ 12 compiles wrongly is found, on its line', () => {
	for (const [name, body] of unsafe) {
		const found = findHazards(inBody(body));
		assert.equal(found.length, 1, `${name}: ${JSON.stringify(found)}`);
		const line = 3 + body.split('\n').findIndex((l) => l.includes('co_await'));
		assert.equal(found[0].line, line, name);
	}
});

const safe = [
	['a statement of its own', '  if (described) {\n    answer = co_await rows.on_description(described);\n  } else {\n    answer = Answer{};\n  }'],
	['a declaration, then a conditional', '  auto text = co_await rows.text();\n  auto shown = text.empty() ? std::string("-") : text;'],
	['asio\'s awaitable operators', '  auto which = co_await (rows.finished() || timer.async_wait(asio::use_awaitable));'],
	['&& and || of plain values', '  const bool more = ready && co_await rows.next();\n  const bool done = !ready || co_await rows.next();'],
	['calls beside the await', '  co_return make(std::string("a"), co_await rows.text());'],
	['a constructor call in parentheses', '  asio::steady_timer timer(co_await asio::this_coro::executor, limit);'],
	['a named lambda moved in', '  auto work = [text] { return text.size(); };\n  auto n = co_await util::run_blocking(pool, std::move(work));'],
	['a lambda that captures by reference', '  auto n = co_await util::run_blocking(pool, [&text, this] { return text.size(); });'],
	['an empty braced value', '  auto n = co_await rows.take(Pair{});'],
	['a subscript and a call on the awaited value', '  co_await rows.send(items[index]);\n  auto n = (co_await rows.text()).size();'],
	['a conditional in the if condition, the await in its body',
		'  if (ready ? first : second) co_await rows.next();\n  while (a ? b : c) {\n    co_await rows.next();\n  }'],
	['a conditional inside a lambda body beside the await',
		'  auto n = co_await rows.take_with([&](int v) { return v ? 1 : 2; });'],
	['the shape in a comment or a text', '  // answer = c ? co_await f() : Answer{};\n  co_await rows.log("c ? co_await f() : {x}");'],
	['a coroutine lambda whose body awaits alone',
		'  auto body = [&]() -> asio::awaitable<std::pair<int, int>> {\n    auto n = co_await rows.count();\n    co_return std::pair{1, n};\n  };'],
	['a brace block after a condition', '  for (auto& row : co_await rows.all()) {\n    answer = row.empty() ? Answer{} : Answer{row};\n  }'],
];

test('the safe forms pass', () => {
	for (const [name, body] of safe) {
		assert.deepEqual(findHazards(inBody(body)), [], name);
	}
});

test('the C++ tree holds none of the shapes', () => {
	assert.deepEqual(checkCoAwait(['src', 'tds', 'tools', 'tests'].map((f) => join(dirname(script), '..', f))), []);
});

test('the command fails on a planted co_await inside ?: and names its place', () => {
	const dir = mkdtempSync(join(tmpdir(), 'co-await-'));
	try {
		writeFileSync(join(dir, 'sound.cpp'), inBody('  answer = co_await rows.on_description(described);'));
		const sound = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
		assert.equal(sound.status, 0, sound.stderr);

		writeFileSync(join(dir, 'planted.cpp'), inBody('  answer = described ? co_await rows.on_description(described) : Answer{};'));
		const planted = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
		assert.equal(planted.status, 1);
		assert.match(planted.stderr, /planted\.cpp:3: co_await in the same expression as a conditional expression/);
		assert.doesNotMatch(planted.stderr, /sound\.cpp/);
	} finally {
		rmSync(dir, { recursive: true, force: true });
	}
});
