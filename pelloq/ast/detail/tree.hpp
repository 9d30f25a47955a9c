// Destroying, copying and comparing trees whose nodes own their children in a std::vector,
// without recursion: program text may nest as deep as memory allows, far deeper than the C
// stack would survive one frame per level.
//
// A node type T is described by a traits type with
//   static std::vector<T>* kids(T&) noexcept;              the children, or null for a leaf
//   static const std::vector<T>* kids(const T&) noexcept;
//   static T shallow_copy(const T&);                       the node with no children
//   static bool shallow_equal(const T&, const T&);         same node, children aside
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace pelloq::ast::detail {

// Empties `items` of everything below its elements, leaving them childless, so that destroying
// them afterwards recurses no further. Child lists move whole (three pointers each) to a heap
// worklist and die there one at a time, after their own children have moved on.
template <class Traits, class T>
void drain_tree(std::vector<T>& items) noexcept {
  auto has_kids = [](T& t) {
    std::vector<T>* k = Traits::kids(t);
    return k != nullptr && !k->empty();
  };
  bool deep = false;
  for (T& t : items) {
    if (has_kids(t)) {
      deep = true;
      break;
    }
  }
  if (!deep) return;
  std::vector<std::vector<T>> work;
  auto steal = [&](std::vector<T>& level) {
    for (T& t : level) {
      if (has_kids(t)) work.push_back(std::move(*Traits::kids(t)));  // leaves t's list empty
    }
  };
  steal(items);
  while (!work.empty()) {
    std::vector<T> level = std::move(work.back());
    work.pop_back();
    steal(level);
  }
}

// Fills the empty `dst` with a deep copy of `src`, level by level.
template <class Traits, class T>
void copy_tree(const std::vector<T>& src, std::vector<T>& dst) {
  struct Job {
    const std::vector<T>* from;
    std::vector<T>* to;
  };
  std::vector<Job> jobs{{&src, &dst}};
  while (!jobs.empty()) {
    Job j = jobs.back();
    jobs.pop_back();
    j.to->reserve(j.from->size());
    for (const T& s : *j.from) j.to->push_back(Traits::shallow_copy(s));
    // Addresses are stable now: this vector is complete and never grows again.
    for (std::size_t i = 0; i < j.from->size(); ++i) {
      const std::vector<T>* k = Traits::kids((*j.from)[i]);
      if (k != nullptr && !k->empty()) jobs.push_back({k, Traits::kids((*j.to)[i])});
    }
  }
}

template <class Traits, class T>
bool equal_trees(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<std::pair<const std::vector<T>*, const std::vector<T>*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      const T& l = (*x)[i];
      const T& r = (*y)[i];
      if (!Traits::shallow_equal(l, r)) return false;
      const std::vector<T>* kl = Traits::kids(l);
      const std::vector<T>* kr = Traits::kids(r);
      if ((kl == nullptr) != (kr == nullptr)) return false;
      if (kl != nullptr) todo.emplace_back(kl, kr);
    }
  }
  return true;
}

}  // namespace pelloq::ast::detail
