// corvenna/simplify: the logarithm and exponential rules.
//
// Four rules make the log/exp list (`log_exp_rules`, core/simplify/special_lists.hpp): exp and log
// cancel each other, and the logarithm of a product or of a power expands. The other two serve
// the limit computation's list: a power of an exponential, and a product of exponentials, become
// one exponential.
//
//   LogOfProduct{}.apply(log(x·y), pool)   // log(x) + log(y), side conditions x > 0, y > 0
//
// An exp node is a Func named exactly "exp" with exactly one argument, a log node the same with
// "log" ("ln", "Log" or a two-argument "log" are not log nodes). Only log_of_product records side
// conditions; the others hold as stated for every argument the rules see (they are syntactic).
#pragma once

#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

// log(exp(x)): x.
CORVENNA_SIMPLIFY_RULE(LogOfExp, "log_of_exp", Func);
// exp(log(x)): x.
CORVENNA_SIMPLIFY_RULE(ExpOfLog, "exp_of_log", Func);
// log(f1·…·fn), n ≥ 2: log(f1) + … + log(fn) (ExprPool::add), with the side conditions
// Positive(f1) … Positive(fn) in the product's argument order.
CORVENNA_SIMPLIFY_RULE(LogOfProduct, "log_of_product", Func);
// log(b^e): e·log(b) (ExprPool::mul, exponent first), for any base and exponent.
CORVENNA_SIMPLIFY_RULE(LogOfPow, "log_of_pow", Func);
// exp(a)^n for an Integer n of any value: exp(n·a).
CORVENNA_SIMPLIFY_RULE(ExpPow, "exp_pow", Pow);
// A product with two or more exp factors: exp of the sum of their arguments, multiplied after the
// other factors.
CORVENNA_SIMPLIFY_RULE(CollectExp, "collect_exp", Mul);

}  // namespace corvenna::simplify
