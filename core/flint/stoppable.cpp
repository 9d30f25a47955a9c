#include "core/flint/stoppable.hpp"

#include <flint/flint.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace corvenna::flint::detail {

namespace {

// How often the waiting caller looks for a stop: well inside the poll interval, so that the
// interval itself, not this wait, sets the latency.
constexpr std::chrono::milliseconds kWaitSlice{5};

// Workers whose caller has left them and that have not ended yet. Trivially destructible, so a
// worker still running while the process exits never meets a destroyed object of ours.
std::atomic<int> g_abandoned{0};

void worker(std::shared_ptr<StoppableJob> job) noexcept {
  job->run();
  bool left;
  {
    const std::lock_guard lock(job->m);
    job->done = true;
    left = job->abandoned;
  }
  job->cv.notify_all();
  // An abandoned job's value and inputs go with the last owner, this thread: free them before
  // FLINT's caches, which they may have been drawn from.
  job.reset();
  flint_cleanup();
  if (left) g_abandoned.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void run_on_worker(const std::shared_ptr<StoppableJob>& job) {
  while (g_abandoned.load(std::memory_order_acquire) >= kMaxAbandoned) {
    std::this_thread::sleep_for(kWaitSlice);
    cancel::check();
  }
  std::thread(worker, job).detach();
  std::unique_lock lock(job->m);
  while (!job->done) {
    job->cv.wait_for(lock, kWaitSlice);
    if (job->done) break;
    lock.unlock();
    try {
      cancel::check();
    } catch (...) {
      lock.lock();
      if (!job->done) {
        job->abandoned = true;
        g_abandoned.fetch_add(1, std::memory_order_acq_rel);
      }
      throw;
    }
    lock.lock();
  }
}

}  // namespace corvenna::flint::detail
