/*
 * Turns an expression held in a node map into straight-line instructions over numbered slots, and
 * runs them. Tape::build first rejects node maps whose relation operands involve a Piecewise, then
 * has TapeBuilder walk from the root, giving operands their slots before the nodes that use them.
 * Each laid-out operation goes through emit, which either computes it on the spot, when its
 * operands are constant, or appends it to the code. The same exec serves both that folding and
 * Tape::run, so a folded result equals what a run would have produced. A caller loads a Scratch
 * with prepare before the first run, since the runs read constants from it that no instruction
 * writes.
 */
#include "core/jit/detail/tape.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/cancel.hpp"
#include "core/jit/detail/lazy_eval.hpp"
#include "core/jit/detail/number.hpp"
#include "core/kernel/walk.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::jit::detail {

namespace {

using kernel::ExprId;
using kernel::Truth;

// Value slots and truth slots are numbered separately, so both constants can be 0. They hold
// because TapeBuilder's constructor allocates one slot of each sort before anything else.
constexpr std::uint32_t kAbsentSlot = 0;   // the value slot that is always absent
constexpr std::uint32_t kUnknownSlot = 0;  // the truth slot that is always unknown

constexpr std::uint8_t truth_byte(Truth t) noexcept { return static_cast<std::uint8_t>(t); }

// One instruction over the slot arrays; the same code folds constants at build time. Inlined into
// the run loop, which is most of a compiled call's own cost.
[[gnu::always_inline]] inline void exec(const TapeInstr& in, const std::uint32_t* ops,
                                        const double* inputs, double* v, std::uint8_t* ok,
                                        std::uint8_t* t, double* args) {
  // Arithmetic cases compute their double even when an operand is absent and let the present flag
  // carry the absence. The double behind a cleared flag is therefore meaningless and must not be
  // read as a result.
  switch (in.op) {
    case TapeOp::Input:
      v[in.dst] = inputs[in.a];
      ok[in.dst] = 1;
      return;
    // The leading 0.0 keeps this equal to AddN, whose accumulator starts there. It matters for
    // signed zero: with both operands -0.0 the result is +0.0, while a plain v[a] + v[b] would
    // give -0.0.
    case TapeOp::Add2:
      ok[in.dst] = ok[in.a] & ok[in.b];
      v[in.dst] = (0.0 + v[in.a]) + v[in.b];
      return;
    case TapeOp::Mul2:
      ok[in.dst] = ok[in.a] & ok[in.b];
      v[in.dst] = (1.0 * v[in.a]) * v[in.b];
      return;
    case TapeOp::AddN: {
      double acc = 0.0;
      std::uint8_t all = 1;
      for (std::uint32_t i = 0; i < in.b; ++i) {
        const std::uint32_t s = ops[in.a + i];
        all &= ok[s];
        acc += v[s];
      }
      ok[in.dst] = all;
      v[in.dst] = acc;
      return;
    }
    case TapeOp::MulN: {
      double acc = 1.0;
      std::uint8_t all = 1;
      for (std::uint32_t i = 0; i < in.b; ++i) {
        const std::uint32_t s = ops[in.a + i];
        all &= ok[s];
        acc *= v[s];
      }
      ok[in.dst] = all;
      v[in.dst] = acc;
      return;
    }
    case TapeOp::Pow:
      ok[in.dst] = ok[in.a] & ok[in.b];
      v[in.dst] = std::pow(v[in.a], v[in.b]);
      return;
    // The value slot itself serves as the one-element argument span, so nothing is copied to args.
    // An absent argument skips the call, and a primitive that returns nothing makes the result
    // absent.
    case TapeOp::Func1: {
      if (!ok[in.a]) {
        ok[in.dst] = 0;
        return;
      }
      const std::optional<double> r = in.prim->numeric_f64(std::span<const double>(v + in.a, 1));
      ok[in.dst] = r.has_value();
      v[in.dst] = r.value_or(0.0);
      return;
    }
    // The arguments lie in scattered slots and are gathered into args, which must have room for
    // in.b doubles. A function without arguments also comes here, with in.b of 0 and an empty
    // span.
    case TapeOp::FuncN: {
      for (std::uint32_t i = 0; i < in.b; ++i) {
        const std::uint32_t s = ops[in.a + i];
        if (!ok[s]) {
          ok[in.dst] = 0;
          return;
        }
        args[i] = v[s];
      }
      const std::optional<double> r = in.prim->numeric_f64(std::span<const double>(args, in.b));
      ok[in.dst] = r.has_value();
      v[in.dst] = r.value_or(0.0);
      return;
    }
    // Operands are read two at a time, condition then value, and the first condition that is not
    // False settles the result. With conditions False, Unknown, True the result is absent: the
    // Unknown stops the scan before the True is seen. The default in c is used when every
    // condition is False, or when there are no branches.
    case TapeOp::Piecewise: {
      for (std::uint32_t i = 0; i < in.b; i += 2) {
        const Truth c = static_cast<Truth>(t[ops[in.a + i]]);
        if (c == Truth::False) continue;
        const std::uint32_t s = ops[in.a + i + 1];
        ok[in.dst] = c == Truth::True ? ok[s] : 0;
        v[in.dst] = v[s];
        return;
      }
      ok[in.dst] = ok[in.c];
      v[in.dst] = v[in.c];
      return;
    }
    // Only an absent operand gives Unknown at this point. A NaN whose flag is set still goes to
    // compare_relation.
    case TapeOp::Rel:
      t[in.dst] = ok[in.a] && ok[in.b] ? truth_byte(compare_relation(in.rel, v[in.a], v[in.b]))
                                       : truth_byte(Truth::Unknown);
      return;
    // The first operand that differs from the settled value becomes the answer, so order matters:
    // And over True, Unknown, False gives Unknown, not False. This is the rule ConstWalk follows,
    // and sorting the operands or preferring False would break the agreement.
    case TapeOp::And:
    case TapeOp::Or: {
      const Truth settled = in.op == TapeOp::And ? Truth::True : Truth::False;
      std::uint8_t r = truth_byte(settled);
      for (std::uint32_t i = 0; i < in.b; ++i) {
        const std::uint8_t c = t[ops[in.a + i]];
        if (c != truth_byte(settled)) {
          r = c;
          break;
        }
      }
      t[in.dst] = r;
      return;
    }
    case TapeOp::Not:
      t[in.dst] = truth_byte(kernel::truth_not(static_cast<Truth>(t[in.a])));
      return;
  }
}

// The pointer refers into the hash map's own storage, so the map must not be changed while a walk
// still holds it.
const kernel::ExprNode* find_node(const NodeMap& nodes, ExprId id) {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

// The ids a node's value is computed from when it is evaluated without the Piecewise case.
void operand_children(const kernel::ExprNode& n, absl::InlinedVector<ExprId, 8>& out) {
  // Kinds not listed leave the list empty, so symbols, numbers and predicates end the search along
  // that path.
  out.clear();
  if (const kernel::Add* a = n.as<kernel::Add>()) out.assign(a->args.begin(), a->args.end());
  if (const kernel::Mul* m = n.as<kernel::Mul>()) out.assign(m->args.begin(), m->args.end());
  if (const kernel::Func* f = n.as<kernel::Func>()) out.assign(f->args.begin(), f->args.end());
  if (const kernel::Pow* p = n.as<kernel::Pow>()) out.assign({p->base, p->exp});
}

// Whether some relation's operand is or holds a Piecewise (through sums, products, powers and
// function arguments): the one case whose value depends on the walk's order.
bool relation_operand_holds_piecewise(const NodeMap& nodes) {
  // kOpen marks a node whose operands are still being examined; kNo and kYes are final. The table
  // is kept across calls of holds, so a subtree shared by several relations is expanded once.
  enum : std::uint8_t { kOpen, kNo, kYes };
  absl::flat_hash_map<ExprId, std::uint8_t> state;
  struct Work {
    ExprId id;
    bool expanded;
  };
  std::vector<Work> stack;
  absl::InlinedVector<ExprId, 8> kids;

  // Each node is handled twice: the first visit pushes its operands, the second combines their
  // finished states. The explicit stack keeps deep expressions from exhausting the call stack.
  auto holds = [&](ExprId start) {
    stack.assign(1, Work{start, false});
    while (!stack.empty()) {
      cancel::tick();
      Work& w = stack.back();
      const ExprId id = w.id;
      const kernel::ExprNode* n = find_node(nodes, id);
      if (!w.expanded) {
        // Either the answer is already known or the node is its own ancestor. Skipping it in the
        // second case is what ends the walk on a cyclic graph.
        if (state.contains(id)) {
          stack.pop_back();
          continue;
        }
        // A Piecewise answers yes without a look at its branches, and an id with no node in the
        // map answers no.
        if (n == nullptr || n->is<kernel::Piecewise>()) {
          state[id] = n == nullptr ? kNo : kYes;
          stack.pop_back();
          continue;
        }
        state[id] = kOpen;
        // Set before the pushes, because w refers into the stack and push_back may move its
        // elements.
        w.expanded = true;
        operand_children(*n, kids);
        for (ExprId k : kids) stack.push_back(Work{k, false});
        continue;
      }
      stack.pop_back();
      operand_children(*n, kids);
      const bool any = std::any_of(kids.begin(), kids.end(), [&](ExprId k) {
        auto it = state.find(k);
        return it != state.end() && it->second == kYes;
      });
      state[id] = any ? kYes : kNo;
    }
    return state[start] == kYes;
  };

  // All relations in the map are checked, whether or not the root reaches them. Those with fewer
  // than two arguments are passed over, as lay_out_truth makes them Unknown without reading an
  // operand.
  for (const auto& [id, node] : nodes) {
    cancel::tick();
    const kernel::Predicate* p = node.as<kernel::Predicate>();
    if (p == nullptr || !kernel::is_relation(p->kind) || p->args.size() < 2) continue;
    if (holds(p->args[0]) || holds(p->args[1])) return true;
  }
  return false;
}

}  // namespace

// Lays the expression out by an explicit post-order walk over (node, use) pairs, where the use is
// "value" or "condition"; each pair gets its slot when all its operands have theirs.
struct TapeBuilder {
  const NodeMap& nodes;
  // Where each bound symbol's value lies in the array given to run. A symbol missing here is laid
  // out as the absent slot.
  absl::flat_hash_map<ExprId, std::uint32_t> input_pos;
  // A node used both as a value and as a condition has an entry in each map, since the two uses
  // produce different results.
  absl::flat_hash_map<ExprId, std::uint32_t> vslot, tslot;
  absl::flat_hash_set<ExprId> vopen, topen;  // expanded, slot not yet assigned
  // Parallel to init_v_ and init_t_: 1 when the slot's content is already final at build time.
  // emit relies on these flags to decide what it may fold.
  std::vector<std::uint8_t> vconst, tconst;
  Tape tape;

