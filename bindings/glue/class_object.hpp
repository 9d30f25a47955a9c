// corvenna/bindings/glue: ClassObject<B>, the one template behind every Python class of the module.
//
// A class is described by a binding struct B; everything else (the type object, its docstring,
// the method and getter tables, construction, borrowing, thread binding, release) is generated
// here from it:
//
//   struct CounterBinding {
//     using Payload = Counter;                                  // the wrapped value (movable)
//     static constexpr const ClassInfo& info = kCounterInfo;   // name, module, doc, flags
//     static constexpr Method<CounterBinding> methods[] = {     // optional
//         {.name = "get", .signature = "($self)", .body = &counter_get, .stop = Stop::checks},
//         {.name = "make", .signature = "(n)", .static_body = &counter_make,
//          .stop = Stop::checks}};
//     static constexpr Getter<CounterBinding> getters[] = {
//         {.name = "value", .get = &value, .stop = Stop::checks}};
//     static constexpr ClassAttr class_attrs[] = {{"ZERO", &make_zero}};  // optional
//     static void slots(SlotList& s) {
//       s.add(Py_tp_repr, &unary_slot<CounterBinding, &repr, Stop::checks>);
//     }
//     static Payload construct(CallArgs& a);  // optional: the constructor (its Stop in info)
//   };
//
// Every method, getter, constructor and slot declares how a stop reaches it (glue::Stop); its
// entry sets that declaration for the length of the call.
//
// Instances hold the interpreter's header, the payload, a borrow flag (0 free, n > 0 shared
// borrows, -1 exclusive) and, for thread-bound classes, the creating thread. No instance has an
// attribute dictionary or a weak-reference slot, and no class takes part in cyclic GC. Every entry
// generated here runs inside the entry guard.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/glue/args.hpp"
#include "bindings/glue/class_info.hpp"
#include "bindings/glue/guard.hpp"
#include "bindings/glue/raise.hpp"
#include "bindings/glue/stop.hpp"
#include "core/base/fatal.hpp"

namespace corvenna::bindings::glue {

// ---------------------------------------------------------------------------------------------
// Class description
// ---------------------------------------------------------------------------------------------

enum class Borrow : std::uint8_t { Shared, Exclusive };

template <class B>
class Ref;

template <class B>
struct Method {
  std::string_view name = {};
  std::string_view signature =
      {};  // as the docstring carries it: "($self, a, b=1)" or, static, "(path)"
  std::string_view doc = {};
  PyRef (*body)(Ref<B>& self, CallArgs& args) = nullptr;  // an instance method
  PyRef (*static_body)(CallArgs& args) = nullptr;         // a static method
  Borrow borrow = Borrow::Shared;
  Stop stop = Stop::undeclared;
};

template <class B>
struct Getter {
  std::string_view name = {};
  PyRef (*get)(Ref<B>& self) = nullptr;
  std::string_view doc = {};
  Stop stop = Stop::undeclared;
};

struct ClassAttr {
  std::string_view name = {};
  PyRef (*compute)() = nullptr;  // run once, when the type is completed
};

// Special slots, added at type creation: s.add(Py_tp_repr, &unary_slot<B, &repr>).
class SlotList {
 public:
  template <class R, class... A>
  void add(int slot, R (*fn)(A...)) {
    slots_.push_back(PyType_Slot{slot, reinterpret_cast<void*>(fn)});
  }
  // A data slot (Py_tp_doc, Py_tp_methods, Py_tp_getset); the interpreter copies or keeps it.
  void add_data(int slot, const void* data) {
    slots_.push_back(PyType_Slot{slot, const_cast<void*>(data)});
  }
  std::vector<PyType_Slot>& items() { return slots_; }

 private:
  std::vector<PyType_Slot> slots_;
};

// ---------------------------------------------------------------------------------------------
// Instance layout
// ---------------------------------------------------------------------------------------------

template <bool ThreadBound>
struct OwnerThread {};
template <>
struct OwnerThread<true> {
  unsigned long id = 0;
};

template <class B>
struct ClassObject {
  using Payload = typename B::Payload;
  static constexpr bool kThreadBound = B::info.thread_bound;

