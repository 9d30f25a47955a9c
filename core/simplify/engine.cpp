#include "core/simplify/engine.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include "core/simplify/colored.hpp"

namespace corvenna::simplify {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;

// The children the engine simplifies, in visit order: operands of Add, Mul, Func and Predicate;
// base then exponent of Pow; the branch values then the default of Piecewise (never the
// conditions); the body of Forall and Exists (never the bound variable); the argument of BigO.
// Atoms and RootSum have none.
std::uint32_t child_count(const ExprNode& n) {
  switch (n.kind()) {
    case NodeKind::Add:
      return static_cast<std::uint32_t>(n.as<kernel::Add>()->args.size());
    case NodeKind::Mul:
      return static_cast<std::uint32_t>(n.as<kernel::Mul>()->args.size());
    case NodeKind::Func:
      return static_cast<std::uint32_t>(n.as<kernel::Func>()->args.size());
    case NodeKind::Predicate:
      return static_cast<std::uint32_t>(n.as<kernel::Predicate>()->args.size());
    case NodeKind::Pow:
      return 2;
    case NodeKind::Piecewise:
      return static_cast<std::uint32_t>(n.as<kernel::Piecewise>()->branches.size()) + 1;
    case NodeKind::Forall:
    case NodeKind::Exists:
    case NodeKind::BigO:
      return 1;
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::RootSum:
      return 0;
  }
  return 0;
}

ExprId child_at(const ExprNode& n, std::uint32_t i) {
  switch (n.kind()) {
    case NodeKind::Add:
      return n.as<kernel::Add>()->args[i];
    case NodeKind::Mul:
      return n.as<kernel::Mul>()->args[i];
    case NodeKind::Func:
      return n.as<kernel::Func>()->args[i];
    case NodeKind::Predicate:
      return n.as<kernel::Predicate>()->args[i];
    case NodeKind::Pow: {
      const auto* p = n.as<kernel::Pow>();
      return i == 0 ? p->base : p->exp;
    }
    case NodeKind::Piecewise: {
      const auto* p = n.as<kernel::Piecewise>();
      return i < p->branches.size() ? p->branches[i].second : p->default_;
    }
    case NodeKind::Forall:
      return n.as<kernel::Forall>()->body;
    case NodeKind::Exists:
      return n.as<kernel::Exists>()->body;
    case NodeKind::BigO:
      return n.as<kernel::BigO>()->arg;
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::RootSum:
      break;
  }
  return ExprId{};
}

bool same_ids(const IdVec& a, std::span<const ExprId> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

IdVec to_idvec(std::span<const ExprId> ids) { return IdVec(ids.begin(), ids.end()); }

// The node of `id` re-interned over the simplified children `kids` (in child_at order). A node
// whose children all came back unchanged is its own id, except that a sum, and a commutative
// product, whose operands are out of id order come back sorted, as the constructors make them.
ExprId rebuild(ExprId id, const ExprNode& n, std::span<const ExprId> kids, ExprPool& pool) {
  switch (n.kind()) {
    case NodeKind::Add: {
      const IdVec& args = n.as<kernel::Add>()->args;
      if (same_ids(args, kids) && std::is_sorted(args.begin(), args.end())) return id;
      return pool.add(to_idvec(kids));
    }
    case NodeKind::Mul: {
      const IdVec& args = n.as<kernel::Mul>()->args;
      if (same_ids(args, kids) && std::is_sorted(args.begin(), args.end())) return id;
      return pool.mul(to_idvec(kids));
    }
    case NodeKind::Pow: {
      const auto* p = n.as<kernel::Pow>();
      if (kids[0] == p->base && kids[1] == p->exp) return id;
      return pool.pow(kids[0], kids[1]);
    }
    case NodeKind::Func: {
      const auto* f = n.as<kernel::Func>();
      if (same_ids(f->args, kids)) return id;
      return pool.func_cloned_name(f->name, to_idvec(kids));
    }
    case NodeKind::Predicate: {
      const auto* p = n.as<kernel::Predicate>();
      if (same_ids(p->args, kids)) return id;
      return pool.predicate(p->kind, to_idvec(kids));
    }
    case NodeKind::Piecewise: {
      const auto* p = n.as<kernel::Piecewise>();
      bool same = kids.back() == p->default_;
      for (std::size_t i = 0; same && i < p->branches.size(); ++i) same = kids[i] == p->branches[i].second;
      if (same) return id;
      std::vector<kernel::Branch> branches;
      branches.reserve(p->branches.size());
      for (std::size_t i = 0; i < p->branches.size(); ++i) branches.emplace_back(p->branches[i].first, kids[i]);
      return pool.piecewise(std::move(branches), kids.back());
    }
    case NodeKind::Forall: {
      const auto* q = n.as<kernel::Forall>();
      return kids[0] == q->body ? id : pool.forall(q->var, kids[0]);
    }
    case NodeKind::Exists: {
      const auto* q = n.as<kernel::Exists>();
      return kids[0] == q->body ? id : pool.exists(q->var, kids[0]);
    }
    case NodeKind::BigO:
      return kids[0] == n.as<kernel::BigO>()->arg ? id : pool.big_o(kids[0]);
    case NodeKind::Symbol:
    case NodeKind::Integer:
    case NodeKind::Rational:
    case NodeKind::Float:
    case NodeKind::RootSum:
      break;
  }
  return id;
}

}  // namespace

PassWalker::PassWalker(ExprPool& pool, const RuleList& rules) : pool_(pool), rules_(rules) {}

const PassWalker::Entry* PassWalker::Table::find(ExprId id) const {
  const std::uint32_t no = id.value >> kPageBits;
  if (no != cached_no_) {
    const auto it = pages_.find(no);
    if (it == pages_.end()) return nullptr;
    cached_no_ = no;
    cached_ = it->second.get();
  }
  return cached_ + (id.value & ((1u << kPageBits) - 1));
}

PassWalker::Entry& PassWalker::Table::at(ExprId id) {
  const std::uint32_t no = id.value >> kPageBits;
  if (no != cached_no_) {
    Page& page = pages_[no];
    if (!page) page = std::make_unique<Entry[]>(std::size_t{1} << kPageBits);
    cached_no_ = no;
    cached_ = page.get();
  }
  return cached_[id.value & ((1u << kPageBits) - 1)];
}

// Pushes the known result of `id` when there is one: the id itself when it is settled, else this
// pass's memoised value.
bool PassWalker::resolve(ExprId id) {
  const Entry* found = table_.find(id);
  if (found == nullptr) return false;
  const Entry& e = *found;
  if (e.self_settled) {
    results_.push_back(id);
    result_settled_.push_back(1);
    return true;
  }
  if (e.pass != pass_) return false;
  results_.push_back(e.value);
  result_settled_.push_back(e.value_settled ? 1 : 0);
  return true;
}

void PassWalker::record(ExprId id, ExprId value, bool settled) {
  Entry& e = table_.at(id);
  e.value = value;
  e.pass = pass_;
  e.value_settled = settled;
  if (!settled) return;
  if (value == id) {
    e.self_settled = true;
  } else {
    table_.at(value).self_settled = true;
  }
}

ExprId PassWalker::simplify_node(ExprId id, std::vector<RewriteStep>& steps) {
  return walk(id, /*scan_root=*/true, steps);
}

ExprId PassWalker::simplify_children(ExprId id, std::vector<RewriteStep>& steps) {
  return walk(id, /*scan_root=*/false, steps);
}

ExprId PassWalker::rule_scan(ExprId n, std::vector<RewriteStep>& steps, std::size_t& firings) {
  std::size_t i = 0;
  while (i < rules_.size()) {
    std::optional<RuleRewrite> rw = rules_[i]->apply(n, pool_);
    if (!rw) {
      ++i;
      continue;
    }
    n = rw->value;
    steps.insert(steps.end(), std::make_move_iterator(rw->steps.begin()),
                 std::make_move_iterator(rw->steps.end()));
    if (++firings >= kMaxFiringsPerNode) break;
    i = 0;
  }
  return n;
}

bool PassWalker::all_children_settled(ExprId n) const {
  const ExprNode& node = pool_.node(n);
  const std::uint32_t count = child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Entry* e = table_.find(child_at(node, i));
    if (e == nullptr || !e->self_settled) return false;
  }
  return true;
}