  explicit TapeBuilder(const NodeMap& n) : nodes(n) {
    new_value(std::numeric_limits<double>::quiet_NaN(), false);  // kAbsentSlot
    new_truth(Truth::Unknown);                                   // kUnknownSlot
  }

  // The three arrays grow together so that one index addresses the double, its present flag and
  // its constant flag. For a slot written by an instruction, x and present are mere placeholders.
  std::uint32_t new_value(double x, bool present, bool is_const = true) {
    tape.init_v_.push_back(x);
    tape.init_ok_.push_back(present ? 1 : 0);
    vconst.push_back(is_const ? 1 : 0);
    return static_cast<std::uint32_t>(tape.init_v_.size() - 1);
  }
  std::uint32_t new_truth(Truth t, bool is_const = true) {
    tape.init_t_.push_back(truth_byte(t));
    tconst.push_back(is_const ? 1 : 0);
    return static_cast<std::uint32_t>(tape.init_t_.size() - 1);
  }

  // The slot of a child; a child without one (only on a cyclic node graph) is absent/unknown.
  std::uint32_t value_of(ExprId id) const {
    auto it = vslot.find(id);
    return it == vslot.end() ? kAbsentSlot : it->second;
  }
  std::uint32_t truth_of_id(ExprId id) const {
    auto it = tslot.find(id);
    return it == tslot.end() ? kUnknownSlot : it->second;
  }

