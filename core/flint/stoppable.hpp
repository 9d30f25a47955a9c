// corvenna/flint: one long FLINT call that a stop can leave or end.
//
// FLINT's long routines (integer and polynomial factorisation, root finding) have no check point
// of ours inside, and one call can run for many seconds. Two ways run such a call so that the
// caller can leave it when the host asks to stop (cancel::check() is asked every few
// milliseconds while it waits); the caller then unwinds with cancel::Interrupted at once, and
// nothing it owns is touched by the call, so the pool and every earlier result stay as they were.
//
// run_stoppable: on a thread of its own, for calls whose time the input's size bounds (polynomial
// arithmetic, factorisation of a polynomial). A thread costs tens of microseconds; a process, the
// other way, a millisecond to tens of them (the page tables of the caller's memory are copied, and
// each page the caller writes afterwards faults once), too much for calls of a millisecond.
// Nothing stops a thread inside FLINT: a stopped call's thread is left to run to its end at low
// priority (SCHED_BATCH, nice 10), so that the calls after the stop run as in a fresh
// interpreter. At most kMaxAbandoned are left running; a call that finds that many does not wait
// for them but runs in a process. So does a call under an address-space limit that leaves less
// than memory::kThreadRoom: memory can run out inside the body, which a thread cannot survive
// (the C library also ends the process when a new thread cannot get its thread-local storage),
// where a process reports it.
//
// run_killable: in a child process (fork) that a stop kills, for calls with no useful bound on
// their time (the factorisation of a large integer can run for hours): the work ends with the
// stop and its memory goes back to the system. The child has a copy of the caller's memory as it
// was at the call, works in a private directory of its own (removed once it is reaped, so that
// what it writes there neither meets another call's files nor outlives it), and answers through
// a pipe that only its caller reads; its caller waits for its process id alone.
//
// Either way the body
//  - works on what it captured (by value: a left thread outlives the caller's objects) and changes
//    nothing outside itself (in a child the change would be made in the child only);
//  - builds and clears its own FLINT objects and returns a plain value that `wire` can write:
//    numbers, GMP integers and rationals, strings, vectors, pairs, optionals, ordered maps, and
//    aggregates of these (up to six fields). No FLINT object crosses threads, so FLINT's
//    thread-local caches of either thread never hold the other's blocks;
//  - calls no cancel::check (the poll belongs to the caller) and nothing of Python.
// An exception of the body is rethrown to the caller (from a child: std::bad_alloc as itself, a
// fatal stop or any other exception as FatalError with its text).
//
//   auto primes = run_killable([n = to_mpz(x)] { fmpz_t f; ...; return vector_of_mpz; });
//
// With no host poll installed nobody can ask to stop, and the body simply runs on the caller's
// thread. So does a call the caller knows to be short (offload = false); such a caller should
// build the body's copies only when moves_off(offload) says the work will move, so that a short
// call pays nothing for the mechanism. A call that must move but finds neither a thread nor a
// process (a process limit) is refused at once with Unmovable: run here, nothing could stop it.
#pragma once

#include <gmpxx.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/stop_declaration.hpp"

namespace corvenna::flint {

inline constexpr int kMaxAbandoned = 4;

// A long call that neither a thread nor a process could be started for: it is not run, since on
// the caller's thread no stop could reach it.
class Unmovable : public corvenna::FatalError {
 public:
  Unmovable();
};

// A fresh temporary directory (under TMPDIR, else /tmp), removed with what was left in it when
// this goes, or when the process exits first (after any thread working in it is done: see
// enter); path() is null when none could be made. The caller makes it before the work that
// writes there starts, so that a process the work runs in, killed by a stop, never has to
// clean up after itself.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const char* path() const noexcept {
    return path_.empty() ? nullptr : path_.c_str();
  }

  // Makes it the working directory of the calling thread alone (its file-system context
  // unshared from the process's), for a body that writes files to the current directory
  // (FLINT 2's quadratic sieve): only off the caller's thread (on a worker, or in a child), as
  // the caller's working directory is the process's. False where the thread cannot have it.
  // Until the thread is done with it (leave, or this goes) an exiting process waits for that
  // thread before it removes the directory: removed under it, the sieve would read a file that
  // is gone.
  [[nodiscard]] bool enter() noexcept;
  void leave() noexcept;

 private:
  friend struct ScratchRegistry;
  std::string path_;
  int user_ = 0;      // the thread working in it (guarded by the registry's lock)
  bool removed_ = false;  // by the exit (guarded by the registry's lock)
  int owner_ = 0;     // the process that made it
};

// What a file-writing body found missing where it was to write: nothing, a free file
// descriptor, or a directory of its own that it can write.
enum class Missing : std::uint8_t { kNothing = 0, kDescriptor = 1, kDirectory = 2 };

