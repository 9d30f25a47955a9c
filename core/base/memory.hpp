// corvenna/base: running out of memory without unwinding through code that cannot take it.
//
// A failed allocation cannot simply throw wherever it happens. Inside GMP, MPFR and FLINT an
// exception leaves the number being built half-changed (its size already raised, its old limbs
// already freed), and the hash tables we use are not exception-safe either: a table whose
// growth fails keeps the new capacity over the old array and frees the wrong pointer when it
// goes. Both end the process ("free(): invalid pointer") instead of raising.
//
// So memory exhaustion is taken in two steps. A block of address space is held in reserve from
// module initialisation on. When an allocation fails (operator new through its new-handler, or
// the GMP/FLINT allocation functions), the reserve is given back and the allocation retried, so
// the library or container call in progress completes with a consistent state; the shortage is
// recorded. The next checkpoint, placed where our own exception-safe code runs (every node
// interned, every entry from the interpreter), throws std::bad_alloc. The entry guard takes the
// reserve again once the failed call has unwound and freed its memory.
//
// An allocation larger than the reserve that fails still throws where it is: the size limits of
// core/base/limits.hpp keep the requests a small input can make below it.
#pragma once

#include <atomic>
#include <cstddef>

namespace corvenna::memory {

namespace detail {
extern std::atomic<bool> g_short;
[[noreturn]] void throw_short();
}  // namespace detail

// Takes the reserve and installs the new-handler (idempotent, thread-safe). The reserve is at
// most kReserveBytes and at most a sixteenth of the address-space limit in force.
void install_reserve();

// Frees the reserve for the allocation that failed and records the shortage; false when there is
// no reserve left to give (the caller then fails the allocation).
bool release_reserve() noexcept;

// Throws std::bad_alloc when an allocation has run on the reserve since it was last taken.
inline void checkpoint() {
  if (detail::g_short.load(std::memory_order_relaxed)) [[unlikely]]
    detail::throw_short();
}

// Whether an allocation has run on the reserve since it was last taken.
inline bool short_of_memory() noexcept { return detail::g_short.load(std::memory_order_relaxed); }

bool rearm_slow() noexcept;

// The address space left under the limit in force (RLIMIT_AS): SIZE_MAX without one, 0 when the
// space in use cannot be read.
std::size_t room_left() noexcept;

// The room a thread that runs part of a call wants left. Where memory runs out on such a thread
// nothing can take it, and a new thread's first touch of a module's thread-local block can end
// the process. A thread takes some 72 MiB of address space itself (its stack, and the heap arena
// of its first allocation); a gigabyte besides leaves a body of some hundred megabytes its room.
inline constexpr std::size_t kThreadRoom = std::size_t{1} << 30;

// Whether a thread may be started for part of a call: no limit, or kThreadRoom left under it.
// Costs a system call with no limit, a read of /proc/self/statm under one.
inline bool room_for_a_thread() noexcept { return room_left() >= kThreadRoom; }

// Takes the reserve again after a shortage (at each entry from the interpreter, before and after
// its work); true when it is in place. A shortage that outlives the failed call (the memory is
// still held) keeps the checkpoints failing until the memory is given back.
inline bool rearm() noexcept { return !short_of_memory() || rearm_slow(); }

// A process that has no use for unwinding a failed allocation (the child that runs one long call,
// core/flint/stoppable.hpp) ends through `exit` instead, before anything is thrown inside the
// library that failed. nullptr (the default) throws as above.
using ExhaustedExit = void (*)() noexcept;
void set_exhausted_exit(ExhaustedExit exit) noexcept;

// Called where a failed allocation is about to throw: ends the process when an exit is set.
void on_exhausted() noexcept;

inline constexpr std::size_t kReserveBytes = std::size_t{64} << 20;

}  // namespace corvenna::memory
