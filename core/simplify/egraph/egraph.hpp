// corvenna/simplify/egraph: the e-graph simplifier, a bridge to the pelloq engine.
//
// The bridge writes one expression as a term of a small datatype, adds the rule sets and phased
// schedule that EgraphConfig selects, runs the text in an engine made for the call (file access
// off), extracts the least-cost term of the input's e-class under a term cost model, reads it
// back into the pool and finishes it with three passes (integer powers and square roots, like
// terms of sums, six identities of the rule-based simplifier). The engine is handed program
// text alone; extraction reads its tables afterwards, because the engine's own extraction knows
// only additive integer costs and the models need not be additive.
//
//   EgraphConfig config;                 // shrink 5, explore 3, const-fold 3, no limits
//   DerivedResult r = egraph_simplify(e, pool, config);   // r.value; at most one step
//   DerivedResult d = egraph_simplify_with(e, pool, config, cost::TermDepthCost{});
//
// Nothing taken from an expression can change the program's commands: numbers are written in
// decimal and symbol names are percent-encoded inside their string literals (below), so no name
// can close a literal. Symbols come back as the input's own symbols, whatever their domain; two
// distinct symbols of one name make the expression inexpressible.
//
// Every walk here has an explicit stack, so deeply nested expressions do not reach the C stack;
// the passes are memoised per id within a call.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/cost/cost.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::simplify::egraph {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

// --- configuration ------------------------------------------------------------------------------

struct EgraphConfig {
  std::uint64_t shrink_iters = 5;      // the count of every run of a shrink rule set
  std::uint64_t explore_iters = 3;     // the count of every run of an explore rule set
  std::uint64_t const_fold_iters = 3;  // the count of each run of the constant-folding rule set
  std::optional<std::uint64_t> node_limit;  // most distinct nodes an input may have for the engine
  // Caps the count of every run of the schedule. The engine knows no option for it, so the
  // bridge writes the capped counts itself (and a comment line saying so).
  std::optional<std::uint64_t> iter_limit;
  bool include_trig_rules = true;     // the four Pythagorean rewrites
  bool include_log_exp_rules = true;  // the two exp/log inverse rewrites
  bool disjoint_schedule = true;  // rule sets grouped by the root constructor of their left sides
};

// --- the driver
// -------------------------------------------------------------------------------------

// Simplifies `expr`; never fails (any problem on the way keeps the input; a run whose classes
// are refuted, see egraph_extract_text, answers the input itself, without the finishing passes
// and without a step). Steps recorded:
// "egraph_node_limit_exceeded" (before = after = input) when the input has more distinct nodes
// than node_limit; else "egraph_simplify" (input -> final) when the final id differs from the
// input's. Input with a non-commutative symbol gets simplify::simplify's value and steps instead.
// Extraction scores terms with cost::TermSizeCost.
[[nodiscard]] DerivedResult egraph_simplify(ExprId expr, ExprPool& pool,
                                            const EgraphConfig& config);
// egraph_simplify under the default configuration.
[[nodiscard]] DerivedResult egraph_simplify_default(ExprId expr, ExprPool& pool);
// egraph_simplify under the caller's configuration, extracting the term that `model` scores
// lowest (ties to the node met first: declaration order of the constructors, then row order).
[[nodiscard]] DerivedResult egraph_simplify_with(ExprId expr, ExprPool& pool,
                                                 const EgraphConfig& config,
                                                 const cost::TermCost& model);

// --- program text
// -----------------------------------------------------------------------------------

// The input's symbols by name, as the read-back maps names to ids.
using SymbolMap = absl::flat_hash_map<std::string, ExprId>;

// A written term and the symbols it names.
struct EgraphTerm {
  std::string text;
  SymbolMap symbols;
  // When the term holds both a log and an exp: one line per symbol of a real domain, "(real
  // (Var ...))" for Real, Integer and NonNegative, "(positive (Var ...))" for Positive, from
  // which the program decides where log(exp(x)) = x may be used.
  std::optional<std::string> real_facts;
};

// The largest tree expansion (occurrences of nodes, a shared node once per occurrence) that is
// written as a term: the text and the engine's work grow with the expansion, which node_limit
// (distinct nodes) does not bound. Set from bench/egraph_bench.cpp: a term this large already
// takes the engine seconds.
inline constexpr std::uint64_t kMaxTermTreeNodes = std::uint64_t{1} << 18;