  // Returns a start index rather than a pointer, because operands_ may move as later instructions
  // add to it.
  std::uint32_t push_operands(std::span<const std::uint32_t> slots) {
    const auto at = static_cast<std::uint32_t>(tape.operands_.size());
    tape.operands_.insert(tape.operands_.end(), slots.begin(), slots.end());
    return at;
  }

  // Emits `in` (whose dst is still to be allocated), or runs it now when its operands are all
  // constant. `value_operands` / `truth_operands` list the slots it reads.
  std::uint32_t emit(TapeInstr in, bool truth_result, std::span<const std::uint32_t> value_operands,
                     std::span<const std::uint32_t> truth_operands) {
    // Input must be excluded by name: it lists no operands, so both all_of tests would pass, and
    // folding it would read the null inputs pointer below. For 2 * 3 both operand slots are
    // constant, so 6.0 is stored and no instruction is emitted. A sum of 2 and an unbound symbol
    // folds too, to an absent constant.
    const bool folds = in.op != TapeOp::Input &&
                       std::all_of(value_operands.begin(), value_operands.end(),
                                   [&](std::uint32_t s) { return vconst[s] != 0; }) &&
                       std::all_of(truth_operands.begin(), truth_operands.end(),
                                   [&](std::uint32_t s) { return tconst[s] != 0; });
    // The slot is allocated before exec receives the data() pointers, since growing the arrays can
    // invalidate them. Its number is higher than that of any operand, so an instruction does not
    // overwrite what it reads.
    in.dst = truth_result ? new_truth(Truth::Unknown, folds) : new_value(0.0, false, folds);
    if (folds) {
      absl::InlinedVector<double, 8> args(std::max<std::size_t>(in.b, 1));
      exec(in, tape.operands_.data(), nullptr, tape.init_v_.data(), tape.init_ok_.data(),
           tape.init_t_.data(), args.data());
    } else {
      // Operands have been emitted by now, so appending in this order is enough for run to go
      // through the code once from front to back.
      tape.code_.push_back(in);
    }
    return in.dst;
  }

