// corvenna/base: freeing a large structure without making the caller wait for it.
//
// A structure of a million nodes (an e-graph's tables, a formula, a copy of an expression) takes
// a tenth of a second to free, which a stop would wait for and an answer would be held back by.
// free_aside hands it to a detached thread of its own:
//
//   ~Holder() { if (large) memory::free_aside(std::move(tables_)); }
//
// What is handed over must share nothing another thread uses.
#pragma once

#include <thread>
#include <utility>

#include "core/base/memory.hpp"

namespace corvenna::memory {

// Frees `owned` on a detached thread. Where no thread can be had, and where an address-space
// limit leaves little room (the C library ends the process when a new thread finds none for its
// thread-local storage), it is freed here, before the call returns.
template <class T>
void free_aside(T owned) noexcept {
  if (!room_for_a_thread()) {
    T gone(std::move(owned));
    return;
  }
  try {
    std::thread([o = std::move(owned)]() mutable { T gone(std::move(o)); }).detach();
  } catch (...) {  // no thread, or no memory for one: what was moved dies with the closure here
  }
}

}  // namespace corvenna::memory
