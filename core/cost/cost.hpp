// corvenna/cost: cost models for terms of the e-graph simplifier's term language.
//
// A model scores one node from its constructor name ("Num", "Var", "Add", "Mul", "Pow", "Sin",
// "Cos", "Exp", "Log", "Sqrt") and the costs of its children, already scored. Models are stateless;
// callers hold them behind a `const TermCost&`.
//
//   corvenna::cost::TermSizeCost size;
//   double leaf = size.cost("Var", {});              // 1
//   double sum = size.cost("Add", {leaf, leaf});     // 3
#pragma once

#include <span>
#include <string_view>

namespace corvenna::cost {

// The interface every model implements: the cost of a node named `name` whose children cost
// `children` (left to right, possibly none).
class TermCost {
 public:
  virtual ~TermCost() = default;
  [[nodiscard]] virtual double cost(std::string_view name,
                                    std::span<const double> children) const = 0;
};

// 1 + the sum of the children's costs: the number of nodes of the term.
class TermSizeCost final : public TermCost {
 public:
  [[nodiscard]] double cost(std::string_view name, std::span<const double> children) const override;
};

// 1 + the largest child cost (NaN children passed over): the depth of the term.
class TermDepthCost final : public TermCost {
 public:
  [[nodiscard]] double cost(std::string_view name, std::span<const double> children) const override;
};

// The constructor's weight (`operator_weight`) + the sum of the children's costs.
class OperatorWeightCost final : public TermCost {
 public:
  [[nodiscard]] double cost(std::string_view name, std::span<const double> children) const override;
};

// The term size, tripled for a two-child "Add" or "Sub" whose children both cost more than 1, and
// doubled for "Pow": steers extraction away from nested sums and powers.
class ShapePenaltyCost final : public TermCost {
 public:
  [[nodiscard]] double cost(std::string_view name, std::span<const double> children) const override;
};

// The weight `OperatorWeightCost` gives a constructor name: Num and Var 0.1, Add 1, Mul 1.5,
// Pow 3, Sin/Cos/Exp/Log/Sqrt 5, any other name (matched byte for byte) 2.
[[nodiscard]] double operator_weight(std::string_view name);

}  // namespace corvenna::cost
