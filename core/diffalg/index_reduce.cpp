// corvenna/diffalg: the structural reduction with its elimination fallback.
#include "core/diffalg/index_reduce.hpp"

namespace corvenna::dae {

std::expected<DaeIndexReduction, DaeError> dae_index_reduce(const DAE& dae, ExprPool& pool,
                                                            poly::groebner::MonomialOrder order) {
  auto p = pantelides_reduce(dae, pool);
  if (p) return DaeIndexReduction{std::move(*p)};
  if (p.error().kind != DaeError::Kind::IndexTooHigh) return std::unexpected(std::move(p.error()));
  auto r = diffalg::rosenfeld_groebner(dae, pool, order, diffalg::kDefaultProlongRounds);
  if (r) return DaeIndexReduction{std::move(*r)};
  if (r.error().kind == diffalg::DiffAlgError::Kind::EmptySystem)
    return std::unexpected(DaeError::inconsistent());
  return std::unexpected(DaeError::diff(std::move(r.error().text)));
}

}  // namespace corvenna::dae
