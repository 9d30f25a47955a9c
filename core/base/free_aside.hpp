// corvenna/base: freeing a large structure without making the caller wait for it.
//
// A structure of a million nodes (an e-graph's tables, a formula, a copy of an expression) takes
// a tenth of a second to free, which a stop would wait for and an answer would be held back by.
// free_aside hands it to the freeing thread:
//
//   ~Holder() { if (large) memory::free_aside(std::move(tables_)); }
//
// What is handed over must share nothing another thread uses.
//
// One thread frees everything set aside, in order, from a queue: it is started by the first
// free_aside and kept for the life of the process. A thread of its own for each structure had no
// bound, and a burst of large frees started as many threads, each with its stack and its heap
// arena. At most kMaxPending structures wait; past that, and where no thread can be had, the
// structure is freed by the caller, so that what waits stays bounded.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/memory.hpp"

namespace corvenna::memory {

namespace detail {

// What is set aside, its type erased: freeing it is deleting it.
struct Aside {
  virtual ~Aside() = default;
};

template <class T>
struct AsideOf final : Aside {
  explicit AsideOf(T&& v) : value(std::move(v)) {}
  T value;
};

class AsideQueue {
 public:
  static constexpr std::size_t kMaxPending = 64;

  // The process's queue; never destroyed, since its thread may still be freeing at exit.
  static AsideQueue& get() {
    static AsideQueue* const queue = new AsideQueue;
    return *queue;
  }

  // Takes item for the freeing thread, starting the thread first if there is none. False, with
  // item untouched, when the thread cannot be started or kMaxPending items already wait.
  bool push(std::unique_ptr<Aside>& item) noexcept {
    try {
      const std::lock_guard lock(m_);
      if (pending_.size() >= kMaxPending) return false;
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      pending_.push_back(std::move(item));
    } catch (...) {  // no thread, or no memory for one or for the queue's block
      return false;
    }
    cv_.notify_one();
    return true;
  }

 private:
  AsideQueue() {
    // A child made by fork has none of the parent's threads: the lock is taken around the fork so
    // that the child finds it free, and the child starts a thread of its own if it needs one. What
    // waited is the parent's to free; in the child it is left as it is.
    pthread_atfork([] { get().m_.lock(); }, [] { get().m_.unlock(); },
                   [] {
                     AsideQueue& q = get();
                     for (auto& item : q.pending_) static_cast<void>(item.release());
                     q.pending_.clear();
                     q.started_ = false;
                     q.m_.unlock();
                   });
  }

  [[noreturn]] void run() noexcept {
    for (;;) {
      std::unique_ptr<Aside> next;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return !pending_.empty(); });
        next = std::move(pending_.front());
        pending_.pop_front();
      }
      next.reset();  // outside the lock: a push never waits for a free
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Aside>> pending_;  // guarded by m_
  bool started_ = false;                        // guarded by m_
};

}  // namespace detail

// Frees `owned` on the freeing thread. Where that thread cannot take it (see above), and under an
// address-space limit (where the C library ends the process when a new thread finds no room for
// its thread-local storage), it is freed here, before the call returns.
template <class T>
void free_aside(T owned) noexcept {
  if (!room_for_a_thread()) {
    T gone(std::move(owned));
    return;
  }
  std::unique_ptr<detail::Aside> item;
  try {
    item = std::make_unique<detail::AsideOf<T>>(std::move(owned));
  } catch (...) {  // no memory for the holder: owned, untouched, dies here
    return;
  }
  if (!detail::AsideQueue::get().push(item)) item.reset();
}

}  // namespace corvenna::memory
