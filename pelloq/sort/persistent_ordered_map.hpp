// Persistent ordered map with constant-time copies.
//
// Multiset contents are copied out of their sort's table on every primitive call; with this map
// such a copy shares all nodes, and an insert, update or erase copies only the nodes on its path
// (a treap, so O(log n) expected). Nodes are immutable and shared through counted pointers.
//
//   PersistentOrderedMap<std::uint64_t, std::uint64_t> m;
//   m.insert_or_assign(3, 1);
//   auto copy = m;              // O(1)
//   m.erase(3);                 // `copy` still holds 3
//
// Keys are kept in `Less` order; `for_each` visits them ascending without recursion. Treap
// priorities come from a process-wide random key, so no input can shape a degenerate tree.

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace pelloq::sort {

namespace detail {
// One random key per process for treap priorities.
inline std::uint64_t treap_priority_key() {
  static const std::uint64_t key = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return key;
}
inline std::uint64_t mix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
}  // namespace detail

template <class K, class V, class KeyHash = std::hash<K>, class Less = std::less<K>>
class PersistentOrderedMap {
 public:
  PersistentOrderedMap() = default;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  [[nodiscard]] const V* find(const K& key) const {
    const Node* n = root_.get();
    while (n != nullptr) {
      if (Less{}(key, n->key)) {
        n = n->left.get();
      } else if (Less{}(n->key, key)) {
        n = n->right.get();
      } else {
        return &n->value;
      }
    }
    return nullptr;
  }

  // The smallest entry, or nullptr for the empty map.
  [[nodiscard]] std::pair<const K*, const V*> first() const {
    const Node* n = root_.get();
    if (n == nullptr) return {nullptr, nullptr};
    while (n->left) n = n->left.get();
    return {&n->key, &n->value};
  }

  void insert_or_assign(K key, V value) {
    const std::uint64_t prio = priority(key);
    bool added = false;
    root_ = insert_at(root_, std::move(key), std::move(value), prio, added);
    if (added) ++size_;
  }

  // Removes `key`; answers whether it was present.
  bool erase(const K& key) {
    if (find(key) == nullptr) return false;
    root_ = erase_at(root_, key);
    --size_;
    return true;
  }

  // Calls f(key, value) for every entry in ascending key order.
  template <class F>
  void for_each(F&& f) const {
    std::vector<const Node*> stack;
    const Node* n = root_.get();
    while (n != nullptr || !stack.empty()) {
      while (n != nullptr) {
        stack.push_back(n);
        n = n->left.get();
      }
      n = stack.back();
      stack.pop_back();
      f(n->key, n->value);
      n = n->right.get();
    }
  }

  friend bool operator==(const PersistentOrderedMap& a, const PersistentOrderedMap& b) {
    if (a.size_ != b.size_) return false;
    if (a.root_ == b.root_) return true;
    std::vector<std::pair<const K*, const V*>> left;
    left.reserve(a.size_);
    a.for_each([&](const K& k, const V& v) { left.emplace_back(&k, &v); });
    std::size_t i = 0;
    bool equal = true;
    b.for_each([&](const K& k, const V& v) {
      if (!equal) return;
      const auto& [lk, lv] = left[i++];
      if (Less{}(*lk, k) || Less{}(k, *lk) || !(*lv == v)) equal = false;
    });
    return equal;
  }

 private:
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  struct Node {
    K key;
    V value;
    std::uint64_t prio;
    NodePtr left, right;
  };

  static std::uint64_t priority(const K& key) {
    return detail::mix64(static_cast<std::uint64_t>(KeyHash{}(key)) ^ detail::treap_priority_key());
  }

  static NodePtr make(const Node& base, NodePtr left, NodePtr right) {
    return std::make_shared<const Node>(
        Node{base.key, base.value, base.prio, std::move(left), std::move(right)});
  }

  // Splits `n` (which does not hold `key`) into the entries below and above `key`.
  static std::pair<NodePtr, NodePtr> split(const NodePtr& n, const K& key) {
    if (!n) return {nullptr, nullptr};
    if (Less{}(n->key, key)) {
      auto [l, r] = split(n->right, key);
      return {make(*n, n->left, std::move(l)), std::move(r)};
    }
    auto [l, r] = split(n->left, key);
    return {std::move(l), make(*n, std::move(r), n->right)};
  }

  static NodePtr merge(const NodePtr& a, const NodePtr& b) {
    if (!a) return b;
    if (!b) return a;
    if (a->prio >= b->prio) return make(*a, a->left, merge(a->right, b));
    return make(*b, merge(a, b->left), b->right);
  }

  static NodePtr insert_at(const NodePtr& n, K key, V value, std::uint64_t prio, bool& added) {
    if (!n) {
      added = true;
      return std::make_shared<const Node>(
          Node{std::move(key), std::move(value), prio, nullptr, nullptr});
    }
    if (Less{}(key, n->key)) {
      if (prio > n->prio) {  // heap order: `key` cannot lie below `n`
        added = true;
        auto [l, r] = split(n, key);
        return std::make_shared<const Node>(
            Node{std::move(key), std::move(value), prio, std::move(l), std::move(r)});
      }
      return make(*n, insert_at(n->left, std::move(key), std::move(value), prio, added), n->right);
    }
    if (Less{}(n->key, key)) {
      if (prio > n->prio) {
        added = true;
        auto [l, r] = split(n, key);
        return std::make_shared<const Node>(
            Node{std::move(key), std::move(value), prio, std::move(l), std::move(r)});
      }
      return make(*n, n->left, insert_at(n->right, std::move(key), std::move(value), prio, added));
    }
    return std::make_shared<const Node>(Node{n->key, std::move(value), n->prio, n->left, n->right});
  }

  static NodePtr erase_at(const NodePtr& n, const K& key) {
    if (Less{}(key, n->key)) return make(*n, erase_at(n->left, key), n->right);
    if (Less{}(n->key, key)) return make(*n, n->left, erase_at(n->right, key));
    return merge(n->left, n->right);
  }

  NodePtr root_;
  std::size_t size_ = 0;
};

}  // namespace pelloq::sort
