#include "pelloq/sort/primitive.hpp"

#include "pelloq/constraint/constraint.hpp"

namespace pelloq::sort {

std::unique_ptr<constraint::SignatureConstraint> FixedSignaturePrimitive::type_constraints(
    const Span& span) const {
  return constraint::FixedSignature(span, name_, sorts_).into_boxed();
}

}  // namespace pelloq::sort