  // Children to lay out before (id, use): value children and condition children.
  void children(const kernel::ExprNode* n, bool as_condition,
                absl::InlinedVector<std::pair<ExprId, bool>, 8>& out) {
    // Must agree with lay_out_value and lay_out_truth: a child they read but this does not list
    // could still lack a slot, and would silently count as absent or unknown.
    out.clear();
    if (n == nullptr) return;
    if (as_condition) {
      const kernel::Predicate* p = n->as<kernel::Predicate>();
      if (p == nullptr) return;
      if (kernel::is_relation(p->kind)) {
        if (p->args.size() >= 2) out.assign({{p->args[0], false}, {p->args[1], false}});
      } else if (p->kind == kernel::PredicateKind::And || p->kind == kernel::PredicateKind::Or) {
        for (ExprId a : p->args) out.push_back({a, true});
      } else if (p->kind == kernel::PredicateKind::Not && !p->args.empty()) {
        out.push_back({p->args[0], true});
      }
      return;
    }
    switch (n->kind()) {
      case kernel::NodeKind::Func:
        // The arguments of an unregistered function are not laid out on its account, so they cost
        // no slots or instructions. lay_out_value repeats the lookup and returns the absent slot.
        if (primitive::GLOBAL_REGISTRY->get(n->as<kernel::Func>()->name) == nullptr)
          return;  // absent anyway
        break;
      case kernel::NodeKind::Piecewise: {
        const kernel::Piecewise* pw = n->as<kernel::Piecewise>();
        for (const kernel::Branch& b : pw->branches) {
          out.push_back({b.first, true});
          out.push_back({b.second, false});
        }
        out.push_back({pw->default_, false});
        return;
      }
      case kernel::NodeKind::Add: case kernel::NodeKind::Mul: case kernel::NodeKind::Pow: break;
      // The leaves have no children; a Predicate and the other structure kinds used as a value
      // are absent.
      case kernel::NodeKind::Symbol: case kernel::NodeKind::Integer:
      case kernel::NodeKind::Rational: case kernel::NodeKind::Float:
      case kernel::NodeKind::Predicate: case kernel::NodeKind::Forall:
      case kernel::NodeKind::Exists: case kernel::NodeKind::BigO: case kernel::NodeKind::RootSum:
        return;
    }
    // A sum of millions of copies of one term has millions of children, each a known slot.
    out.reserve(kernel::child_count(*n));
    kernel::for_each_child(*n, [&out](ExprId c) {
      cancel::tick();
      out.push_back({c, false});
    });
  }

