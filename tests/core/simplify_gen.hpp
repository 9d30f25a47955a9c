// The seeded random expressions the simplifier's digest and differential tests run on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/kernel/pool.hpp"
#include "tests/core/digest.hpp"

namespace corvenna::test_support {

// Expressions on which every default, trigonometric and log/exp rule has something to do: nested
// sums and products (flattening), integer coefficients and repeated terms and factors
// (collecting), number operands and integer powers (folding), signs inside sines and cosines,
// squares of sines and cosines, tangents, logs of products and powers, exp of log, and the odd
// non-commutative symbol. Earlier nodes are reused, so inputs share sub-trees.
class SimplifyGen {
 public:
  SimplifyGen(kernel::ExprPool& pool, std::uint64_t seed) : pool_(pool), rng_{seed} {
    syms_ = {pool.symbol("x", kernel::Domain::Real), pool.symbol("y", kernel::Domain::Real),
             pool.symbol("z", kernel::Domain::Positive)};
  }

  kernel::ExprId tree(int size) {
    const kernel::ExprId e = build(size);
    made_.push_back(e);
    return e;
  }

 private:
  kernel::ExprId leaf() {
    switch (rng_.next(10)) {
      case 0: return pool_.integer_i32(static_cast<int>(rng_.next(7)) - 3);
      case 1:
        return pool_.rational_i32(static_cast<int>(rng_.next(5)) - 2,
                                  1 + static_cast<int>(rng_.next(3)));
      case 2: return pool_.integer_i32(rng_.next(2) == 0 ? 0 : 1);
      case 3: return syms_[1];
      case 4: return syms_[2];
      case 5: return rng_.next(6) == 0 ? pool_.imaginary_unit() : syms_[0];
      case 6: return rng_.next(8) == 0 ? pool_.float_(0.5, 53) : syms_[0];
      default: return syms_[0];
    }
  }

  kernel::ExprId exponent() {
    switch (rng_.next(8)) {
      case 0: return pool_.integer_i32(0);
      case 1: return pool_.integer_i32(1);
      case 2: return pool_.integer_i32(-1);
      case 3: return pool_.rational_i32(1, 2);
      case 4: return pool_.integer_i32(3);
      default: return pool_.integer_i32(2);
    }
  }

  kernel::ExprId build(int size) {
    if (size <= 1) return leaf();
    if (!made_.empty() && rng_.next(10) == 0) return made_[rng_.next(made_.size())];
    const std::uint64_t op = rng_.next(24);
    if (op < 10) {
      const int k = 1 + static_cast<int>(rng_.next(std::min(4, size)));
      kernel::IdVec parts;
      for (int i = 0; i < k; ++i) parts.push_back(build((size - 1) / k));
      if (rng_.next(4) == 0) parts.push_back(parts.front());  // a repeated term or factor
      made_.push_back(parts.back());
      return op < 5 ? pool_.add(std::move(parts)) : pool_.mul(std::move(parts));
    }
    if (op < 13) return pool_.pow(build(size - 1), exponent());
    if (op == 13) return pool_.mul({pool_.integer_i32(-1), build(size - 1)});
    if (op == 14) {
      // c·sin(u)^2 + c·cos(u)^2, or the difference of squares, around a sub-tree.
      const kernel::ExprId u = build(size / 2);
      const kernel::ExprId c =
          rng_.next(2) == 0 ? pool_.integer_i32(1 + static_cast<int>(rng_.next(3))) : syms_[1];
      const kernel::ExprId s2 = pool_.pow(pool_.func("sin", {u}), pool_.integer_i32(2));
      const kernel::ExprId c2 = pool_.pow(pool_.func("cos", {u}), pool_.integer_i32(2));
      if (rng_.next(2) == 0) return pool_.add({pool_.mul({c, s2}), pool_.mul({c, c2})});
      return pool_.add({c2, pool_.mul({pool_.integer_i32(-1), s2})});
    }
    if (op == 15) {
      const kernel::ExprId u = build(size / 2);
      return pool_.mul({pool_.integer_i32(2), pool_.func("sin", {u}), pool_.func("cos", {u})});
    }
    if (op == 16 && size >= 3) {
      const kernel::ExprId a = build(size / 2);
      const kernel::ExprId b = build(size / 2);
      const kernel::ExprId m = pool_.integer_i32(-1);
      if (rng_.next(2) == 0) {
        return pool_.add({pool_.mul({pool_.func("sin", {a}), pool_.func("cos", {b})}),
                          pool_.mul({m, pool_.func("cos", {a}), pool_.func("sin", {b})})});
      }
      return pool_.add({pool_.mul({pool_.func("cos", {a}), pool_.func("cos", {b})}),
                        pool_.mul({pool_.func("sin", {a}), pool_.func("sin", {b})})});
    }
    if (op == 17) {
      const kernel::ExprId n = pool_.symbol(rng_.next(2) == 0 ? "A" : "B", kernel::Domain::Real);
      return pool_.mul({n, build(size - 1), n});
    }
    static constexpr std::array<std::string_view, 9> kOne = {"sin",  "cos", "tan",  "exp", "log",
                                                             "sqrt", "ln",  "atan", "cosh"};
    const std::string_view name = kOne[rng_.next(kOne.size())];
    kernel::ExprId arg = build(size - 1);
    if (name == "sqrt" && rng_.next(2) == 0)
      arg = pool_.integer_i32(static_cast<int>(rng_.next(5) * rng_.next(5)));
    if ((name == "log" || name == "exp") && rng_.next(3) == 0) {
      arg = pool_.func(name == "log" ? "exp" : "log", {arg});
    }
    return pool_.func(name, {arg});
  }

  kernel::ExprPool& pool_;
  Rng rng_;
  std::array<kernel::ExprId, 3> syms_{};
  std::vector<kernel::ExprId> made_;
};

}  // namespace corvenna::test_support
