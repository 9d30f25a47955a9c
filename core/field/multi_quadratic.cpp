#include "core/field/multi_quadratic.hpp"

#include <algorithm>
#include <utility>

#include "core/base/fatal.hpp"
#include "core/base/stoppable_sort.hpp"

namespace corvenna::field {

// ---- MqMonomial ---------------------------------------------------------------------------------

MqMonomial MqMonomial::of(std::size_t i) {
  MqMonomial m;
  m.insert(i);
  return m;
}

bool MqMonomial::contains(std::size_t i) const noexcept {
  return i / 64 < w_.size() && ((w_[i / 64] >> (i % 64)) & 1) != 0;
}

std::size_t MqMonomial::highest() const noexcept {
  return 64 * w_.size() - 1 - static_cast<std::size_t>(std::countl_zero(w_.back()));
}

void MqMonomial::insert(std::size_t i) {
  if (i / 64 >= w_.size()) w_.resize(i / 64 + 1, 0);
  w_[i / 64] |= std::uint64_t{1} << (i % 64);
}

void MqMonomial::erase(std::size_t i) {
  if (i / 64 >= w_.size()) return;
  w_[i / 64] &= ~(std::uint64_t{1} << (i % 64));
  trim();
}

MqMonomial MqMonomial::operator^(const MqMonomial& o) const {
  const MqMonomial& longer = w_.size() >= o.w_.size() ? *this : o;
  const MqMonomial& shorter = w_.size() >= o.w_.size() ? o : *this;
  MqMonomial out = longer;
  for (std::size_t k = 0; k < shorter.w_.size(); ++k) out.w_[k] ^= shorter.w_[k];
  out.trim();
  return out;
}

std::strong_ordering operator<=>(const MqMonomial& a, const MqMonomial& b) noexcept {
  if (a.w_.size() != b.w_.size()) return a.w_.size() <=> b.w_.size();
  for (std::size_t k = a.w_.size(); k-- > 0;)
    if (a.w_[k] != b.w_[k]) return a.w_[k] <=> b.w_[k];
  return std::strong_ordering::equal;
}

void MqMonomial::trim() noexcept {
  while (!w_.empty() && w_.back() == 0) w_.pop_back();
}

// ---- elements -----------------------------------------------------------------------------------

namespace {

// x + sign·y by one merge of the sorted lists.
MqElem merged(const MqElem& x, const MqElem& y, int sign) {
  MqElem out;
  out.reserve(x.size() + y.size());
  std::size_t i = 0, j = 0;
  const auto push_y = [&](const MqTerm& t) {
    out.push_back(t);
    if (sign < 0) out.back().coeff = -out.back().coeff;
  };
  while (i < x.size() && j < y.size()) {
    const auto c = x[i].mono <=> y[j].mono;
    if (c < 0) {
      out.push_back(x[i++]);
    } else if (c > 0) {
      push_y(y[j++]);
    } else {
      mpq_class s = x[i].coeff;
      if (sign < 0)
        s -= y[j].coeff;
      else
        s += y[j].coeff;
      if (s != 0) out.push_back({x[i].mono, std::move(s)});
      ++i;
      ++j;
    }
  }
  for (; i < x.size(); ++i) out.push_back(x[i]);
  for (; j < y.size(); ++j) push_y(y[j]);
  return out;
}

// (a, b) with x = a + b·r_k, for an x on generators up to k.
std::pair<MqElem, MqElem> split_at(const MqElem& x, std::size_t k) {
  const auto below = [k](const MqTerm& t) { return !t.mono.contains(k); };
  const auto mid = std::partition_point(x.begin(), x.end(), below);
  std::pair<MqElem, MqElem> out{MqElem(x.begin(), mid), MqElem(mid, x.end())};
  for (auto& t : out.second) t.mono.erase(k);
  return out;
}

// a + b·r_k, for a and b on generators below k; a is consumed.
MqElem joined(MqElem a, MqElem b, std::size_t k) {
  a.reserve(a.size() + b.size());
  for (auto& t : b) {
    t.mono.insert(k);
    a.push_back(std::move(t));
  }
  return a;
}

}  // namespace

std::optional<mpq_class> rational_sqrt(const mpq_class& q) {
  if (q < 0 || mpz_perfect_square_p(q.get_num_mpz_t()) == 0 ||
      mpz_perfect_square_p(q.get_den_mpz_t()) == 0)
    return std::nullopt;
  mpz_class num, den;
  mpz_sqrt(num.get_mpz_t(), q.get_num_mpz_t());
  mpz_sqrt(den.get_mpz_t(), q.get_den_mpz_t());
  return mpq_class(num, den);
}

MqElem mq_rational(const mpq_class& q) {
  if (q == 0) return {};
  return {MqTerm{{}, q}};
}

MqElem mq_generator(std::size_t i) { return {MqTerm{MqMonomial::of(i), 1}}; }

MqElem mq_add(const MqElem& x, const MqElem& y) { return merged(x, y, 1); }

MqElem mq_sub(const MqElem& x, const MqElem& y) { return merged(x, y, -1); }

MqElem mq_neg(MqElem x) {
  for (auto& t : x) t.coeff = -t.coeff;
  return x;
}

MqElem mq_scaled(const MqElem& x, const mpq_class& c) {
  if (c == 0) return {};
  MqElem out = x;
  for (auto& t : out) t.coeff *= c;
  return out;
}

MqElem mq_normalized(std::vector<MqTerm> terms) {
  cancel::sort(terms.begin(), terms.end(),
               [](const MqTerm& a, const MqTerm& b) { return a.mono < b.mono; });
  MqElem out;
  out.reserve(terms.size());
  for (auto& t : terms) {
    if (!out.empty() && out.back().mono == t.mono) {
      out.back().coeff += t.coeff;
      if (out.back().coeff == 0) out.pop_back();
    } else if (t.coeff != 0) {
      out.push_back(std::move(t));
    }
  }
  return out;
}

// ---- MultiQuadratic -----------------------------------------------------------------------------

std::size_t MultiQuadratic::adjoin(MqElem square) {
  if (square.empty()) fatal("MultiQuadratic: a generator whose square is zero");
  if (!square.back().mono.empty() && square.back().mono.highest() >= size())
    fatal("MultiQuadratic: a square on generators not adjoined before it");
  const std::size_t i = size();
  if (mq_is_rational(square)) {
    values_.push_back(square[0].coeff);
  } else {
    values_.emplace_back(0);
    first_nested_ = std::min(first_nested_, i);
  }
  squares_.push_back(std::move(square));
  return i;
}

mpq_class MultiQuadratic::rational_square(const MqMonomial& s) const {
  mpq_class q = 1;
  s.for_each([&](std::size_t i) {
    if (values_[i] == 0) fatal("MultiQuadratic: the square of a generator is not rational");
    q *= values_[i];
  });
  return q;
}

MqTerm MultiQuadratic::mul_terms(const MqTerm& x, const MqTerm& y) const {
  MqTerm out{x.mono ^ y.mono, x.coeff * y.coeff};
  x.mono.for_each_common(y.mono, [&](std::size_t i) {
    if (values_[i] == 0) fatal("MultiQuadratic: the square of a generator is not rational");
    out.coeff *= values_[i];
  });
  return out;
}

MqElem MultiQuadratic::mul_flat(std::span<const MqTerm> x, std::span<const MqTerm> y) const {
  std::vector<MqTerm> terms;
  terms.reserve(x.size() * y.size());
  for (const auto& a : x)
    for (const auto& b : y) terms.push_back(mul_terms(a, b));
  return mq_normalized(std::move(terms));
}

MqElem MultiQuadratic::mul(const MqElem& x, const MqElem& y) const {
  if (x.empty() || y.empty()) return {};
  if (mq_is_rational(x)) return mq_scaled(y, x[0].coeff);
  if (mq_is_rational(y)) return mq_scaled(x, y[0].coeff);
  const std::size_t k = std::max(x.back().mono.highest(), y.back().mono.highest());
  // Below the first nested radicand every r_i² is a rational: the terms multiply one by one.
  if (k < first_nested_) return mul_flat(x, y);
  // (a + b·r)(c + d·r) = (ac + bd·D) + (ad + bc)·r with r = r_k, the highest generator present.
  const auto [a, b] = split_at(x, k);
  const auto [c, d] = split_at(y, k);
  MqElem low = mul(a, c);
  if (!b.empty() && !d.empty()) low = mq_add(low, mul(mul(b, d), squares_[k]));
  return joined(std::move(low), mq_add(mul(a, d), mul(b, c)), k);
}

MqElem MultiQuadratic::inverse(const MqElem& x) const {
  if (x.empty()) fatal("MultiQuadratic: the inverse of zero");
  if (mq_is_rational(x)) return mq_rational(1 / x[0].coeff);
  // 1/(a + b·r) = (a − b·r)/(a² − b²·D), the norm non-zero because K is a field.
  const std::size_t k = x.back().mono.highest();
  const auto [a, b] = split_at(x, k);
  const MqElem in = inverse(mq_sub(mul(a, a), mul(mul(b, b), squares_[k])));
  return joined(mul(a, in), mq_neg(mul(b, in)), k);
}

std::optional<MqElem> MultiQuadratic::sqrt(const MqElem& x) const { return sqrt_below(x, size()); }

// With x = a + b·r, r = r_k the top generator of the level: for b = 0 the root is √a or √(a/D)·r;
// otherwise (c + d·r)² = x needs a² − b²·D = s² and c² = (a ± s)/2, d = b/2c.
std::optional<MqElem> MultiQuadratic::sqrt_below(const MqElem& x, std::size_t level) const {
  if (level == 0) {
    if (x.empty()) return MqElem{};
    auto s = rational_sqrt(x[0].coeff);
    if (!s) return std::nullopt;
    return mq_rational(*s);
  }
  const std::size_t k = level - 1;
  const MqElem& radicand = squares_[k];
  const auto [a, b] = split_at(x, k);
  if (b.empty()) {
    if (auto s = sqrt_below(a, k)) return s;
    if (auto s = sqrt_below(mul(a, inverse(radicand)), k)) return joined({}, std::move(*s), k);
    return std::nullopt;
  }
  const auto s = sqrt_below(mq_sub(mul(a, a), mul(mul(b, b), radicand)), k);
  if (!s) return std::nullopt;
  for (const bool plus : {true, false}) {
    const MqElem c2 = mq_scaled(plus ? mq_add(a, *s) : mq_sub(a, *s), mpq_class(1, 2));
    if (c2.empty()) continue;
    auto c = sqrt_below(c2, k);
    if (!c) continue;
    MqElem d = mul(b, inverse(mq_scaled(*c, 2)));
    return joined(std::move(*c), std::move(d), k);
  }
  return std::nullopt;
}

}  // namespace corvenna::field
