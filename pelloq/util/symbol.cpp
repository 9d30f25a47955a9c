#include "pelloq/util/symbol.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include <absl/container/flat_hash_map.h>

#include "pelloq/util/fatal.hpp"

namespace pelloq::util {
namespace {

// Slots live in segments of doubling size (segment k holds kFirst << k slots), so a slot never
// moves once written and a reader finds it with two loads and no lock.
constexpr unsigned kFirstBits = 10;
constexpr std::uint64_t kFirst = std::uint64_t{1} << kFirstBits;
constexpr unsigned kSegments = 33 - kFirstBits;  // enough for every 32-bit id

struct Slot {
  const char* data;
  std::uint32_t size;
};

// Texts are copied into blocks that are never freed.
constexpr std::size_t kBlockSize = 64 * 1024;

class Interner {
 public:
  Interner() {
    for (auto& s : segments_) s.store(nullptr, std::memory_order_relaxed);
    (void)add_locked("");  // id 0: the empty text
  }

  std::uint32_t intern(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(text); it != index_.end()) return it->second;
    return add_locked(text);
  }

  std::string_view text(std::uint32_t id) const noexcept {
    auto [seg, off] = locate(id);
    const Slot& s = segments_[seg].load(std::memory_order_acquire)[off];
    return {s.data, s.size};
  }

  std::uint32_t count() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  static std::pair<unsigned, std::uint64_t> locate(std::uint32_t id) noexcept {
    std::uint64_t n = std::uint64_t{id} + kFirst;
    unsigned seg = static_cast<unsigned>(std::bit_width(n)) - 1 - kFirstBits;
    return {seg, n - (kFirst << seg)};
  }

  const char* store_text(std::string_view text) {
    if (text.empty()) return "";
    if (text.size() > kBlockSize / 4) {
      char* own = new char[text.size()];  // kept for the life of the process
      std::memcpy(own, text.data(), text.size());
      return own;
    }
    if (block_left_ < text.size()) {
      block_ = new char[kBlockSize];  // kept for the life of the process
      block_left_ = kBlockSize;
    }
    char* at = block_;
    std::memcpy(at, text.data(), text.size());
    block_ += text.size();
    block_left_ -= text.size();
    return at;
  }

  std::uint32_t add_locked(std::string_view text) {
    std::uint32_t id = count_.load(std::memory_order_relaxed);
    if (id == UINT32_MAX) fatal("InternedSymbol: interner is full");
    auto [seg, off] = locate(id);
    Slot* slots = segments_[seg].load(std::memory_order_relaxed);
    if (slots == nullptr) {
      slots = new Slot[kFirst << seg];  // kept for the life of the process
      segments_[seg].store(slots, std::memory_order_release);
    }
    const char* data = store_text(text);
    slots[off] = Slot{data, static_cast<std::uint32_t>(text.size())};
    index_.emplace(std::string_view(data, text.size()), id);
    count_.store(id + 1, std::memory_order_release);
    return id;
  }

  std::mutex mutex_;
  absl::flat_hash_map<std::string_view, std::uint32_t> index_;
  std::array<std::atomic<Slot*>, kSegments> segments_;
  std::atomic<std::uint32_t> count_{0};
  char* block_ = nullptr;
  std::size_t block_left_ = 0;
};

Interner& interner() {
  static Interner* const the = new Interner();  // never destroyed: symbols outlive statics
  return *the;
}

// Each thread remembers the texts it has interned, so re-interning a known name (the common
// case while parsing) takes no lock. Entries point into the interner's permanent storage.
struct ThreadCache {
  absl::flat_hash_map<std::string_view, std::uint32_t> ids;
};

}  // namespace

InternedSymbol InternedSymbol::intern(std::string_view text) {
  thread_local ThreadCache cache;
  if (auto it = cache.ids.find(text); it != cache.ids.end()) return InternedSymbol(it->second);
  Interner& in = interner();
  std::uint32_t id = in.intern(text);
  cache.ids.emplace(in.text(id), id);
  return InternedSymbol(id);
}

InternedSymbol InternedSymbol::from_id(std::uint32_t id) {
  if (id >= interner().count()) fatal("InternedSymbol: id out of range");
  return InternedSymbol(id);
}

std::string_view InternedSymbol::str() const noexcept { return interner().text(id_); }

std::uint32_t interned_symbol_count() noexcept { return interner().count(); }

}  // namespace pelloq::util