  std::uint32_t lay_out_value(ExprId id, const kernel::ExprNode* n) {
    if (n == nullptr) return kAbsentSlot;
    absl::InlinedVector<std::uint32_t, 8> ops;
    // An empty sum or product is a present constant, 0.0 or 1.0. Two operands fit directly in a
    // and b; other counts go through the operand table, so three terms give a as the start index
    // and b = 3. A single operand also takes the table form.
    auto nary = [&](const kernel::IdVec& args, TapeOp two, TapeOp many, double empty) {
      if (args.empty()) return new_value(empty, true);
      ops.reserve(args.size());
      for (ExprId a : args) {
        cancel::tick();
        ops.push_back(value_of(a));
      }
      TapeInstr in;
      if (ops.size() == 2) {
        in.op = two;
        in.a = ops[0];
        in.b = ops[1];
      } else {
        in.op = many;
        in.a = push_operands(ops);
        in.b = static_cast<std::uint32_t>(ops.size());
      }
      return emit(in, false, ops, {});
    };
    switch (n->kind()) {
      case kernel::NodeKind::Symbol: {
        auto it = input_pos.find(id);
        if (it == input_pos.end()) return kAbsentSlot;
        TapeInstr in;
        in.op = TapeOp::Input;
        in.a = it->second;
        return emit(in, false, {}, {});
      }
      // number_to_f64 yields a value for exactly these three kinds, so the dereference is valid. A
      // kind added here must be added there as well.
      case kernel::NodeKind::Integer: case kernel::NodeKind::Rational:
      case kernel::NodeKind::Float: return new_value(*number_to_f64(*n), true);
      case kernel::NodeKind::Add:
        return nary(n->as<kernel::Add>()->args, TapeOp::Add2, TapeOp::AddN, 0.0);
      case kernel::NodeKind::Mul:
        return nary(n->as<kernel::Mul>()->args, TapeOp::Mul2, TapeOp::MulN, 1.0);
      case kernel::NodeKind::Pow: {
        const kernel::Pow* p = n->as<kernel::Pow>();
        ops.assign({value_of(p->base), value_of(p->exp)});
        TapeInstr in;
        in.op = TapeOp::Pow;
        in.a = ops[0];
        in.b = ops[1];
        return emit(in, false, ops, {});
      }
      case kernel::NodeKind::Func: {
        const kernel::Func* f = n->as<kernel::Func>();
        // The tape stores this pointer and calls through it on later runs, so the registered
        // primitive must outlive the tape.
        const primitive::Primitive* prim = primitive::GLOBAL_REGISTRY->get(f->name);
        if (prim == nullptr) return kAbsentSlot;
        for (ExprId a : f->args) ops.push_back(value_of(a));
        TapeInstr in;
        in.prim = prim;
        if (ops.size() == 1) {
          in.op = TapeOp::Func1;
          in.a = ops[0];
        } else {
          in.op = TapeOp::FuncN;
          in.a = push_operands(ops);
          in.b = static_cast<std::uint32_t>(ops.size());
          // prepare sizes the shared argument buffer from this maximum. Without the update a FuncN
          // would write past its end.
          tape.max_args_ = std::max(tape.max_args_, in.b);
        }
        return emit(in, false, ops, {});
      }
      case kernel::NodeKind::Piecewise: {
        const kernel::Piecewise* pw = n->as<kernel::Piecewise>();
        // pairs is the table exec reads, while truths and ops are there for emit's folding test.
        // Folding needs all conditions and all values constant: a branch with condition True and
        // value 2 beside a default of x is still emitted, because the slot of x is not constant.
        absl::InlinedVector<std::uint32_t, 8> pairs, truths;
        for (const kernel::Branch& b : pw->branches) {
          const std::uint32_t tc = truth_of_id(b.first), vv = value_of(b.second);
          pairs.push_back(tc);
          pairs.push_back(vv);
          truths.push_back(tc);
          ops.push_back(vv);
        }
        ops.push_back(value_of(pw->default_));
        TapeInstr in;
        in.op = TapeOp::Piecewise;
        in.a = push_operands(pairs);
        in.b = static_cast<std::uint32_t>(pairs.size());
        in.c = ops.back();
        return emit(in, false, ops, truths);
      }
      case kernel::NodeKind::Predicate: case kernel::NodeKind::Forall:
      case kernel::NodeKind::Exists: case kernel::NodeKind::BigO: case kernel::NodeKind::RootSum:
        break;
    }
    return kAbsentSlot;  // a Predicate and the other structure kinds as a value
  }

