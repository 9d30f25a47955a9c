// What the digest tests share: the seeded generator walk and the FNV-1a digest of derivations
// (value ids, and every step's rule, ids and side conditions).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/kernel/derivation.hpp"

namespace corvenna::test_support {

struct Rng {
  std::uint64_t state;
  std::uint64_t next(std::uint64_t k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % k;
  }
};

// FNV-1a over 64-bit words.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  void add(std::string_view s) {
    add(s.size());
    for (char c : s) add(static_cast<unsigned char>(c));
  }
  void add(const kernel::DerivedResult& r) {
    add(r.value.value);
    add(r.steps.size());
    for (const kernel::RewriteStep& s : r.steps) {
      add(s.rule);
      add(s.before.value);
      add(s.after.value);
      for (const kernel::SideCondition& c : s.side_conditions) {
        add(static_cast<std::uint64_t>(c.kind));
        add(c.expr.value);
        add(static_cast<std::uint64_t>(c.domain));
      }
    }
  }
};

}  // namespace corvenna::test_support
