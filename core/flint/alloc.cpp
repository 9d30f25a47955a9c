#include "core/flint/alloc.hpp"

#include <flint/flint.h>
#include <gmp.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "core/base/memory.hpp"

namespace corvenna::flint {

namespace {

// Runs `get` and, when it fails, once more after the reserve was given back: the call in the
// library then completes and the shortage surfaces at the next checkpoint (core/base/memory.hpp).
// Only a request the freed reserve cannot meet either throws from inside the library. A
// zero-byte request may legitimately return nullptr from malloc.
template <typename Get>
void* checked(std::size_t n, Get get) {
  void* p = get();
  if (p == nullptr && n != 0 && memory::release_reserve()) p = get();
  if (p == nullptr && n != 0) {
    memory::on_exhausted();
    throw std::bad_alloc();
  }
  return p;
}

void* gmp_alloc(std::size_t n) {
  return checked(n, [n] { return std::malloc(n); });
}
// A failed realloc leaves the block as it was, so the retry may ask again.
void* gmp_realloc(void* p, std::size_t, std::size_t n) {
  return checked(n, [p, n] { return std::realloc(p, n); });
}
void gmp_free(void* p, std::size_t) { std::free(p); }

void* flint_alloc(std::size_t n) {
  return checked(n, [n] { return std::malloc(n); });
}
void* flint_calloc(std::size_t count, std::size_t size) {
  return checked(count * size, [count, size] { return std::calloc(count, size); });
}
void* flint_realloc(void* p, std::size_t n) {
  return checked(n, [p, n] { return std::realloc(p, n); });
}
void flint_free(void* p) { std::free(p); }

}  // namespace

void install_throwing_allocators() {
  static std::once_flag once;
  memory::install_reserve();
  std::call_once(once, [] {
    mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
    __flint_set_memory_functions(flint_alloc, flint_calloc, flint_realloc, flint_free);
  });
}

}  // namespace corvenna::flint