  PyObject ob_base;
  alignas(Payload) unsigned char storage[sizeof(Payload)];
  Py_ssize_t borrow_flag;
  [[no_unique_address]] OwnerThread<kThreadBound> owner;

  Payload& value() noexcept { return *std::launder(reinterpret_cast<Payload*>(storage)); }
  static ClassObject* from(PyObject* o) noexcept { return reinterpret_cast<ClassObject*>(o); }
};

inline unsigned long current_thread_id() noexcept { return PyThread_get_thread_ident(); }

// ---------------------------------------------------------------------------------------------
// Type objects
// ---------------------------------------------------------------------------------------------

namespace detail {

// One per class, never freed: the type object and everything it points into.
struct TypeCell {
  PyTypeObject* type = nullptr;
  bool completed = false;
  std::vector<unsigned long> completing;  // threads inside the completion (re-entrancy)
  std::string type_name;                  // tp_name points here
  std::string doc;                        // the built docstring
  std::vector<std::string> member_docs;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getters;
};

template <class B>
TypeCell& type_cell() {
  static TypeCell& cell = *new TypeCell;
  return cell;
}

template <class B>
constexpr std::size_t method_count() {
  if constexpr (requires { std::size(B::methods); }) return std::size(B::methods);
  return 0;
}
template <class B>
constexpr std::size_t getter_count() {
  if constexpr (requires { std::size(B::getters); }) return std::size(B::getters);
  return 0;
}
template <class B>
constexpr std::size_t class_attr_count() {
  if constexpr (requires { std::size(B::class_attrs); }) return std::size(B::class_attrs);
  return 0;
}
template <class B>
concept HasConstructor = requires(CallArgs& a) {
  B::construct(a);
};

template <class B, std::size_t I>
struct MethodSignature {
  static constexpr std::string_view signature = B::methods[I].signature;
};
template <class B>
struct ConstructorSignature {
  static constexpr std::string_view signature = B::info.constructor_signature;
};

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*);

// The declarations the member entries set, named "Class.member".
template <class B, std::size_t I>
struct MethodDeclared {
  static constexpr std::string_view member = B::methods[I].name;
  static constexpr EntryName<B::info.name.size() + member.size() + 2> name{B::info.name, member};
  static_assert(B::methods[I].stop != Stop::undeclared, "every method declares how it stops");
  static constexpr stops::Declared value = declared(name.view(), B::methods[I].stop);
};
template <class B, std::size_t I>
struct GetterDeclared {
  static constexpr std::string_view member = B::getters[I].name;
  static constexpr EntryName<B::info.name.size() + member.size() + 2> name{B::info.name, member};
  static_assert(B::getters[I].stop != Stop::undeclared, "every getter declares how it stops");
  static constexpr stops::Declared value = declared(name.view(), B::getters[I].stop);
};
template <class B, std::string_view const& Member, Stop S>
struct SlotDeclared {
  static_assert(S != Stop::undeclared, "every slot declares how it stops");
  static constexpr EntryName<B::info.name.size() + Member.size() + 2> name{B::info.name, Member};
  static constexpr stops::Declared value = declared(name.view(), S);
};
inline constexpr std::string_view kConstructorName = "__new__";
// A slot's entry is named by its adapter's kind (the adapter does not know which slot it fills).
inline constexpr std::string_view kUnarySlot = "<unary slot>";
inline constexpr std::string_view kBinarySlot = "<binary operator>";
inline constexpr std::string_view kPowerSlot = "__pow__";
inline constexpr std::string_view kCompareSlot = "<comparison>";
inline constexpr std::string_view kHashSlot = "__hash__";
inline constexpr std::string_view kLenSlot = "__len__";
inline constexpr std::string_view kBoolSlot = "__bool__";
inline constexpr std::string_view kCallSlot = "__call__";

}  // namespace detail

