// diff, diff_forward and grad over seeded random expressions: the value ids, the step lists and the
// number of nodes each call leaves in the pool, folded into one digest per entry and compared with
// the digests this code gave when they were recorded. A change that makes any call intern another
// node, in another order, or log another step moves the digest; the digests are checked after every
// 500 cases, which narrows down where to look.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "tests/core/digest.hpp"

namespace corvenna::calculus {
namespace {

using kernel::Domain;
using kernel::IdVec;

using test_support::Rng;

// Expressions over x, y, z and small numbers with every node kind the differentiators treat
// apart: sums and products of one to four operands (so flat and nested ones), integer, rational,
// negative, symbolic and float exponents, the own-rule functions, registry functions of one and
// two arguments, functions nothing differentiates, and Piecewise. Shared sub-trees arise from
// reusing an earlier node.
class Gen {
 public:
  explicit Gen(ExprPool& pool, std::uint64_t seed) : pool_(pool), rng_{seed} {
    syms_ = {pool.symbol("x", Domain::Real), pool.symbol("y", Domain::Real),
             pool.symbol("z", Domain::Positive)};
  }
  const std::array<ExprId, 3>& syms() const { return syms_; }

  ExprId tree(int size) {
    const ExprId e = build(size);
    made_.push_back(e);
    return e;
  }

 private:
  ExprId leaf() {
    switch (rng_.next(8)) {
      case 0: return pool_.integer_i32(static_cast<int>(rng_.next(7)) - 3);
      case 1: return pool_.rational_i32(static_cast<int>(rng_.next(5)) - 2, 3);
      case 2: return syms_[1];
      case 3: return syms_[2];
      default: return syms_[0];
    }
  }

  ExprId exponent() {
    switch (rng_.next(10)) {
      case 0: return pool_.integer_i32(0);
      case 1: return pool_.integer_i32(1);
      case 2: return pool_.integer_i32(-1);
      case 3: return pool_.rational_i32(1, 2);
      case 4: return pool_.integer_i32(3);
      case 5: return rng_.next(4) == 0 ? syms_[1] : pool_.integer_i32(4);
      case 6: return rng_.next(4) == 0 ? pool_.float_(1.5, 53) : pool_.integer_i32(2);
      default: return pool_.integer_i32(2);
    }
  }

  ExprId build(int size) {
    if (size <= 1) return leaf();
    if (!made_.empty() && rng_.next(12) == 0) return made_[rng_.next(made_.size())];
    const std::uint64_t op = rng_.next(20);
    if (op < 8) {
      const int k = 1 + static_cast<int>(rng_.next(std::min(4, size)));
      IdVec parts;
      for (int i = 0; i < k; ++i) parts.push_back(build((size - 1) / k));
      made_.push_back(parts.back());
      return op < 4 ? pool_.add(std::move(parts)) : pool_.mul(std::move(parts));
    }
    if (op < 11) return pool_.pow(build(size - 1), exponent());
    if (op == 19 && size >= 3) {
      const ExprId c = pool_.lt(syms_[0], pool_.integer_i32(0));
      return pool_.piecewise({{c, build(size / 2)}}, build(size / 2));
    }
    static constexpr std::array<std::string_view, 8> kOne = {"sin",  "cos", "exp", "log",
                                                             "sqrt", "tan", "erf", "atan"};
    static constexpr std::array<std::string_view, 4> kRare = {"sinh", "abs", "atan2", "EllipticE"};
    if (op == 18) {
      const std::string_view name = kRare[rng_.next(kRare.size())];
      if (name == "atan2" || name == "EllipticE") {
        return pool_.func(name, {build(size / 2), build(size / 2)});
      }
      return pool_.func(name, {build(size - 1)});
    }
    return pool_.func(kOne[rng_.next(kOne.size())], {build(size - 1)});
  }

  ExprPool& pool_;
  Rng rng_;
  std::array<ExprId, 3> syms_{};
  std::vector<ExprId> made_;
};

// The shared digest, plus the answers of the differentiators.
struct Digest : test_support::Digest {
  using test_support::Digest::add;
  template <typename T>
  void add(const std::expected<T, DiffError>& r) {
    if (!r) {
      add(std::string_view("error"));
      add(r.error().message());
      return;
    }
    if constexpr (std::is_same_v<T, DerivedResult>) {
      add(*r);
    } else {
      add(r->size());
      for (ExprId v : *r) add(v.value);
    }
  }
};

constexpr int kCases = 3000;

struct Digests {
  std::uint64_t diff, forward, grad;
};

// One fresh pool per case; every entry runs in that pool one after the other, so each also sees
// the nodes the earlier ones left, as callers' pools do. `each` sees the running digests.
template <typename Each>
Digests run_cases(Each each) {
  Digest d;
  Digest f;
  Digest g;
  for (int i = 0; i < kCases; ++i) {
    ExprPool pool;
    Gen gen(pool, 1000 + static_cast<std::uint64_t>(i));
    const ExprId e = gen.tree(2 + i % 23);
    const auto& s = gen.syms();
    const ExprId var = s[i % 3 == 2 ? 1 : 0];
    d.add(diff(pool, e, var));
    d.add(pool.len());
    f.add(diff_forward(pool, e, var));
    f.add(pool.len());
    const std::vector<ExprId> vars = {s[0], s[2], s[0], s[1]};
    g.add(grad(pool, e, vars));
    g.add(pool.len());
    each(i, pool, e, Digests{d.h, f.h, g.h});
  }
  return {d.h, f.h, g.h};
}

// diff, diff_forward, grad after cases 0 … 500k − 1, as recorded (again when 0·0⁻¹ stopped
// cancelling to 1: derivatives with a zero argument derivative against a 0⁻¹ factor changed; and
// again when erf′ took the exact factor 2/√π in place of its rounded float; and again when x·x⁻¹
// stopped cancelling for a constant x that may be 0, such as sqrt(0); and again when diff_forward
// built the primal and tangent of a sum in one node each, not term by term).
constexpr std::array<std::array<std::uint64_t, 3>, kCases / 500> kRecorded = {{
    {0x4c23d784987c5634ULL, 0x2d42b6c41b1aae2eULL, 0xe94c393d9b54b7d1ULL},
    {0x0ad02046266b327bULL, 0xb5c94224f9632576ULL, 0xb424836ac3fd5c41ULL},
    {0xfe7f73035257b1e0ULL, 0x28a70842e4356e59ULL, 0x97ce0273de835201ULL},
    {0xd1a812ca14ef91adULL, 0xc04017b98e777e4bULL, 0xc70d56a27bf6f1d2ULL},
    {0x30abbc2a3e016162ULL, 0x6c78a2292d69edb8ULL, 0x2b52e60c8e40a5f5ULL},
    {0xc8ebd9c16b34b43bULL, 0x2dd9f0efadc6b305ULL, 0x5cb82a5b658a8cb6ULL},
}};

TEST(DiffDigest, RandomExpressionsGiveTheRecordedIdsAndSteps) {
  run_cases([](int i, const ExprPool& pool, ExprId e, const Digests& got) {
    if ((i + 1) % 500 != 0) return;
    const auto& want = kRecorded[static_cast<std::size_t>(i / 500)];
    const std::string at =
        fmt::format("after case {} (last input {})", i, kernel::to_plain(e, pool));
    EXPECT_EQ(got.diff, want[0]) << "diff " << at;
    EXPECT_EQ(got.forward, want[1]) << "diff_forward " << at;
    EXPECT_EQ(got.grad, want[2]) << "grad " << at;
  });
}

}  // namespace
}  // namespace corvenna::calculus
