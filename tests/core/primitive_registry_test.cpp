// The primitive registry: probing, replacement, lookups, the coverage table and the capability
// texts.
#include "core/primitive/registry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/primitive/builtins.hpp"

namespace corvenna::primitive {
namespace {

using kernel::Domain;

// The coverage table of the 29 built-ins, as the registry must print it.
constexpr std::string_view kDefaultTable =
    "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean "
    "|\n"
    "|---|---|---|---|---|---|---|---|\n"
    "| EllipticE | ✗ | ✓ | ✓ | ✓ | ✗ | ✗ | ✗ |\n"
    "| EllipticF | ✗ | ✓ | ✓ | ✓ | ✗ | ✗ | ✗ |\n"
    "| EllipticK | ✗ | ✓ | ✓ | ✓ | ✗ | ✗ | ✗ |\n"
    "| EllipticPi | ✗ | ✓ | ✗ | ✓ | ✗ | ✗ | ✗ |\n"
    "| abs | ✗ | ✗ | ✗ | ✓ | ✓ | ✗ | ✗ |\n"
    "| acos | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✗ |\n"
    "| asin | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✗ |\n"
    "| atan | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| atan2 | ✗ | ✓ | ✗ | ✓ | ✗ | ✗ | ✓ |\n"
    "| ceil | ✗ | ✗ | ✗ | ✓ | ✓ | ✗ | ✗ |\n"
    "| cos | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| cosh | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| diracdelta | ✗ | ✗ | ✗ | ✗ | ✗ | ✗ | ✗ |\n"
    "| erf | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✗ |\n"
    "| erfc | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✗ |\n"
    "| exp | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| floor | ✗ | ✗ | ✗ | ✓ | ✓ | ✗ | ✗ |\n"
    "| gamma | ✗ | ✗ | ✗ | ✓ | ✗ | ✗ | ✓ |\n"
    "| heaviside | ✗ | ✓ | ✓ | ✓ | ✗ | ✗ | ✗ |\n"
    "| log | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| max | ✗ | ✗ | ✗ | ✓ | ✗ | ✗ | ✗ |\n"
    "| min | ✗ | ✗ | ✗ | ✓ | ✗ | ✗ | ✗ |\n"
    "| round | ✗ | ✗ | ✗ | ✓ | ✗ | ✗ | ✗ |\n"
    "| sign | ✗ | ✗ | ✗ | ✓ | ✗ | ✗ | ✗ |\n"
    "| sin | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| sinh | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| sqrt | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| tan | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |\n"
    "| tanh | ✗ | ✓ | ✓ | ✓ | ✓ | ✗ | ✓ |";

constexpr std::string_view kHeader =
    "| Primitive | simplify | diff_fwd | diff_rev | numeric_f64 | numeric_ball | lower_llvm | lean "
    "|\n"
    "|---|---|---|---|---|---|---|---|\n";

// A primitive whose operations answer only where a test says so.
class FakePrimitive final : public Primitive {
 public:
  explicit FakePrimitive(std::string_view name) : name_(name) {}

  std::size_t f64_arity = 99;      // numeric_f64 answers for exactly this many arguments
  std::size_t diff_arity = 99;     // diff_forward answers for this many arguments ...
  std::size_t diff_var_index = 0;  // ... when var is the argument at this index
  bool lean = false;
  bool simplifies = false;

  std::string_view name() const noexcept override { return name_; }
  std::string display(std::span<const ExprId>, const ExprPool&) const override { return "fake"; }
  std::optional<double> numeric_f64(std::span<const double> args) const override {
    if (args.size() != f64_arity) return std::nullopt;
    return 0.0;
  }
  std::optional<ExprId> diff_forward(std::span<const ExprId> args, ArgDerivative d_arg,
                                     ExprPool& pool) const override {
    if (args.size() != diff_arity) return std::nullopt;
    const std::optional<ExprId> d = d_arg(args[diff_var_index]);
    if (!d || !pool.is_one(*d)) return std::nullopt;
    return args[diff_var_index];
  }
  std::optional<ExprId> simplify(std::span<const ExprId> args, ExprPool&) const override {
    if (!simplifies) return std::nullopt;
    return args[0];
  }
  std::optional<std::string_view> lean_theorem() const override {
    if (!lean) return std::nullopt;
    return "Fake.deriv";
  }

