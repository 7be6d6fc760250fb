// What a command answers when its database work throws: its own words and
// what the exception says, and the work's own answer when nothing throws.

#include "src/app/command_fault.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace ostrafel::app {
namespace {

using Answer = std::expected<int, std::string>;

asio::awaitable<Answer> work(std::function<Answer()> body) { co_return body(); }

Answer run_guarded(std::function<asio::awaitable<Answer>()> start) {
  asio::io_context io;
  Answer answer = std::unexpected(std::string("not run"));
  asio::co_spawn(io, answering_faults("query task failed", std::move(start)), [&](std::exception_ptr e, Answer a) {
    if (e) std::rethrow_exception(e);
    answer = std::move(a);
  });
  io.run();
  return answer;
}

TEST(CommandFault, AnswersTheWorkOrItsFaultInTheCommandsWords) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<Answer>()> start;
    Answer want;
  };
  const Case cases[] = {
      {"a value", [] { return work([] { return Answer(7); }); }, Answer(7)},
      {"the work's own failure",
       [] { return work([] { return Answer(std::unexpected(std::string("query failed: x"))); }); },
       std::unexpected(std::string("query failed: x"))},
      {"a thrown exception", [] { return work([]() -> Answer { throw std::runtime_error("boom"); }); },
       std::unexpected(std::string("query task failed: boom"))},
      {"a thrown non-exception", [] { return work([]() -> Answer { throw 42; }); },
       std::unexpected(std::string("query task failed: unknown failure"))},
      {"a fault while making the work",
       []() -> asio::awaitable<Answer> { throw std::length_error("too long"); },
       std::unexpected(std::string("query task failed: too long"))},
  };
  for (const auto& c : cases) EXPECT_EQ(run_guarded(c.start), c.want) << c.name;
}

}  // namespace
}  // namespace ostrafel::app
