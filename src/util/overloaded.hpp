#pragma once
// One visitor out of several lambdas, one per alternative of a variant:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
// An alternative that no lambda takes is a compile error, not a misroute.

namespace ostrafel::util {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace ostrafel::util
