// corvenna/simplify: the non-commutative algebra rules (Pauli matrices, a Clifford algebra).
//
// Each rule rewrites a product of exactly two generators and is the one member of its list
// (`pauli_rules`, `clifford_rules`, core/simplify/special_lists.hpp), which runs after the twelve
// default rules. The engine reaches inner products before their parents, so only a node that is
// a two-generator product when the rule is tried is rewritten.
//
//   PauliAlgebra{}.apply(sz·sy, pool)          // (−1)·ImagUnit·sx, three factors in this order
//   CliffordOrthogonal{}.apply(e1·e2, pool)    // (−1)·cliff_e2·cliff_e1
//
// Generators are recognised by symbol name only (domain and commutative flag are not looked at).
// The imaginary unit of the Pauli table is the ordinary commutative symbol "ImagUnit", distinct
// from the kernel's "I": nothing here gives it the property ImagUnit² = −1.
#pragma once

#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

// The Symbol "ImagUnit" (commutative, domain Complex), interned on every call.
[[nodiscard]] ExprId imag_unit_symbol(ExprPool& pool);

// A product of two symbols among "sx", "sy", "sz": the Pauli product table, with results built
// from non-commutative Complex symbols "sx", "sy", "sz" of the rule's own. Once the node is a
// product of two symbols, the rule interns "ImagUnit", −1, "sx", "sy" and "sz", fire or not.
CORVENNA_SIMPLIFY_RULE(PauliAlgebra, "pauli_algebra", Mul);
// cliff_e1·cliff_e1 and cliff_e2·cliff_e2: the Integer 1; cliff_e1·cliff_e2:
// (−1)·cliff_e2·cliff_e1, reusing the input's symbol nodes. No other pair is rewritten.
CORVENNA_SIMPLIFY_RULE(CliffordOrthogonal, "clifford_orthogonal", Mul);

}  // namespace corvenna::simplify