// The built docstring: "ExprPool()\n--\n\n" + doc with a constructor signature, else the doc.
template <class B>
const std::string& class_docstring() {
  detail::TypeCell& cell = detail::type_cell<B>();
  if (cell.doc.empty()) {
    std::string doc = B::info.constructor_signature.empty()
                          ? std::string(B::info.doc)
                          : fmt::format("{}{}\n--\n\n{}", B::info.name,
                                        B::info.constructor_signature, B::info.doc);
    if (doc.find('\0') != std::string::npos)
      raise(PyExc_ValueError, "class doc cannot contain nul bytes");
    cell.doc = std::move(doc);
  }
  return cell.doc;
}

template <class B>
PyTypeObject* class_type_object();

template <class B>
class Ref;
template <class B>
Ref<B> borrow(PyObject* o);
template <class B>
Ref<B> borrow_mut(PyObject* o);

namespace detail {

template <class B, std::size_t I>
PyObject* method_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_object([&] {
    constexpr const Method<B>& m = B::methods[I];
    const stops::Scope scope(MethodDeclared<B, I>::value);
    Ref<B> receiver = m.borrow == Borrow::Exclusive ? borrow_mut<B>(self) : borrow<B>(self);
    PyObject* slots[SignatureOf<MethodSignature<B, I>>::size + 1];
    CallArgs a = bind_call<MethodSignature<B, I>>({B::info.name, m.name}, args, kwargs, slots);
    return m.body(receiver, a);
  });
}

template <class B, std::size_t I>
PyObject* method_noargs_entry(PyObject* self, PyObject*) {
  return guard_object([&] {
    constexpr const Method<B>& m = B::methods[I];
    const stops::Scope scope(MethodDeclared<B, I>::value);
    Ref<B> receiver = m.borrow == Borrow::Exclusive ? borrow_mut<B>(self) : borrow<B>(self);
    CallArgs a(nullptr, {});
    return m.body(receiver, a);
  });
}

template <class B, std::size_t I>
PyObject* static_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard_object([&] {
    constexpr const Method<B>& m = B::methods[I];
    const stops::Scope scope(MethodDeclared<B, I>::value);
    PyObject* slots[SignatureOf<MethodSignature<B, I>>::size + 1];
    CallArgs a = bind_call<MethodSignature<B, I>>({B::info.name, m.name}, args, kwargs, slots);
    return m.static_body(a);
  });
}

template <class B, std::size_t I>
PyObject* static_noargs_entry(PyObject*, PyObject*) {
  return guard_object([&] {
    const stops::Scope scope(MethodDeclared<B, I>::value);
    CallArgs a(nullptr, {});
    return B::methods[I].static_body(a);
  });
}

template <class B, std::size_t I>
PyObject* getter_entry(PyObject* self, void*) {
  return guard_object([&] {
    const stops::Scope scope(GetterDeclared<B, I>::value);
    Ref<B> receiver = borrow<B>(self);
    return B::getters[I].get(receiver);
  });
}

template <class B, std::size_t I>
PyMethodDef make_method_def(const std::string& doc) {
  constexpr const Method<B>& m = B::methods[I];
  constexpr bool noargs = SignatureOf<MethodSignature<B, I>>::size == 0;
  // Which body a row has is read at run time: sanitizer builds do not fold a function's address
  // to non-null, so it is not a constant there.
  const bool is_static = m.static_body != nullptr;
  if (is_static == (m.body != nullptr)) {
    corvenna::fatal(fmt::format("{}.{}: a method has exactly one body", B::info.name, m.name));
  }
  PyMethodDef def{};
  def.ml_name = m.name.data();  // table names are literals, so NUL-terminated
  def.ml_doc = doc.c_str();
  def.ml_flags =
      (is_static ? METH_STATIC : 0) | (noargs ? METH_NOARGS : METH_VARARGS | METH_KEYWORDS);
  if constexpr (noargs) {
    def.ml_meth = is_static ? &static_noargs_entry<B, I> : &method_noargs_entry<B, I>;
  } else {
    def.ml_meth = reinterpret_cast<PyCFunction>(
        reinterpret_cast<void (*)()>(is_static ? &static_entry<B, I> : &method_entry<B, I>));
  }
  return def;
}

