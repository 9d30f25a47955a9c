// Persistent hash map with constant-time snapshots.
//
// The sort solver snapshots its assignment on every `AllOf` and `OneOf` update and restores or
// swaps snapshots freely, so copies must be O(1) and an insert must leave every other copy
// untouched. This is a hash array mapped trie: 32-way nodes addressed by five bits of a 64-bit
// hash, immutable and shared between copies through counted pointers. An insert copies only the
// nodes on its path (at most 13 plus a collision list).
//
//   PersistentHashMap<Key, Value, KeyHash> a(seed);
//   a.insert(k, v);
//   auto snapshot = a;            // O(1), shares every node
//   a.insert(k2, v2);             // snapshot still lacks k2
//
// The map only grows: there is no erase, since the solver never removes an entry except by
// restoring a snapshot. Iteration order is unspecified and is deliberately not offered.

#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace pelloq::constraint {

template <class K, class V, class KeyHash, class KeyEq = std::equal_to<K>>
class PersistentHashMap {
 public:
  // `seed` keys the hash so that no input can force a deep collision chain on purpose.
  explicit PersistentHashMap(std::uint64_t seed) : seed_(seed) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  // The value stored under `key`, or nullptr. The pointer lives as long as any copy that shares
  // the node holding it.
  [[nodiscard]] const V* find(const K& key) const {
    const std::uint64_t h = hash_of(key);
    const Node* node = root_.get();
    unsigned shift = 0;
    while (node != nullptr) {
      if (shift >= kHashBits) {
        for (const Entry& e : node->entries) {
          const Leaf& leaf = std::get<Leaf>(e);
          if (leaf.hash == h && KeyEq{}(leaf.key, key)) return &leaf.value;
        }
        return nullptr;
      }
      const std::uint32_t bit = 1u << ((h >> shift) & kMask);
      if ((node->bitmap & bit) == 0) return nullptr;
      const Entry& e = node->entries[slot(node->bitmap, bit)];
      if (const Leaf* leaf = std::get_if<Leaf>(&e)) {
        return (leaf->hash == h && KeyEq{}(leaf->key, key)) ? &leaf->value : nullptr;
      }
      node = std::get<NodePtr>(e).get();
      shift += kBits;
    }
    return nullptr;
  }

  [[nodiscard]] bool contains(const K& key) const { return find(key) != nullptr; }

  // Inserts (key, value) when `key` is absent and answers true; leaves the map as it is and
  // answers false when the key is present. Other copies of the map never see the change.
  bool insert(K key, V value) {
    const std::uint64_t h = hash_of(key);
    Leaf leaf{h, std::move(key), std::move(value)};
    if (!root_) {
      auto node = std::make_shared<Node>();
      node->bitmap = 1u << (h & kMask);
      node->entries.emplace_back(std::move(leaf));
      root_ = std::move(node);
      ++size_;
      return true;
    }
    NodePtr fresh = insert_at(root_, 0, std::move(leaf));
    if (!fresh) return false;
    root_ = std::move(fresh);
    ++size_;
    return true;
  }

 private:
  static constexpr unsigned kBits = 5;
  static constexpr std::uint64_t kMask = 31;
  static constexpr unsigned kHashBits = 64;

  struct Leaf {
    std::uint64_t hash;
    K key;
    V value;
  };
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  using Entry = std::variant<Leaf, NodePtr>;
  // Below the last hash level a node is a plain list of leaves with one full hash.
  struct Node {
    std::uint32_t bitmap = 0;
    std::vector<Entry> entries;
  };

  static std::size_t slot(std::uint32_t bitmap, std::uint32_t bit) {
    return static_cast<std::size_t>(std::popcount(bitmap & (bit - 1)));
  }

  std::uint64_t hash_of(const K& key) const {
    // splitmix64 finaliser over the key's own hash and the map's seed.
    std::uint64_t z = static_cast<std::uint64_t>(KeyHash{}(key)) ^ seed_;
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // A new node holding two leaves whose hashes agree below `shift`.
  static NodePtr pair_node(unsigned shift, Leaf a, Leaf b) {
    auto node = std::make_shared<Node>();
    if (shift >= kHashBits) {
      node->entries.emplace_back(std::move(a));
      node->entries.emplace_back(std::move(b));
      return node;
    }
    const unsigned ia = static_cast<unsigned>((a.hash >> shift) & kMask);
    const unsigned ib = static_cast<unsigned>((b.hash >> shift) & kMask);
    if (ia == ib) {
      node->bitmap = 1u << ia;
      node->entries.emplace_back(pair_node(shift + kBits, std::move(a), std::move(b)));
    } else {
      node->bitmap = (1u << ia) | (1u << ib);
      if (ia < ib) {
        node->entries.emplace_back(std::move(a));
        node->entries.emplace_back(std::move(b));
      } else {
        node->entries.emplace_back(std::move(b));
        node->entries.emplace_back(std::move(a));
      }
    }
    return node;
  }

  // The copy of `node` with `leaf` added, or nullptr when its key is already present.
  static NodePtr insert_at(const NodePtr& node, unsigned shift, Leaf leaf) {
    if (shift >= kHashBits) {
      for (const Entry& e : node->entries) {
        const Leaf& other = std::get<Leaf>(e);
        if (other.hash == leaf.hash && KeyEq{}(other.key, leaf.key)) return nullptr;
      }
      auto copy = std::make_shared<Node>(*node);
      copy->entries.emplace_back(std::move(leaf));
      return copy;
    }
    const std::uint32_t bit = 1u << ((leaf.hash >> shift) & kMask);
    const std::size_t pos = slot(node->bitmap, bit);
    if ((node->bitmap & bit) == 0) {
      auto copy = std::make_shared<Node>();
      copy->bitmap = node->bitmap | bit;
      copy->entries.reserve(node->entries.size() + 1);
      copy->entries.insert(copy->entries.end(), node->entries.begin(),
                           node->entries.begin() + static_cast<std::ptrdiff_t>(pos));
      copy->entries.emplace_back(std::move(leaf));
      copy->entries.insert(copy->entries.end(),
                           node->entries.begin() + static_cast<std::ptrdiff_t>(pos),
                           node->entries.end());
      return copy;
    }
    const Entry& e = node->entries[pos];
    Entry replacement;
    if (const Leaf* other = std::get_if<Leaf>(&e)) {
      if (other->hash == leaf.hash && KeyEq{}(other->key, leaf.key)) return nullptr;
      replacement = pair_node(shift + kBits, *other, std::move(leaf));
    } else {
      NodePtr child = insert_at(std::get<NodePtr>(e), shift + kBits, std::move(leaf));
      if (!child) return nullptr;
      replacement = std::move(child);
    }
    auto copy = std::make_shared<Node>(*node);
    copy->entries[pos] = std::move(replacement);
    return copy;
  }

  NodePtr root_;
  std::size_t size_ = 0;
  std::uint64_t seed_;
};

}  // namespace pelloq::constraint