  std::uint32_t lay_out_truth(const kernel::ExprNode* n) {
    const kernel::Predicate* p = n == nullptr ? nullptr : n->as<kernel::Predicate>();
    if (p == nullptr) return kUnknownSlot;
    absl::InlinedVector<std::uint32_t, 8> ops;
    TapeInstr in;
    switch (p->kind) {
      case kernel::PredicateKind::Lt:
      case kernel::PredicateKind::Le:
      case kernel::PredicateKind::Gt:
      case kernel::PredicateKind::Ge:
      case kernel::PredicateKind::Eq:
      case kernel::PredicateKind::Ne:
        if (p->args.size() < 2) return kUnknownSlot;
        ops.assign({value_of(p->args[0]), value_of(p->args[1])});
        in.op = TapeOp::Rel;
        in.rel = p->kind;
        in.a = ops[0];
        in.b = ops[1];
        return emit(in, true, ops, {});
      case kernel::PredicateKind::And:
      case kernel::PredicateKind::Or:
        // These are the values the scan in exec would end with over no operands, stored directly
        // as constants.
        if (p->args.empty())
          return new_truth(p->kind == kernel::PredicateKind::And ? Truth::True : Truth::False);
        for (ExprId a : p->args) ops.push_back(truth_of_id(a));
        in.op = p->kind == kernel::PredicateKind::And ? TapeOp::And : TapeOp::Or;
        in.a = push_operands(ops);
        in.b = static_cast<std::uint32_t>(ops.size());
        return emit(in, true, {}, ops);
      case kernel::PredicateKind::Not:
        if (p->args.empty()) return kUnknownSlot;
        ops.push_back(truth_of_id(p->args[0]));
        in.op = TapeOp::Not;
        in.a = ops[0];
        return emit(in, true, {}, ops);
      case kernel::PredicateKind::True: return new_truth(Truth::True);
      case kernel::PredicateKind::False: return new_truth(Truth::False);
    }
    return kUnknownSlot;
  }

