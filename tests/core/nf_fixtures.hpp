// Shorthands the number-field tests share: rationals, elements written as coefficient lists.
#pragma once

#include <initializer_list>

#include <gmpxx.h>

#include "core/field/number_field.hpp"

namespace corvenna::integrate::risch::nf_test {

inline mpq_class Q(long n, long d = 1) {
  mpq_class q(n, d);
  q.canonicalize();
  return q;
}
inline field::NfElem E(std::initializer_list<mpq_class> c) { return field::NfElem(c); }
inline const field::NfElem kZero;

}  // namespace corvenna::integrate::risch::nf_test
