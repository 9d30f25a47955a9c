/*
 * Builds a primitive's type constraint from its stored argument and result sorts.
 */
#include "pelloq/sort/primitive.hpp"


namespace pelloq::sort {

Signature FixedSignaturePrimitive::type_constraints(const Span& span) const {
  return Signature::fixed(span, name_, sorts_);
}

}  // namespace pelloq::sort
