#include "core/base/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace corvenna::memory {

namespace detail {
std::atomic<bool> g_short{false};

void throw_short() { throw std::bad_alloc(); }
}  // namespace detail

namespace {

std::mutex g_lock;               // guards the state below
void* g_reserve = nullptr;       // the reserved mapping, or null when given back
std::size_t g_full_size = 0;     // the reserve's size at installation
std::size_t g_reserve_size = 0;  // the size of the mapping held or last held
std::new_handler g_previous = nullptr;
std::atomic<ExhaustedExit> g_exhausted_exit{nullptr};

// The reserve holds address space only (no access, no backing): it counts against an
// address-space limit, which is what runs out, and costs no memory.
bool map_reserve(std::size_t size) noexcept {
  void* p =
      ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  g_reserve = p;
  g_reserve_size = size;
  return true;
}

// The smallest reserve worth holding: below it the next shortage would find nothing to give.
constexpr std::size_t kMinReserveBytes = std::size_t{4} << 20;

// operator new calls this when malloc fails and retries after it returns; it must throw (or
// hand on to a handler installed before ours) when nothing more can be freed.
void on_new_failure() {
  if (release_reserve()) return;
  std::new_handler previous;
  {
    const std::lock_guard<std::mutex> hold(g_lock);
    previous = g_previous;
  }
  if (previous != nullptr) {
    previous();
    return;
  }
  on_exhausted();
  throw std::bad_alloc();
}

}  // namespace

std::size_t room_left() noexcept {
  rlimit rl{};
  if (::getrlimit(RLIMIT_AS, &rl) != 0) return 0;
  if (rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The first field of statm: the pages of address space mapped, the reserve's among them.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages == 0 || page <= 0) return 0;
  const auto used = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
  return used >= rl.rlim_cur ? 0 : static_cast<std::size_t>(rl.rlim_cur - used);
}

void set_exhausted_exit(ExhaustedExit exit) noexcept { g_exhausted_exit.store(exit); }

void on_exhausted() noexcept {
  if (const ExhaustedExit exit = g_exhausted_exit.load()) exit();
}

void install_reserve() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::size_t size = kReserveBytes;
    rlimit rl{};
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        rl.rlim_cur / 16 < size)
      size = static_cast<std::size_t>(rl.rlim_cur / 16);
    // A child process forked while another thread holds the lock (core/flint/stoppable.hpp
    // runs long calls in one) would wait for it for ever at its first shortage.
    ::pthread_atfork([] { g_lock.lock(); }, [] { g_lock.unlock(); }, [] { g_lock.unlock(); });
    const std::lock_guard<std::mutex> hold(g_lock);
    g_full_size = g_reserve_size = size;
    if (size != 0) map_reserve(size);
    std::new_handler mine = on_new_failure;
    std::new_handler before = std::set_new_handler(mine);
    if (before != mine) g_previous = before;
  });
}

bool release_reserve() noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  if (g_reserve == nullptr) return false;
  ::munmap(g_reserve, g_reserve_size);
  g_reserve = nullptr;
  detail::g_short.store(true, std::memory_order_relaxed);
  return true;
}

// Memory still held after a failure (results the caller keeps) may leave no room for the whole
// reserve: a smaller one is taken then, so that later calls can run and a later shortage still
// finds something to give back.
bool rearm_slow() noexcept {
  const std::lock_guard<std::mutex> hold(g_lock);
  if (g_reserve == nullptr) {
#if defined(__GLIBC__)
    // Memory the failed call freed may still be held by the allocator's heap.
    ::malloc_trim(0);
#endif
    const std::size_t smallest = g_full_size < kMinReserveBytes ? g_full_size : kMinReserveBytes;
    bool mapped = false;
    for (std::size_t size = g_full_size; !mapped && size != 0 && size >= smallest; size /= 2)
      mapped = map_reserve(size);
    if (!mapped) return false;
  }
  detail::g_short.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace corvenna::memory