// Whether the current directory may take a file now: a file can be created in it (which a
// deleted or read-only directory, or a process out of descriptors, cannot) and, in a child of
// ours, it is the child's own (a child working where its caller does would leave its files there
// when a stop kills it).
[[nodiscard]] Missing probe_here() noexcept;

// The same for the directory `dir` (a file is created there by a name of its own and removed).
[[nodiscard]] Missing probe_dir(const char* dir) noexcept;

// The plain values a body may return, written to bytes in the child and read back in the caller.
namespace wire {

struct Reader {
  std::string_view rest;
  // The next n bytes; a message cut short is a broken invariant.
  const char* take(std::size_t n);
  // The message must be read to its end.
  void finish() const;
};

template <class T>
struct Codec;

template <class T>
void put(std::string& out, const T& v) {
  Codec<T>::put(out, v);
}
template <class T>
T get(Reader& in) {
  return Codec<T>::get(in);
}

template <class T>
  requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
struct Codec<T> {
  static void put(std::string& out, T v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
  static T get(Reader& in) {
    T v;
    std::memcpy(&v, in.take(sizeof v), sizeof v);
    return v;
  }
};

template <>
struct Codec<mpz_class> {
  static void put(std::string& out, const mpz_class& v);
  static mpz_class get(Reader& in);
};

template <>
struct Codec<std::string> {
  static void put(std::string& out, const std::string& v) {
    wire::put<std::uint64_t>(out, v.size());
    out.append(v);
  }
  static std::string get(Reader& in) {
    const auto n = static_cast<std::size_t>(wire::get<std::uint64_t>(in));
    return std::string(in.take(n), n);
  }
};

template <>
struct Codec<mpq_class> {
  static void put(std::string& out, const mpq_class& v) {
    wire::put(out, v.get_num());
    wire::put(out, v.get_den());
  }
  static mpq_class get(Reader& in) {
    mpq_class q;
    q.get_num() = wire::get<mpz_class>(in);
    q.get_den() = wire::get<mpz_class>(in);
    return q;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void put(std::string& out, const std::vector<T>& v) {
    wire::put<std::uint64_t>(out, v.size());
    if constexpr (std::is_arithmetic_v<T>) {
      out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    } else {
      for (const T& e : v) wire::put(out, e);
    }
  }
  static std::vector<T> get(Reader& in) {
    const auto n = static_cast<std::size_t>(wire::get<std::uint64_t>(in));
    std::vector<T> v;
    if constexpr (std::is_arithmetic_v<T>) {
      const char* p = in.take(n * sizeof(T));
      v.resize(n);
      // An empty vector's data() may be null, which memcpy may not be given even for no bytes.
      if (n != 0) std::memcpy(v.data(), p, n * sizeof(T));
    } else {
      // Every element is at least a byte: a corrupt count cannot ask for more than the message.
      v.reserve(std::min(n, in.rest.size()));
      for (std::size_t i = 0; i < n; ++i) v.push_back(wire::get<T>(in));
    }
    return v;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void put(std::string& out, const std::pair<A, B>& v) {
    wire::put(out, v.first);
    wire::put(out, v.second);
  }
  static std::pair<A, B> get(Reader& in) {
    A a = wire::get<A>(in);
    return {std::move(a), wire::get<B>(in)};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void put(std::string& out, const std::optional<T>& v) {
    wire::put<bool>(out, v.has_value());
    if (v) wire::put(out, *v);
  }
  static std::optional<T> get(Reader& in) {
    if (!wire::get<bool>(in)) return std::nullopt;
    return wire::get<T>(in);
  }
};

// Ordered maps (std::map, absl::btree_map): written in order, rebuilt with end hints.
template <class M>
  requires requires(M m, typename M::key_type k, typename M::mapped_type v) {
    m.emplace_hint(m.end(), std::move(k), std::move(v));
    m.key_comp();
  }
struct Codec<M> {
  static void put(std::string& out, const M& m) {
    wire::put<std::uint64_t>(out, m.size());
    for (const auto& [k, v] : m) {
      wire::put(out, k);
      wire::put(out, v);
    }
  }
  static M get(Reader& in) {
    const auto n = static_cast<std::size_t>(wire::get<std::uint64_t>(in));
    M m;
    for (std::size_t i = 0; i < n; ++i) {
      auto k = wire::get<typename M::key_type>(in);
      m.emplace_hint(m.end(), std::move(k), wire::get<typename M::mapped_type>(in));
    }
    return m;
  }
};

namespace detail {
// Converts to any field type: T{AnyField x N} compiles when T is an aggregate of at least N fields.
struct AnyField {
  template <class U>
  operator U() const;  // NOLINT(google-explicit-constructor): only named in unevaluated context
};

template <class T, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
  return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

template <class T, std::size_t N = 0>
constexpr std::size_t field_count() {
  if constexpr (N < 6 && takes<T>(std::make_index_sequence<N + 1>{}))
    return field_count<T, N + 1>();
  else
    return N;
}

// f(field...) over the aggregate's fields.
template <class T, class F>
decltype(auto) with_fields(T& v, F&& f) {
  constexpr std::size_t n = field_count<std::remove_const_t<T>>();
  static_assert(n >= 1, "run_stoppable: the body's value is not one wire can write");
  if constexpr (n == 1) {
    auto& [a] = v;
    return f(a);
  } else if constexpr (n == 2) {
    auto& [a, b] = v;
    return f(a, b);
  } else if constexpr (n == 3) {
    auto& [a, b, c] = v;
    return f(a, b, c);
  } else if constexpr (n == 4) {
    auto& [a, b, c, d] = v;
    return f(a, b, c, d);
  } else if constexpr (n == 5) {
    auto& [a, b, c, d, e] = v;
    return f(a, b, c, d, e);
  } else {
    auto& [a, b, c, d, e, g] = v;
    return f(a, b, c, d, e, g);
  }
}
}  // namespace detail

// Aggregates (a struct of plain fields), field by field.
template <class T>
  requires(std::is_aggregate_v<T> && std::is_class_v<T>)
struct Codec<T> {
  static void put(std::string& out, const T& v) {
    detail::with_fields(v, [&out](const auto&... f) { (wire::put(out, f), ...); });
  }
  static T get(Reader& in) {
    T v{};
    detail::with_fields(v, [&in](auto&... f) {
      ((f = wire::get<std::remove_cvref_t<decltype(f)>>(in)), ...);
    });
    return v;
  }
};

}  // namespace wire

namespace detail {

// In the child: calls the body and writes its value after the status byte.
using Produce = void (*)(void* body, std::string& out);

// Runs produce(body, ...) in a child process and returns what it wrote, waiting with check points;
// an Interrupted kills the child first. Rethrows the body's exception; Unmovable when no child
// could be made. The move is reported as `as`: a worker's stage that falls back to a child moves
// as the worker its entry declared.
std::string run_in_child(Produce produce, void* body, stops::Move as = stops::kChild);

// body() in a child process.
template <class F>
auto in_process(F& body, stops::Move as = stops::kChild) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  const Produce produce = [](void* b, std::string& out) { wire::put(out, (*static_cast<F*>(b))()); };
  const std::string message = run_in_child(produce, &body, as);
  wire::Reader in{message};
  R value = wire::get<R>(in);
  in.finish();
  return value;
}

class StoppableJob {
 public:
  virtual ~StoppableJob() = default;
  // On the worker: runs the body, records its value or exception.
  virtual void run() noexcept = 0;

  std::mutex m;
  std::condition_variable cv;
  bool done = false;  // guarded by m
  // Set by the caller that leaves the job, and the worker's thread id, set by the worker as it
  // starts: whichever of the two comes second sees the other and lowers the worker's priority.
  // Atomic rather than under m, so that a starting worker never waits for its caller.
  std::atomic<bool> abandoned{false};
  std::atomic<int> tid{0};
  std::exception_ptr error;
};

// Starts a worker for job and waits for it with check points; an Interrupted leaves the job
// abandoned at low priority. False, with the job untouched, when no worker may be started
// (kMaxAbandoned are left running, the address space is short, or the thread cannot be made).
bool run_on_worker(const std::shared_ptr<StoppableJob>& job);

template <class R, class F>
class TypedJob final : public StoppableJob {
 public:
  explicit TypedJob(F&& body) : body(std::move(body)) {}
  void run() noexcept override {
    try {
      value.emplace(body());
    } catch (...) {
      error = std::current_exception();
    }
  }
  std::optional<R> value;
  F body;
};

}  // namespace detail

// Whether a stop can be asked at all (a host poll is installed).
inline bool stop_possible() noexcept {
  return cancel::detail::g_poll.load(std::memory_order_relaxed) != nullptr;
}

// Whether run_stoppable or run_killable with this `offload` moves the work off this thread: when
// not, the caller can run the work on its own data instead of building a body that owns copies.
inline bool moves_off(bool offload) noexcept { return offload && stop_possible(); }

// body() on a worker thread that a stop leaves (see above), or in a process when no thread may be
// started; inline when offload is false or no stop can be asked.
template <class F>
auto run_stoppable(F body, bool offload = true) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "the body returns a value");
  cancel::check();
  if (!offload || !stop_possible()) return body();
  auto job = std::make_shared<detail::TypedJob<R, F>>(std::move(body));
  if (!detail::run_on_worker(job)) return detail::in_process(job->body, stops::kWorker);
  if (job->error) std::rethrow_exception(job->error);
  return std::move(*job->value);
}

// body() in a child process that a stop kills (see above); inline when offload is false or no
// stop can be asked.
template <class F>
auto run_killable(F body, bool offload = true) -> std::invoke_result_t<F&> {
  static_assert(!std::is_void_v<std::invoke_result_t<F&>>, "the body returns a value");
  cancel::check();
  if (!offload || !stop_possible()) return body();
  return detail::in_process(body);
}

}  // namespace corvenna::flint
