#pragma once
// A fault (a thrown exception) inside a command's database work, answered in
// the command's own words: "query task failed: {}", "connection check failed:
// {}" and the like, with what the exception says ("unknown failure" for one
// that says nothing). The dispatcher's catch would answer
// "command {name} failed: {}" instead.

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include <exception>
#include <expected>
#include <string>
#include <string_view>

namespace ostrafel::app {

inline std::string fault_text(std::exception_ptr fault) {
  try {
    std::rethrow_exception(std::move(fault));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Awaits the work that `start` makes (it is made inside the guard too); its
// answer is the work's, a fault inside it "{failed}: {fault_text}".
// `failed` is a literal: it is read after the work.
template <typename Start>
auto answering_faults(std::string_view failed, Start start) -> decltype(start()) {
  std::exception_ptr fault;
  try {
    co_return co_await start();
  } catch (...) {
    fault = std::current_exception();
  }
  co_return std::unexpected(fmt::format("{}: {}", failed, fault_text(fault)));
}

}  // namespace ostrafel::app