template <class B, std::size_t... I>
void fill_methods(TypeCell& cell, std::index_sequence<I...>) {
  cell.member_docs.reserve(sizeof...(I) + getter_count<B>());
  (cell.member_docs.push_back(fmt::format("{}{}\n--\n\n{}", B::methods[I].name,
                                          B::methods[I].signature, B::methods[I].doc)),
   ...);
  (cell.methods.push_back(make_method_def<B, I>(cell.member_docs[I])), ...);
  cell.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
}

template <class B, std::size_t... I>
void fill_getters(TypeCell& cell, std::index_sequence<I...>) {
  const std::size_t base = cell.member_docs.size();
  (cell.member_docs.push_back(std::string(B::getters[I].doc)), ...);
  (cell.getters.push_back(PyGetSetDef{
       B::getters[I].name.data(), &getter_entry<B, I>, nullptr,
       B::getters[I].doc.empty() ? nullptr : cell.member_docs[base + I].c_str(), nullptr}),
   ...);
  cell.getters.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
}

template <class B>
PyObject* constructor_entry(PyTypeObject* subtype, PyObject* args, PyObject* kwargs);

template <class B>
void release_entry(PyObject* self);

// Steps 1 to 3 of type creation: slots, name, PyType_FromSpec. Throws with
// RuntimeError("An error occurred while initializing class X") set.
template <class B>
PyTypeObject* create_class_type() {
  static_assert(HasConstructor<B> == !B::info.constructor_signature.empty(),
                "a class with a constructor shows its text signature, and only such a class");
  static_assert(HasConstructor<B> == (B::info.constructor_stop != Stop::undeclared),
                "a class with a constructor declares how it stops, and only such a class");
  TypeCell& cell = type_cell<B>();
  try {
    SlotList slots;
    slots.add(Py_tp_dealloc, &release_entry<B>);
    const std::string& doc = class_docstring<B>();
    if (!doc.empty()) slots.add_data(Py_tp_doc, doc.c_str());
    if (cell.methods.empty()) {
      fill_methods<B>(cell, std::make_index_sequence<method_count<B>()>{});
      fill_getters<B>(cell, std::make_index_sequence<getter_count<B>()>{});
    }
    if (cell.methods.size() > 1) slots.add_data(Py_tp_methods, cell.methods.data());
    if (cell.getters.size() > 1) slots.add_data(Py_tp_getset, cell.getters.data());
    if constexpr (requires(SlotList & s) { B::slots(s); }) B::slots(slots);
    if constexpr (HasConstructor<B>) {
      slots.add(Py_tp_new, &constructor_entry<B>);
    } else {
      slots.add(Py_tp_new, &no_constructor);
    }
    slots.items().push_back(PyType_Slot{0, nullptr});

    cell.type_name =
        fmt::format("{}.{}", B::info.module.empty() ? "builtins" : B::info.module, B::info.name);
    PyType_Spec spec{};
    spec.name = cell.type_name.c_str();
    spec.basicsize = static_cast<int>(sizeof(ClassObject<B>));
    spec.itemsize = 0;
    spec.flags = Py_TPFLAGS_DEFAULT | (B::info.subclassable ? Py_TPFLAGS_BASETYPE : 0);
    spec.slots = slots.items().data();
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) throw_pending();
    return reinterpret_cast<PyTypeObject*>(type);
  } catch (const PyErrorPending&) {
    raise_from_pending(PyExc_RuntimeError,
                       fmt::format("An error occurred while initializing class {}", B::info.name));
  }
}