 private:
  std::string_view name_;
};

TEST(PrimitiveRegistry, DefaultCoverageTableIsTheBuiltinTable) {
  const PrimitiveRegistry r = PrimitiveRegistry::with_builtins();
  EXPECT_EQ(r.len(), 29u);
  EXPECT_EQ(r.coverage_report_markdown(), kDefaultTable);
  // The global registry and a default-constructed one hold the same.
  EXPECT_EQ(GLOBAL_REGISTRY->coverage_report_markdown(), kDefaultTable);
  EXPECT_EQ(PrimitiveRegistry().coverage_report(), r.coverage_report());
}

TEST(PrimitiveRegistry, EmptyRegistryTableHasNoRows) {
  const PrimitiveRegistry r = PrimitiveRegistry::new_empty();
  EXPECT_EQ(r.len(), 0u);
  EXPECT_EQ(r.coverage_report_markdown(), kHeader);
  EXPECT_TRUE(r.iter().empty());
}

TEST(PrimitiveRegistry, CoverageReportSortsByNameBytes) {
  PrimitiveRegistry r = PrimitiveRegistry::new_empty();
  for (std::string_view n : {"atan2", "abs", "EllipticE", "atan", "Zeta"}) {
    r.register_primitive(std::make_unique<FakePrimitive>(n));
  }
  std::vector<std::string> names;
  for (const CoverageRow& row : r.coverage_report()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"EllipticE", "Zeta", "abs", "atan", "atan2"}));
}

TEST(PrimitiveRegistry, LookupsOfUnknownNames) {
  const PrimitiveRegistry& r = *GLOBAL_REGISTRY;
  EXPECT_TRUE(r.is_registered("EllipticK"));
  EXPECT_FALSE(r.is_registered("elliptic_k"));
  EXPECT_EQ(r.get("nope"), nullptr);
  EXPECT_TRUE(r.capabilities("nope").is_empty());
  EXPECT_EQ(r.capabilities("nope").list_text(), "[]");
  EXPECT_FALSE(r.numeric_f64("nope", std::array{1.0}));
  EXPECT_FALSE(r.numeric_ball("nope", std::array{ArbBall::exact(1.0, 64)}));
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  EXPECT_FALSE(r.diff_forward(
      "nope", std::array{x}, [&](ExprId) { return std::optional(x); }, pool));
  EXPECT_FALSE(r.diff_reverse("nope", std::array{x}, x, pool));
  // Known names forward to the primitive.
  EXPECT_DOUBLE_EQ(*r.numeric_f64("cos", std::array{0.0}), 1.0);
  EXPECT_EQ(r.get("cos")->name(), "cos");
}

TEST(PrimitiveRegistry, IterListsEveryEntryWithItsCapabilities) {
  const PrimitiveRegistry& r = *GLOBAL_REGISTRY;
  std::set<std::string> names;
  for (const auto& e : r.iter()) {
    EXPECT_EQ(e.name, e.primitive.name());
    EXPECT_EQ(e.capabilities, r.capabilities(e.name));
    names.emplace(e.name);
  }
  EXPECT_EQ(names.size(), 29u);
}

TEST(PrimitiveRegistry, RegisteringAnExistingNameReplacesPrimitiveAndCapabilities) {
  PrimitiveRegistry r = PrimitiveRegistry::with_builtins();
  auto fake = std::make_unique<FakePrimitive>("sin");
  fake->f64_arity = 1;
  const Primitive* raw = fake.get();
  r.register_primitive(std::move(fake));
  EXPECT_EQ(r.len(), 29u);
  EXPECT_EQ(r.get("sin"), raw);
  EXPECT_EQ(r.capabilities("sin"), Capabilities(Capabilities::NUMERIC_F64));
  const std::string table = r.coverage_report_markdown();
  EXPECT_NE(table.find("| sin | ✗ | ✗ | ✗ | ✓ | ✗ | ✗ | ✗ |"), std::string::npos);
  EXPECT_EQ(table.find("| sin | ✗ | ✓"), std::string::npos);
}

