// corvenna/base: one long call without check points, run where a stop ends it at once.
//
// Code below the libraries that know a way to run such a call (the decimal text of a float of
// millions of digits, in base) hands it to the host's Offload: the Python module runs it in a
// child process that a stop kills (core/flint/stoppable.hpp). Without a host it runs here.
//
//   std::string text = offload::run([](const void* v) { return slow_text(v); }, &value);
#pragma once

#include <atomic>
#include <string>

namespace corvenna::offload {

// Returns job(ctx), rethrows its exception, throws cancel::Interrupted on a stop.
using Offload = std::string (*)(std::string (*job)(const void* ctx), const void* ctx);

namespace detail {
inline std::atomic<Offload> g_offload{nullptr};
}  // namespace detail

// Installs the host's Offload (nullptr removes it). Thread-safe.
inline void install(Offload o) noexcept { detail::g_offload.store(o, std::memory_order_release); }

// job(ctx) through the host's Offload, or here when there is none.
inline std::string run(std::string (*job)(const void*), const void* ctx) {
  const Offload o = detail::g_offload.load(std::memory_order_acquire);
  return o != nullptr ? o(job, ctx) : job(ctx);
}

}  // namespace corvenna::offload