// Step 4: the class attributes, computed once in table order.
template <class B>
void complete_class_type(PyTypeObject* type) {
  if constexpr (class_attr_count<B>() > 0) {
    std::vector<PyRef> values;
    for (const ClassAttr& attr : B::class_attrs) {
      try {
        values.push_back(attr.compute());
      } catch (const PyErrorPending&) {
        raise_from_pending(
            PyExc_RuntimeError,
            fmt::format("An error occurred while initializing `{}.{}`", B::info.name, attr.name));
      }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const ClassAttr& attr = B::class_attrs[i];
      PyRef name = make_str(attr.name);
      if (PyObject_SetAttr(reinterpret_cast<PyObject*>(type), name.get(), values[i].get()) < 0) {
        raise_from_pending(
            PyExc_RuntimeError,
            fmt::format("An error occurred while initializing `{}.{}`", B::info.name, attr.name));
      }
    }
  }
}

}  // namespace detail

// The class's type object, created and completed on first use. A thread that asks again while it
// is itself completing the type (a class attribute that is an instance of the class) gets the type
// back at once, without its class attributes. Throws with RuntimeError set on failure.
template <class B>
PyTypeObject* class_type_object() {
  detail::TypeCell& cell = detail::type_cell<B>();
  if (cell.completed) [[likely]]
    return cell.type;
  if (cell.type == nullptr) {
    PyTypeObject* created = detail::create_class_type<B>();
    if (cell.type == nullptr) {
      cell.type = created;
    } else {
      Py_DECREF(created);  // a re-entrant fill won
    }
  }
  const unsigned long me = current_thread_id();
  if (std::find(cell.completing.begin(), cell.completing.end(), me) != cell.completing.end()) {
    return cell.type;
  }
  cell.completing.push_back(me);
  try {
    detail::complete_class_type<B>(cell.type);
  } catch (...) {
    std::erase(cell.completing, me);
    throw;
  }
  std::erase(cell.completing, me);
  cell.completed = true;
  return cell.type;
}

namespace detail {

// The type object for creating or borrowing an instance: a failure here is a fatal stop, after the
// interpreter's error has been printed.
template <class B>
PyTypeObject* instance_type() {
  detail::TypeCell& cell = detail::type_cell<B>();
  if (cell.completed) [[likely]]
    return cell.type;
  try {
    return class_type_object<B>();
  } catch (const PyErrorPending&) {
    PyErr_Print();
    corvenna::fatal(fmt::format("failed to create type object for {}", B::info.name));
  }
}

template <class B>
[[noreturn]] void fail_owner_thread(unsigned long owner, unsigned long current) {
  corvenna::fatal(
      fmt::format("assertion `left == right` failed: {} is unsendable, but sent to another "
                  "thread\n  left: {}\n right: {}",
                  B::info.thread_name, current, owner));
}

}  // namespace detail

// Stops the call with PanicException when a thread-bound object is used on another thread.
template <class B>
void check_owner_thread(ClassObject<B>* obj) {
  if constexpr (ClassObject<B>::kThreadBound) {
    const unsigned long me = current_thread_id();
    if (obj->owner.id != me) detail::fail_owner_thread<B>(obj->owner.id, me);
  }
}

// ---------------------------------------------------------------------------------------------
// Borrows
// ---------------------------------------------------------------------------------------------

// A borrow of one instance for the length of a call: a strong reference plus one count in the
// borrow flag (shared) or the flag at -1 (exclusive). Released when the guard goes.
template <class B>
class Ref {
 public:
  using Payload = typename B::Payload;

  Ref(Ref&& other) noexcept
      : obj_(std::exchange(other.obj_, nullptr)), exclusive_(other.exclusive_) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref& operator=(Ref&&) = delete;
  ~Ref() {
    if (obj_ == nullptr) return;
    if (exclusive_) {
      obj_->borrow_flag = 0;
    } else {
      --obj_->borrow_flag;
    }
    Py_DECREF(&obj_->ob_base);
  }

  Payload& value() const noexcept { return obj_->value(); }
  Payload* operator->() const noexcept { return &obj_->value(); }
  PyObject* object() const noexcept { return &obj_->ob_base; }
  bool exclusive() const noexcept { return exclusive_; }

