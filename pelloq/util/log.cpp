/*
 * One atomic pointer holds the sink; release store and acquire load let loggers see it fully
 * constructed.
 */
#include "pelloq/util/log.hpp"

#include <atomic>

namespace pelloq::util::log {
namespace {
std::atomic<Sink*> g_sink{nullptr};
}  // namespace

void set_sink(Sink* sink) noexcept { g_sink.store(sink, std::memory_order_release); }

Sink* current_sink() noexcept { return g_sink.load(std::memory_order_acquire); }

}  // namespace pelloq::util::log