ExprId PassWalker::walk(ExprId root, bool scan_root, std::vector<RewriteStep>& steps) {
  auto push_frame = [this](ExprId id, bool scan) {
    const ExprNode& node = pool_.node(id);
    stack_.push_back(Frame{id, &node, 0, child_count(node), results_.size(), scan});
  };

  const std::size_t outer_stack = stack_.size();
  const std::size_t outer_results = results_.size();
  if (scan_root && resolve(root)) {
    const ExprId v = results_.back();
    results_.resize(outer_results);
    result_settled_.resize(outer_results);
    return v;
  }
  push_frame(root, scan_root);

  while (stack_.size() > outer_stack) {
    Frame& top = stack_.back();
    if (top.next < top.count) {
      const ExprId child = child_at(*top.node, top.next++);
      if (!resolve(child)) push_frame(child, true);  // `top` is not used past this point
      continue;
    }
    const Frame done = top;
    stack_.pop_back();

    const std::span<const ExprId> kids(results_.data() + done.base, done.count);
    const bool kids_settled =
        std::all_of(result_settled_.begin() + static_cast<std::ptrdiff_t>(done.base),
                    result_settled_.end(), [](unsigned char s) { return s != 0; });
    const ExprId n = rebuild(done.id, *done.node, kids, pool_);
    results_.resize(done.base);
    result_settled_.resize(done.base);
    if (!done.scan) return n;  // simplify_children: the root is rebuilt only

    std::size_t firings = 0;
    const ExprId v = rule_scan(n, steps, firings);
    // A value is settled when no rule fires at it and its children are settled: every later
    // pass then walks it to itself without steps.
    bool settled = false;
    if (firings == 0) {
      settled = kids_settled;
    } else if (firings < kMaxFiringsPerNode) {
      settled = all_children_settled(v);
    }
    record(done.id, v, settled);
    results_.push_back(v);
    result_settled_.push_back(settled ? 1 : 0);
  }

  const ExprId v = results_.back();
  results_.resize(outer_results);
  result_settled_.resize(outer_results);
  return v;
}

DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                            SimplifyConfig config) {
  DerivedResult out{expr, {}};
  PassWalker walker(pool, rules);
  ExprId current = expr;
  for (std::size_t pass = 0; pass < config.max_iterations; ++pass) {
    walker.begin_pass();
    const ExprId value = walker.simplify_node(current, out.steps);
    if (value == current) break;
    current = value;
  }
  // With assumptions, the conditional rewriting under them ends the call; its result is not
  // simplified again.
  if (!config.assumptions.empty()) {
    DerivedResult colored = colored_rebuild_pass(current, pool, config.assumptions);
    out.steps.insert(out.steps.end(), std::make_move_iterator(colored.steps.begin()),
                     std::make_move_iterator(colored.steps.end()));
    current = colored.value;
  }
  out.value = current;
  return out;
}

}  // namespace corvenna::simplify