 private:
  template <class C>
  friend Ref<C> borrow(PyObject* o);
  template <class C>
  friend Ref<C> borrow_mut(PyObject* o);
  Ref(ClassObject<B>* obj, bool exclusive) noexcept : obj_(obj), exclusive_(exclusive) {
    Py_INCREF(&obj_->ob_base);
  }

  ClassObject<B>* obj_;
  bool exclusive_;
};

namespace detail {

template <class B>
ClassObject<B>* checked_object(PyObject* o) {
  PyTypeObject* type = instance_type<B>();
  if (Py_TYPE(o) != type && PyType_IsSubtype(Py_TYPE(o), type) == 0)
    raise_conversion_error(o, B::info.name);
  auto* obj = ClassObject<B>::from(o);
  check_owner_thread<B>(obj);
  return obj;
}

}  // namespace detail

// A shared borrow of o as an instance of B: TypeError "'int' object cannot be converted to
// 'Expr'" for another class, RuntimeError "Already mutably borrowed" while it is exclusively
// borrowed, PanicException for a thread-bound object of another thread.
template <class B>
Ref<B> borrow(PyObject* o) {
  ClassObject<B>* obj = detail::checked_object<B>(o);
  if (obj->borrow_flag == -1) raise(PyExc_RuntimeError, "Already mutably borrowed");
  ++obj->borrow_flag;
  return Ref<B>(obj, false);
}

// An exclusive borrow: RuntimeError "Already borrowed" while any borrow is live.
template <class B>
Ref<B> borrow_mut(PyObject* o) {
  ClassObject<B>* obj = detail::checked_object<B>(o);
  if (obj->borrow_flag != 0) raise(PyExc_RuntimeError, "Already borrowed");
  obj->borrow_flag = -1;
  return Ref<B>(obj, true);
}

// The argument forms: the same borrows, their TypeError reported as "argument '<name>': ...".
template <class B>
Ref<B> borrow_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) { return borrow<B>(o); });
}
template <class B>
Ref<B> borrow_mut_arg(const CallArgs& a, std::size_t i) {
  return a.convert(i, [](PyObject* o) { return borrow_mut<B>(o); });
}

// A copy of the payload of o (an Expr value: its pool reference and id); no borrow stays behind.
template <class B>
typename B::Payload extract_value(PyObject* o) {
  Ref<B> r = borrow<B>(o);
  return r.value();
}

// ---------------------------------------------------------------------------------------------
// Creating instances
// ---------------------------------------------------------------------------------------------

namespace detail {

template <class B>
PyRef alloc_object(PyTypeObject* type, typename B::Payload&& value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* o = alloc != nullptr ? alloc(type, 0) : PyType_GenericAlloc(type, 0);
  if (o == nullptr) throw_pending();  // the payload is released by the caller's frame
  auto* obj = ClassObject<B>::from(o);
  ::new (static_cast<void*>(obj->storage)) typename B::Payload(std::move(value));
  obj->borrow_flag = 0;
  if constexpr (ClassObject<B>::kThreadBound) obj->owner.id = current_thread_id();
  return PyRef::steal(o);
}

template <class B>
PyObject* constructor_entry(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return guard_object([&] {
    const stops::Scope scope(
        SlotDeclared<B, kConstructorName, B::info.constructor_stop>::value);
    PyObject* slots[SignatureOf<ConstructorSignature<B>>::size + 1];
    CallArgs a = bind_call<ConstructorSignature<B>>({B::info.name, "__new__"}, args, kwargs, slots);
    return alloc_object<B>(subtype, B::construct(a));
  });
}

template <class B>
void release_entry(PyObject* self) {
  guard_dealloc([&] {
    auto* obj = ClassObject<B>::from(self);
    PyTypeObject* type = Py_TYPE(self);
    bool release_payload = true;
    if constexpr (ClassObject<B>::kThreadBound) {
      if (obj->owner.id != current_thread_id()) {
        // The payload may hold thread-affine state: it is left allocated for good.
        release_payload = false;
        PyErr_SetString(PyExc_RuntimeError,
                        fmt::format("{} is unsendable, but is being dropped on another thread",
                                    B::info.thread_name)
                            .c_str());
        PyErr_WriteUnraisable(nullptr);
      }
    }
    if (release_payload) std::destroy_at(&obj->value());
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    if (free_fn != nullptr) {
      free_fn(self);
    } else {
      PyObject_Free(self);
    }
    Py_DECREF(type);
  });
}

}  // namespace detail

