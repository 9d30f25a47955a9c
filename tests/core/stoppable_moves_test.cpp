// Where run_stoppable moves a call (a thread, a process) and what a moved body may leave behind:
// the room left under an address-space limit decides, not the limit's presence, and a body that
// writes to its working directory writes to one of its own, gone when it ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/memory.hpp"
#include "core/flint/stoppable.hpp"

namespace corvenna::flint {
namespace {

bool never() noexcept { return false; }

// A host poll that never asks to stop, so that calls move, for the test's lifetime.
class WithPoll {
 public:
  WithPoll() { cancel::set_poll(&never); }
  ~WithPoll() { cancel::set_poll(nullptr); }
};

// The address-space limit for a scope, put back after.
class AddressLimit {
 public:
  explicit AddressLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_AS, &saved_);
    const rlimit lower{bytes, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_AS, &lower), 0);
  }
  ~AddressLimit() { ::setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

// The address space in use now: the first field of statm, in pages.
std::size_t in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// 1 when a call that run_stoppable moves ran in another process, 0 when it ran in this one.
std::uint64_t moves_to_a_process() {
  const pid_t here = ::getpid();
  const pid_t ran_in = run_stoppable([] { return ::getpid(); });
  return ran_in == here ? 0U : 1U;
}

TEST(StoppableMoves, TheRoomLeftUnderALimitDecidesBetweenAThreadAndAProcess) {
  const WithPoll host;
  EXPECT_EQ(moves_to_a_process(), 0U) << "no limit";
  {
    const AddressLimit ample(in_use() + (std::size_t{8} << 30));
    EXPECT_GE(memory::room_left(), std::size_t{7} << 30);
    EXPECT_EQ(moves_to_a_process(), 0U) << "8 GiB left under the limit";
  }
  {
    const AddressLimit tight(in_use() + (std::size_t{512} << 20));
    EXPECT_LT(memory::room_left(), memory::kThreadRoom);
    EXPECT_EQ(moves_to_a_process(), 1U) << "512 MiB left under the limit";
  }
}

TEST(StoppableMoves, ABodyWritesToADirectoryOfItsOwnThatGoesWithIt) {
  const WithPoll host;
  const std::filesystem::path here = std::filesystem::current_path();
  // Both bodies write the same name at once and read back what they wrote; each reports the
  // directory it wrote in.
  auto body = [](std::string text) {
    return [text = std::move(text), own = std::make_shared<ScratchDir>()] {
      std::pair<std::string, std::string> out;
      if (!own->enter()) return out;
      out.first = std::filesystem::current_path().string();
      { std::ofstream("relations") << text; }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream("relations") >> out.second;
      return out;
    };
  };
  std::pair<std::string, std::string> a, b;
  std::thread other([&] { b = run_stoppable(body("second")); });
  a = run_stoppable(body("first"));
  other.join();
  if (a.first.empty() || b.first.empty()) {
    // No working directory of a thread's own here (a sandbox that refuses unshare): the bodies
    // wrote nothing, and their callers run such work in a process instead.
    EXPECT_FALSE(std::filesystem::exists(here / "relations"));
    return;
  }
  EXPECT_EQ(a.second, "first");
  EXPECT_EQ(b.second, "second");
  EXPECT_NE(a.first, b.first);
  EXPECT_NE(a.first, here.string());
  EXPECT_FALSE(std::filesystem::exists(a.first));
  EXPECT_FALSE(std::filesystem::exists(b.first));
  EXPECT_EQ(std::filesystem::current_path(), here);
  EXPECT_FALSE(std::filesystem::exists(here / "relations"));
}

}  // namespace
}  // namespace corvenna::flint
