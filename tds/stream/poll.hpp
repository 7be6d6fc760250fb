#pragma once
// Poll<T>: one step of a resumable stream: a value, "pending" (feed the next
// packet and call again), the end of the stream, or a failure.

#include <utility>
#include <variant>

#include "tds/error.hpp"

namespace ostrafel::tds {

template <class T>
class Poll {
 public:
  static Poll ready(T v) { return Poll(std::in_place_index<2>, std::move(v)); }
  static Poll need_more() { return Poll(std::in_place_index<0>, Pending{}); }
  static Poll end() { return Poll(std::in_place_index<1>, End{}); }
  static Poll fail(TdsError e) { return Poll(std::in_place_index<3>, std::move(e)); }

  bool pending() const { return v_.index() == 0; }
  bool ended() const { return v_.index() == 1; }
  bool is_ready() const { return v_.index() == 2; }
  bool failed() const { return v_.index() == 3; }

  T& value() { return std::get<2>(v_); }
  const T& value() const { return std::get<2>(v_); }
  TdsError& error() { return std::get<3>(v_); }
  const TdsError& error() const { return std::get<3>(v_); }

 private:
  struct Pending {};
  struct End {};
  template <std::size_t I, class A>
  Poll(std::in_place_index_t<I> i, A&& a) : v_(i, std::forward<A>(a)) {}
  std::variant<Pending, End, T, TdsError> v_;
};

}  // namespace ostrafel::tds
