// Memory exhaustion runs on the reserve and is raised at a checkpoint, so that a hash table whose
// growth fails mid-way is never left to free a pointer it does not own. Each case runs in a child
// process under a 1 GiB address-space limit.
#include "core/base/memory.hpp"

#include <absl/container/flat_hash_map.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace corvenna::memory {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory needs more address space
#else
constexpr bool kSanitized = false;
#endif

void limit_and_install() {
  rlimit rl{std::size_t{1} << 30, std::size_t{1} << 30};
  if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
  install_reserve();
}

// A table grows until memory is gone, with a checkpoint between insertions as our own code has.
// Before the reserve, the growth that failed threw out of the table with its capacity already
// raised, and its destructor freed the wrong pointer (the process aborted).
[[noreturn]] void grow_until_exhausted() {
  limit_and_install();
  int outcome = 1;
  try {
    absl::flat_hash_map<std::uint64_t, std::uint64_t> table;
    std::vector<std::unique_ptr<char[]>> ballast;
    for (std::uint64_t i = 0;; ++i) {
      checkpoint();
      table.emplace(i, i);
      if (i % 1024 == 0) ballast.push_back(std::make_unique<char[]>(std::size_t{1} << 18));
    }
  } catch (const std::bad_alloc&) {
    outcome = short_of_memory() ? 0 : 2;
  }
  // Everything is freed: the reserve is taken again and the shortage is over.
  const bool back = rearm() && !short_of_memory();
  std::_Exit(outcome == 0 && back ? 0 : 1);
}

TEST(MemoryReserve, HashTableGrowthCompletesAndTheCheckpointRaises) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizer";
  EXPECT_EXIT(grow_until_exhausted(), ::testing::ExitedWithCode(0), "");
}

// Without a shortage the checkpoint is silent and rearming is a no-op.
TEST(MemoryReserve, NoShortageNoThrow) {
  install_reserve();
  EXPECT_FALSE(short_of_memory());
  EXPECT_NO_THROW(checkpoint());
  EXPECT_TRUE(rearm());
}

}  // namespace
}  // namespace corvenna::memory