// The term of `expr`: (Num n) for an integer within signed 64 bits, (Var "name") for a symbol,
// left-nested binary Add and Mul (a one-argument sum or product is its argument), (Pow b e), and
// (Sin a), (Cos a), (Exp a), (Log a), (Sqrt a) for those one-argument functions. Nothing when the
// expression holds any other node (a rational, a float, another function, an empty sum ...),
// two distinct symbols of one name, or more than kMaxTermTreeNodes nodes as a tree.
[[nodiscard]] std::optional<EgraphTerm> egraph_term(ExprId expr, const ExprPool& pool);
[[nodiscard]] std::optional<std::string> egraph_term_text(ExprId expr, const ExprPool& pool);

// A symbol name as written between the quotes of a Var term: every byte outside printable ASCII,
// the space, '"', '\\' and '%' as "%XX" (two upper-case hex digits), every other byte as it is.
// The engine reads the literal as is and prints it back unescaped, and the read-back's scan
// knows no escapes, so the literal must hold neither a quote nor a backslash.
[[nodiscard]] std::string egraph_encode_name(std::string_view name);
// The inverse; nothing for a malformed "%" sequence.
[[nodiscard]] std::optional<std::string> egraph_decode_name(std::string_view text);

// The whole program for a term text: datatype, rule sets, constant folding, the rules of real
// values (with the log/exp rules), schedule, extract. The rewrite log(exp(x)) -> x is applied
// only where x is known real: `real_facts` (EgraphTerm::real_facts) are written after the term
// and saturated before the run that holds the rewrite; without them it never fires.
[[nodiscard]] std::string egraph_program_text(
    std::string_view term_text, const EgraphConfig& config,
    std::optional<std::string_view> real_facts = std::nullopt);
// The name the programs bind the input's term to.
inline constexpr std::string_view kEgraphRootName = "__expr";
// The same program without its closing extract: what the driver runs before it extracts under
// its own cost model.
[[nodiscard]] std::string egraph_saturation_text(
    std::string_view term_text, const EgraphConfig& config,
    std::optional<std::string_view> real_facts = std::nullopt);

// Why a run answers no term.
enum class EgraphRunFailure : std::uint8_t {
  failed,         // the run failed, bound no term of an e-class sort to the name, or has no term
  contradiction,  // one class holds two different integers: the rewrites proved a false equation
  undefined,      // a class holding 0 is under a negative integer power or a log
};

// Runs `program` in an engine made for the call (file access off) and answers, as program text,
// the term of the e-class bound to kEgraphRootName that `model` scores lowest: every node is
// scored from its constructor's name and its e-class children's best costs (the integer of a
// Num and the string of a Var are payload, so those are leaves). Ties go to the node met first
// (declaration order of the constructors, then row order). When the program declares the
// datatype's Num (and Pow, Log), the classes are checked first: a contradiction or an undefined
// class refutes every term of the run, and nothing is extracted.
[[nodiscard]] std::expected<std::string, EgraphRunFailure> egraph_extract_text(
    std::string_view program, const cost::TermCost& model);

// --- read-back and finishing passes
// ---------------------------------------------------------------

// Reads an extracted term back into the pool: sums and products come back n-ary (flattened,
// ExprPool::add sorts), Num as an integer, a bare decimal integer too. A Var names one of
// `symbols` when a map is given (an unknown name fails), else the commutative Real symbol of
// that name. Nothing for any malformed text: an unknown head, a missing or surplus operand, a
// number outside signed 64 bits, an empty text.
[[nodiscard]] std::optional<ExprId> egraph_parse_term(std::string_view text, ExprPool& pool,
                                                      const SymbolMap* symbols = nullptr);

// Integer powers computed exactly (1^e = 1, (-1)^e = ±1, b^e for 0 <= e <= 4294967295 within
// the constant-folding size cap; larger, negative or non-integer powers stay) and sqrt of a
// perfect-square integer as its root.
[[nodiscard]] ExprId egraph_fold_powers(ExprId id, ExprPool& pool);
// Like terms of sums collected: a symbol s and Mul(c, s) (c an integer within 64 bits) summed
// per symbol; other terms kept in order before the collected ones.
[[nodiscard]] ExprId egraph_regroup_pass(ExprId id, ExprPool& pool);
// add_zero, mul_zero, mul_one, pow_zero, pow_one and const_fold bottom-up, each node rewritten
// until none fires.
[[nodiscard]] ExprId egraph_basic_rules_pass(ExprId id, ExprPool& pool);

// Adds every distinct node reachable from `id` (every node kind's children) to `seen`.
void egraph_count_nodes(ExprId id, const ExprPool& pool, absl::flat_hash_set<ExprId>& seen);

}  // namespace corvenna::simplify::egraph
