// Shared helpers of the Risch field tests: short constructors and readable failure messages.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"
#include "core/integrate/risch/ratfn.hpp"

namespace corvenna::integrate::risch {

inline void print_qpoly(const field::QPoly& p, std::ostream* os) {
  *os << "[";
  for (std::size_t i = 0; i < p.size(); ++i) *os << (i ? ", " : "") << p.coeff(i).get_str();
  *os << "]";
}

// gtest finds these by argument-dependent lookup.
inline void PrintTo(const field::RatFn& f, std::ostream* os) {
  print_qpoly(f.num, os);
  *os << "/";
  print_qpoly(f.den, os);
}

namespace testutil {

// Integer coefficients in ascending powers: P({-1, 0, 1}) is x^2 - 1.
inline field::QPoly P(std::initializer_list<std::int64_t> cs) {
  std::vector<mpq_class> p;
  for (std::int64_t c : cs) p.emplace_back(static_cast<long>(c));
  return field::QPoly(p);
}
// Coefficients from text so that fractions read naturally: PQ({"1/2", "0", "3"}).
inline field::QPoly PQ(std::initializer_list<const char*> cs) {
  std::vector<mpq_class> p;
  for (const char* c : cs) p.emplace_back(c);
  return field::QPoly(p);
}
inline field::RatFn R(field::QPoly num, field::QPoly den = field::QPoly{mpq_class(1)}) {
  return field::RatFn::make(std::move(num), std::move(den));
}

// Runs fn and expects it to stop the operation with exactly `text`.
template <class Fn>
void expect_fatal(Fn&& fn, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "expected a stop with \"" << text << "\"";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

}  // namespace testutil
}  // namespace corvenna::integrate::risch
