// corvenna/bindings: the class PrimitiveRegistry, a read-only view of the built-in primitives.
#include <fmt/format.h>

#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"

namespace corvenna::bindings {

using glue::check;
using primitive::Capabilities;

namespace {

// The capability keys of the dicts, in bit order.
constexpr std::pair<std::uint32_t, const char*> kCapabilityKeys[] = {
    {Capabilities::SIMPLIFY, "simplify"},         {Capabilities::DIFF_FORWARD, "diff_forward"},
    {Capabilities::DIFF_REVERSE, "diff_reverse"}, {Capabilities::NUMERIC_F64, "numeric_f64"},
    {Capabilities::NUMERIC_BALL, "numeric_ball"}, {Capabilities::LOWER_LLVM, "lower_llvm"},
    {Capabilities::LEAN_THEOREM, "lean_theorem"},
};

// Writes one True or False per entry of kCapabilityKeys, so a capability that is lacking appears
// as False and not as a missing key. Both capabilities and coverage_report fill their dicts here,
// which keeps their keys alike.
void put_capabilities(PyObject* dict, Capabilities caps) {
  for (const auto& [bit, key] : kCapabilityKeys) {
    // PyDict_SetItemString takes its own reference to the value, so the temporary bool may be
    // released at the end of the statement.
    glue::check_status(PyDict_SetItemString(dict, key, py_bool(caps.contains(bit)).get()));
  }
}

PyRef registry_repr(Ref<PrimitiveRegistryBinding>& self) {
  return glue::make_str(fmt::format("PrimitiveRegistry({} primitives)", self->len()));
}

}  // namespace

PrimitiveRegistryBinding::Payload PrimitiveRegistryBinding::construct(CallArgs&) {
  return primitive::PrimitiveRegistry::with_builtins();
}

// Calls with_builtins afresh on each call, as the constructor does; no shared instance is kept
// here.
PyRef PrimitiveRegistryBinding::default_registry(CallArgs&) {
  return glue::into_py<PrimitiveRegistryBinding>(primitive::PrimitiveRegistry::with_builtins());
}

PyRef PrimitiveRegistryBinding::capabilities(Self& self, CallArgs& a) {
  const std::string name = str_arg(a, 0);
  PyRef dict = check(PyDict_New());
  // The name is passed on without a check that it is registered; is_registered is the separate
  // query for that.
  put_capabilities(dict.get(), self->capabilities(name));
  return dict;
}

PyRef PrimitiveRegistryBinding::is_registered(Self& self, CallArgs& a) {
  return py_bool(self->is_registered(str_arg(a, 0)));
}

PyRef PrimitiveRegistryBinding::coverage_report_markdown(Self& self, CallArgs&) {
  return glue::make_str(self->coverage_report_markdown());
}

PyRef PrimitiveRegistryBinding::coverage_report(Self& self, CallArgs&) {
  // Each row becomes its own dict: "name" goes in first, then the seven capability keys in table
  // order.
  return glue::list_of(self->coverage_report(), [](const primitive::CoverageRow& row) {
    PyRef dict = check(PyDict_New());
    glue::check_status(PyDict_SetItemString(dict.get(), "name", glue::make_str(row.name).get()));
    put_capabilities(dict.get(), row.capabilities);
    return dict;
  });
}

void PrimitiveRegistryBinding::slots(glue::SlotList& s) {
  // registry_repr is reached only through this slot, which is why it takes a Ref and no CallArgs.
  s.add(Py_tp_repr, &glue::unary_slot<PrimitiveRegistryBinding, &registry_repr, Stop::checks>);
}

}  // namespace corvenna::bindings
