#pragma once

// The number of members of an aggregate, counted at compile time as the most
// initialisers a braced list of it takes. Code that must name every member of
// a struct (a fingerprint, a test's table of changes) checks itself against
// it, so a member added later cannot be forgotten there silently.

#include <cstddef>
#include <utility>

namespace router {

namespace aggregate_detail {

// Converts to any type, so one of it initialises any one member (a member
// that is itself an aggregate included: no brace elision takes place).
struct AnyMember {
  template <typename T>
  operator T() const;  // only ever named in unevaluated operands
};

template <typename T, std::size_t... I>
constexpr bool BracedFrom(std::index_sequence<I...> /*initialisers*/) {
  return requires { T{(static_cast<void>(I), AnyMember{})...}; };
}

}  // namespace aggregate_detail

template <typename T, std::size_t N = 0>
constexpr std::size_t AggregateFieldCount() {
  if constexpr (aggregate_detail::BracedFrom<T>(std::make_index_sequence<N + 1>{})) {
    return AggregateFieldCount<T, N + 1>();
  } else {
    return N;
  }
}

}  // namespace router
