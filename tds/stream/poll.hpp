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
  static Poll ready(T v) { return Poll(std::in_place_type<T>, std::move(v)); }
  static Poll need_more() { return Poll(std::in_place_type<Pending>, Pending{}); }
  static Poll end() { return Poll(std::in_place_type<End>, End{}); }
  static Poll fail(TdsError e) { return Poll(std::in_place_type<TdsError>, std::move(e)); }

  bool pending() const { return std::holds_alternative<Pending>(v_); }
  bool ended() const { return std::holds_alternative<End>(v_); }
  bool is_ready() const { return std::holds_alternative<T>(v_); }
  bool failed() const { return std::holds_alternative<TdsError>(v_); }

  T& value() { return std::get<T>(v_); }
  const T& value() const { return std::get<T>(v_); }
  TdsError& error() { return std::get<TdsError>(v_); }
  const TdsError& error() const { return std::get<TdsError>(v_); }

 private:
  struct Pending {};
  struct End {};
  template <class Alt, class A>
  Poll(std::in_place_type_t<Alt> alt, A&& a) : v_(alt, std::forward<A>(a)) {}
  std::variant<Pending, End, T, TdsError> v_;
};

}  // namespace ostrafel::tds
