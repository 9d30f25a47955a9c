#include "core/cost/cost.hpp"

#include <cmath>

namespace corvenna::cost {
namespace {

// Sums start from -0.0 so that a leaf adds nothing, not even the sign of a zero.
double sum_of(std::span<const double> children) {
  double s = -0.0;
  for (double c : children) s += c;
  return s;
}

}  // namespace

double TermSizeCost::cost(std::string_view, std::span<const double> children) const {
  return 1.0 + sum_of(children);
}

double TermDepthCost::cost(std::string_view, std::span<const double> children) const {
  double deepest = 0.0;
  for (double c : children) deepest = std::fmax(deepest, c);  // fmax passes over a NaN operand
  return 1.0 + deepest;
}

double OperatorWeightCost::cost(std::string_view name, std::span<const double> children) const {
  return operator_weight(name) + sum_of(children);
}

double ShapePenaltyCost::cost(std::string_view name, std::span<const double> children) const {
  double value = 1.0 + sum_of(children);
  if ((name == "Add" || name == "Sub") && children.size() == 2 && children[0] > 1.0 &&
      children[1] > 1.0) {
    value *= 3.0;
  }
  if (name == "Pow") value *= 2.0;
  return value;
}

double operator_weight(std::string_view name) {
  if (name == "Num" || name == "Var") return 0.1;
  if (name == "Add") return 1.0;
  if (name == "Mul") return 1.5;
  if (name == "Pow") return 3.0;
  if (name == "Sin" || name == "Cos" || name == "Exp" || name == "Log" || name == "Sqrt")
    return 5.0;
  return 2.0;
}

}  // namespace corvenna::cost
