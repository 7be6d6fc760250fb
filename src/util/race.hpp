#pragma once
// Which branch of a two-way race with awaitable operators (`a || b`) ended
// first, without reading the result's alternative number at each caller:
//   auto which = co_await (work() || timer.async_wait(use_awaitable));
//   if (second_won(which)) ...  // timed out

#include <variant>

namespace ostrafel::util {

template <typename First, typename Second>
bool first_won(const std::variant<First, Second>& race) {
  return race.index() == 0;
}

template <typename First, typename Second>
bool second_won(const std::variant<First, Second>& race) {
  return race.index() == 1;
}

}  // namespace ostrafel::util
