// corvenna/flint: one long FLINT call that a stop can leave.
//
// FLINT's long routines (integer and polynomial factorisation, root finding) have no check point
// of ours inside, and one call can run for many seconds. run_stoppable runs such a call on a
// thread of its own and waits for it, asking cancel::check() every few milliseconds. When the
// host asks to stop, the caller unwinds with cancel::Interrupted at once and the call is
// abandoned: it runs on to its end on its own thread, drops its result, frees its FLINT caches
// (flint_cleanup) and the thread ends. Its memory comes back then; nothing the caller owns is
// touched by it, so the pool and every earlier result stay as they were.
//
// That asks three things of the body:
//  - it owns everything it reads: inputs captured by value as GMP or plain values, never a
//    reference into the caller's objects (they are gone when an abandoned call goes on);
//  - it builds and clears its own FLINT objects and returns plain values (GMP integers, vectors).
//    No FLINT object crosses threads, so FLINT's thread-local caches of either thread never hold
//    the other's blocks;
//  - it calls no cancel::check (the poll belongs to the caller's thread) and nothing of Python.
// An exception of the body (std::bad_alloc from the allocation hooks) is rethrown to the caller.
//
//   auto primes = run_stoppable([n = to_mpz(x)] { fmpz_t f; ...; return vector_of_mpz; });
//
// With no host poll installed nobody can ask to stop, and the body simply runs on the caller's
// thread. So does a call the caller knows to be short (offload = false): a thread costs tens of
// microseconds.
//
// Abandoned calls still use a core each until they end. At most kMaxAbandoned run at a time: a
// new call waits (stoppably) for one of them to end before it starts a thread of its own.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/cancel.hpp"

namespace corvenna::flint {

inline constexpr int kMaxAbandoned = 4;

namespace detail {

class StoppableJob {
 public:
  virtual ~StoppableJob() = default;
  // On the worker: runs the body, records its value or exception.
  virtual void run() noexcept = 0;

  std::mutex m;
  std::condition_variable cv;
  bool done = false;       // guarded by m
  bool abandoned = false;  // guarded by m
  std::exception_ptr error;
};

// Starts the worker for job (waiting, stoppably, while kMaxAbandoned calls are still running),
// then waits for it with check points; an Interrupted leaves the job abandoned.
void run_on_worker(const std::shared_ptr<StoppableJob>& job);

template <class R, class F>
class TypedJob final : public StoppableJob {
 public:
  explicit TypedJob(F&& body) : body_(std::move(body)) {}
  void run() noexcept override {
    try {
      value.emplace(body_());
    } catch (...) {
      error = std::current_exception();
    }
  }
  std::optional<R> value;

 private:
  F body_;
};

}  // namespace detail

// Whether a stop can be asked at all (a host poll is installed).
inline bool stop_possible() noexcept {
  return cancel::detail::g_poll.load(std::memory_order_relaxed) != nullptr;
}

// body() on a worker thread that a stop abandons (see above); inline when offload is false or
// no stop can be asked.
template <class F>
auto run_stoppable(F body, bool offload = true) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "the body returns a value");
  cancel::check();
  if (!offload || !stop_possible()) return body();
  auto job = std::make_shared<detail::TypedJob<R, F>>(std::move(body));
  detail::run_on_worker(job);
  if (job->error) std::rethrow_exception(job->error);
  return std::move(*job->value);
}

}  // namespace corvenna::flint