// Each probe list is tried, so a primitive answering for one argument count only is found.
TEST(PrimitiveRegistry, ProbeTriesEveryArgumentList) {
  struct Case {
    std::size_t f64_arity, diff_arity, diff_var_index;
    Capabilities expected;
  };
  const Case cases[] = {
      {3, 3, 2, Capabilities(Capabilities::NUMERIC_F64 | Capabilities::DIFF_FORWARD)},
      {2, 2, 1, Capabilities(Capabilities::NUMERIC_F64 | Capabilities::DIFF_FORWARD)},
      {4, 4, 0, Capabilities()},
  };
  for (const Case& c : cases) {
    FakePrimitive p("fake");
    p.f64_arity = c.f64_arity;
    p.diff_arity = c.diff_arity;
    p.diff_var_index = c.diff_var_index;
    EXPECT_EQ(probe_capabilities(p), c.expected) << c.f64_arity;
  }
  FakePrimitive p("fake");
  p.lean = true;
  p.simplifies = true;
  EXPECT_EQ(probe_capabilities(p),
            Capabilities(Capabilities::SIMPLIFY | Capabilities::LEAN_THEOREM));
}

TEST(PrimitiveRegistry, GlobalRegistryIsBuiltOnceAcrossThreads) {
  std::array<const PrimitiveRegistry*, 4> seen{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &GLOBAL_REGISTRY.get(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, &*GLOBAL_REGISTRY);
}

// ---- capability texts
// ------------------------------------------------------------------------------

TEST(Capabilities, TextForms) {
  const Capabilities fwd_lean(Capabilities::DIFF_FORWARD | Capabilities::LEAN_THEOREM);
  EXPECT_EQ(fwd_lean.list_text(), "[diff_fwd, lean]");
  EXPECT_EQ(fwd_lean.flag_names(), "DIFF_FORWARD | LEAN_THEOREM");
  EXPECT_EQ(fwd_lean.debug_text(), "DIFF_FORWARD | LEAN_THEOREM");

  const Capabilities with_unnamed(Capabilities::NUMERIC_F64 | 256);
  EXPECT_EQ(with_unnamed.flag_names(), "NUMERIC_F64 | 0x100");
  EXPECT_EQ(with_unnamed.list_text(), "[numeric_f64]");
  EXPECT_EQ(Capabilities(0x300).flag_names(), "0x300");

  EXPECT_EQ(Capabilities().list_text(), "[]");
  EXPECT_EQ(Capabilities().flag_names(), "");
  EXPECT_EQ(Capabilities().debug_text(), "0x0");

  const Capabilities all(127);
  EXPECT_EQ(all.list_text(),
            "[simplify, diff_fwd, diff_rev, numeric_f64, numeric_ball, lower_llvm, lean]");
  EXPECT_EQ(all.binary_text(), "1111111");
  EXPECT_EQ(Capabilities(0xab).octal_text(), "253");
  EXPECT_EQ(Capabilities(0xab).hex_lower_text(), "ab");
  EXPECT_EQ(Capabilities(0xab).hex_upper_text(), "AB");
  EXPECT_EQ(Capabilities().binary_text(), "0");
}

TEST(Capabilities, ParseFlagNames) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> bits;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"SIMPLIFY", 1},
      {"  DIFF_FORWARD |LEAN_THEOREM  ", 66},
      {"NUMERIC_F64 | 0x100", 264},
      {"0xFF", 255},
      {"0x0", 0},
      {"simplify", std::nullopt},  // names are case-sensitive
      {"SIMPLIFY |", std::nullopt},
      {"| SIMPLIFY", std::nullopt},
      {"SIMPLIFY || LEAN_THEOREM", std::nullopt},
      {"0x", std::nullopt},
      {"0xZZ", std::nullopt},
      {"0x100000000", std::nullopt},
      {"0X10", std::nullopt},
      {"UNKNOWN", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = Capabilities::parse_flag_names(c.text);
    ASSERT_EQ(got.has_value(), c.bits.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->bits(), *c.bits) << c.text;
    }
  }
  // The flag-name text reads back to the same set, unnamed bits included.
  for (std::uint32_t bits : {0u, 1u, 66u, 127u, 264u, 0x80000000u}) {
    EXPECT_EQ(Capabilities::parse_flag_names(Capabilities(bits).flag_names()), Capabilities(bits));
  }
}

}  // namespace
}  // namespace corvenna::primitive
