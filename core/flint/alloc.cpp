#include "core/flint/alloc.hpp"

#include <flint/flint.h>
#include <gmp.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace corvenna::flint {

namespace {

// A zero-byte request may legitimately return nullptr from malloc; only a failed real request
// throws.
void* checked(void* p, std::size_t n) {
  if (p == nullptr && n != 0) throw std::bad_alloc();
  return p;
}

void* gmp_alloc(std::size_t n) { return checked(std::malloc(n), n); }
void* gmp_realloc(void* p, std::size_t, std::size_t n) { return checked(std::realloc(p, n), n); }
void gmp_free(void* p, std::size_t) { std::free(p); }

void* flint_alloc(std::size_t n) { return checked(std::malloc(n), n); }
void* flint_calloc(std::size_t count, std::size_t size) {
  return checked(std::calloc(count, size), count * size);
}
void* flint_realloc(void* p, std::size_t n) { return checked(std::realloc(p, n), n); }
void flint_free(void* p) { std::free(p); }

}  // namespace

void install_throwing_allocators() {
  static std::once_flag once;
  std::call_once(once, [] {
    mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free);
    __flint_set_memory_functions(flint_alloc, flint_calloc, flint_realloc, flint_free);
  });
}

}  // namespace corvenna::flint