// A new instance holding `value`: the interpreter's error (thrown) when it cannot be allocated,
// with the payload released.
template <class B>
PyRef new_object(typename B::Payload value) {
  return detail::alloc_object<B>(detail::instance_type<B>(), std::move(value));
}

// The conversion of a binding's return value: never an error result; a failure to create the
// object is a fatal stop that reaches Python as PanicException.
template <class B>
PyRef into_py(typename B::Payload value) {
  try {
    return new_object<B>(std::move(value));
  } catch (const PyErrorPending&) {
    corvenna::fatal(
        fmt::format("failed to create a {} object: {}", B::info.name, take_pending_error_text()));
  }
}

// ---------------------------------------------------------------------------------------------
// Special-slot adapters
// ---------------------------------------------------------------------------------------------

// Each adapter takes the slot's declaration S (glue::Stop) and sets it for the call.

// __repr__, __str__, unary operators, __int__: fn(receiver).
template <class B, PyRef (*Fn)(Ref<B>&), Stop S>
PyObject* unary_slot(PyObject* self) {
  return guard_object([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kUnarySlot, S>::value);
    Ref<B> r = borrow<B>(self);
    return Fn(r);
  });
}

// Binary number operators: the interpreter calls them with the instance on either side, so the
// body receives both operands and borrows the one it needs (and answers NotImplemented otherwise).
template <class B, PyRef (*Fn)(PyObject*, PyObject*), Stop S>
PyObject* binary_slot(PyObject* a, PyObject* b) {
  return guard_object([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kBinarySlot, S>::value);
    return Fn(a, b);
  });
}

// ** with its optional modulus.
template <class B, PyRef (*Fn)(PyObject*, PyObject*, PyObject*), Stop S>
PyObject* ternary_slot(PyObject* a, PyObject* b, PyObject* c) {
  return guard_object([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kPowerSlot, S>::value);
    return Fn(a, b, c);
  });
}

template <class B, PyRef (*Fn)(Ref<B>&, PyObject*, int), Stop S>
PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
  return guard_object([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kCompareSlot, S>::value);
    Ref<B> r = borrow<B>(self);
    return Fn(r, other, op);
  });
}

template <class B, Py_hash_t (*Fn)(Ref<B>&), Stop S>
Py_hash_t hash_slot(PyObject* self) {
  return guard_number<Py_hash_t>([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kHashSlot, S>::value);
    Ref<B> r = borrow<B>(self);
    const Py_hash_t h = Fn(r);
    return h == -1 ? -2 : h;
  });
}

template <class B, Py_ssize_t (*Fn)(Ref<B>&), Stop S>
Py_ssize_t len_slot(PyObject* self) {
  return guard_number<Py_ssize_t>([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kLenSlot, S>::value);
    Ref<B> r = borrow<B>(self);
    return Fn(r);
  });
}

template <class B, bool (*Fn)(Ref<B>&), Stop S>
int bool_slot(PyObject* self) {
  return guard_number<int>([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kBoolSlot, S>::value);
    Ref<B> r = borrow<B>(self);
    return Fn(r) ? 1 : 0;
  });
}

// __call__: the body reads args and kwargs itself (bind_call with its own signature).
template <class B, PyRef (*Fn)(Ref<B>&, PyObject*, PyObject*), Stop S>
PyObject* call_slot(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_object([&] {
    const stops::Scope scope(detail::SlotDeclared<B, detail::kCallSlot, S>::value);
    Ref<B> r = borrow<B>(self);
    return Fn(r, args, kwargs);
  });
}

}  // namespace corvenna::bindings::glue