  // For the sum of x and 2, in that order and with x as the input, the absent value has slot 0, x
  // becomes an Input into slot 1, 2 is the constant slot 2, and Add2 writes slot 3. The code then
  // holds two instructions and root_ is 3.
  void lay_out(ExprId root) {
    struct Work {
      ExprId id;
      bool as_condition;
      bool expanded;
      const kernel::ExprNode* node;  // looked up once, when expanded
    };
    std::vector<Work> stack{{root, false, false, nullptr}};
    absl::InlinedVector<std::pair<ExprId, bool>, 8> kids;
    while (!stack.empty()) {
      cancel::tick();  // a sum of 10^5 terms is laid out for about a second
      // Copied, because the pushes below may move the stack's elements and the second visit pops
      // this entry before using it.
      const Work w = stack.back();
      auto& slots = w.as_condition ? tslot : vslot;
      auto& open = w.as_condition ? topen : vopen;
      if (!w.expanded) {
        if (slots.contains(w.id) || open.contains(w.id)) {  // laid out, or a cycle
          stack.pop_back();
          continue;
        }
        // Marked separately for each use, so a node being expanded as a value can still be
        // expanded as a condition beneath itself.
        open.insert(w.id);
        const kernel::ExprNode* n = find_node(nodes, w.id);
        stack.back().expanded = true;
        stack.back().node = n;
        children(n, w.as_condition, kids);
        // Room for a wide node's children made at once, and at least doubled, so that
        // millions of them are not copied again and again as the stack grows.
        if (const std::size_t need = stack.size() + kids.size(); need > stack.capacity())
          stack.reserve(std::max(need, 2 * stack.capacity()));
        // Pushed in reverse so that the first child is popped, and so laid out, first. Slots and
        // instructions then follow the argument order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
          cancel::tick();
          stack.push_back(Work{it->first, it->second, false, nullptr});
        }
        continue;
      }
      stack.pop_back();
      open.erase(w.id);
      const std::uint32_t s = w.as_condition ? lay_out_truth(w.node) : lay_out_value(w.id, w.node);
      // Recorded even when the result is the shared absent or unknown slot, so that a later parent
      // does not expand the node again.
      slots.emplace(w.id, s);
    }
    tape.root_ = value_of(root);
  }
};

std::optional<Tape> Tape::build(ExprId root, std::span<const ExprId> inputs, const NodeMap& nodes) {
  // Checked before any layout, so a refused expression costs no slots or instructions.
  if (relation_operand_holds_piecewise(nodes)) return std::nullopt;
  TapeBuilder b(nodes);
  // For inputs x, y, x the symbol x ends up at position 2, and position 0 of the array is never
  // read.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    b.input_pos.insert_or_assign(inputs[i], static_cast<std::uint32_t>(i));
  b.lay_out(root);
  // The tape is a member of b, so without std::move its vectors would be copied.
  return std::move(b.tape);
}

// Loads every slot, including the placeholders that instructions will overwrite. The scratch then
// belongs to this tape: slot numbers and argument room differ in another, so it must be prepared
// again before use there.
void Tape::prepare(Scratch& s) const {
  s.v.assign(init_v_.begin(), init_v_.end());
  s.ok.assign(init_ok_.begin(), init_ok_.end());
  s.t.assign(init_t_.begin(), init_t_.end());
  s.args.resize(std::max<std::uint32_t>(max_args_, 1));
}

// Nothing is reset between runs. Each instruction rewrites its own present flag or truth, and no
// instruction targets a constant slot, so leftovers from an earlier run cannot reach the result.
// Writes go only to the scratch, so concurrent runs of one tape each need their own.
double Tape::run(const double* inputs, Scratch& s) const {
  double* v = s.v.data();
  std::uint8_t* ok = s.ok.data();
  std::uint8_t* t = s.t.data();
  double* args = s.args.data();
  const std::uint32_t* ops = operands_.data();
  for (const TapeInstr& in : code_) exec(in, ops, inputs, v, ok, t, args);
  // The present flag is dropped here: the caller receives NaN both for an absent result and for
  // one that is present and NaN.
  return ok[root_] ? v[root_] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace corvenna::jit::detail
