#include "core/cost/cost.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using corvenna::cost::OperatorWeightCost;
using corvenna::cost::ShapePenaltyCost;
using corvenna::cost::TermCost;
using corvenna::cost::TermDepthCost;
using corvenna::cost::TermSizeCost;

// A term of the simplifier's language, scored bottom-up through a model.
struct Term {
  std::string name;
  std::vector<Term> children;
};

double score(const TermCost& model, const Term& t) {
  std::vector<double> costs;
  for (const Term& c : t.children) costs.push_back(score(model, c));
  return model.cost(t.name, costs);
}

const Term kNum{"Num", {}};
const Term kVar{"Var", {}};
const Term kAddLeaves{"Add", {kNum, kVar}};

TEST(CostModels, AddOfTwoLeavesUnderEachModel) {
  EXPECT_EQ(score(TermSizeCost{}, kAddLeaves), 3.0);
  EXPECT_EQ(score(TermDepthCost{}, kAddLeaves), 2.0);
  EXPECT_DOUBLE_EQ(score(OperatorWeightCost{}, kAddLeaves), 1.2);
  EXPECT_EQ(score(ShapePenaltyCost{}, kAddLeaves), 3.0);  // children cost 1, not more than 1
}

TEST(CostModels, LeavesAndDepth) {
  EXPECT_EQ(TermSizeCost{}.cost("Var", {}), 1.0);
  EXPECT_EQ(TermDepthCost{}.cost("Var", {}), 1.0);
  EXPECT_DOUBLE_EQ(OperatorWeightCost{}.cost("Num", {}), 0.1);
  const Term deep{"Sin", {{"Add", {kNum, {"Mul", {kVar, kVar}}}}}};
  EXPECT_EQ(score(TermDepthCost{}, deep), 4.0);
  EXPECT_EQ(score(TermSizeCost{}, deep), 6.0);
}

TEST(CostModels, DepthPassesOverNaNChildren) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> first_nan{nan, 2.0};
  const std::vector<double> last_nan{2.0, nan};
  const std::vector<double> only_nan{nan};
  EXPECT_EQ(TermDepthCost{}.cost("Add", first_nan), 3.0);
  EXPECT_EQ(TermDepthCost{}.cost("Add", last_nan), 3.0);
  EXPECT_EQ(TermDepthCost{}.cost("Sin", only_nan), 1.0);
}

TEST(CostModels, OperatorWeights) {
  struct Case {
    const char* name;
    double weight;
  };
  for (const Case& c : {Case{"Num", 0.1},
                        {"Var", 0.1},
                        {"Add", 1.0},
                        {"Mul", 1.5},
                        {"Pow", 3.0},
                        {"Sin", 5.0},
                        {"Cos", 5.0},
                        {"Exp", 5.0},
                        {"Log", 5.0},
                        {"Sqrt", 5.0},
                        {"sqrt", 2.0},
                        {"Sub", 2.0},
                        {"", 2.0}}) {
    EXPECT_EQ(corvenna::cost::operator_weight(c.name), c.weight) << c.name;
    EXPECT_EQ(OperatorWeightCost{}.cost(c.name, {}), c.weight) << c.name;
  }
  const std::vector<double> children{1.0, 2.5};
  EXPECT_EQ(OperatorWeightCost{}.cost("Mul", children), 5.0);
}

TEST(CostModels, ShapePenalty) {
  const ShapePenaltyCost model;
  EXPECT_EQ(score(model, {"Pow", {kNum, kVar}}), 6.0);
  EXPECT_EQ(score(model, {"Add", {kAddLeaves, kAddLeaves}}), 21.0);  // (1 + 3 + 3) * 3
  EXPECT_EQ(score(model, {"Sub", {kAddLeaves, kAddLeaves}}), 21.0);
  EXPECT_EQ(score(model, {"Sub", {kAddLeaves, kAddLeaves, kAddLeaves}}), 10.0);  // never tripled
  EXPECT_EQ(score(model, {"Add", {kAddLeaves, kVar}}), 5.0);  // one child costs only 1
  EXPECT_EQ(score(model, {"Mul", {kAddLeaves, kAddLeaves}}), 7.0);
  EXPECT_EQ(score(model, {"Pow", {kAddLeaves, kAddLeaves}}), 14.0);
}

}  // namespace
