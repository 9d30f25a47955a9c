// corvenna/primitive: PrimitiveRegistry, the primitives by name with their probed capabilities,
// and GLOBAL_REGISTRY, the process-wide default one.
//
// Registration finds what a primitive supports by calling each of its optional operations on
// fixed probe inputs (numbers, exact balls, and symbols of a private pool) and records the
// answers as Capabilities; the forwarders consult the operations themselves, never that record.
// The default registry holds the 29 built-ins (builtins.hpp).
//
//   const PrimitiveRegistry& r = *GLOBAL_REGISTRY;            // built once, then only read
//   r.numeric_f64("sin", std::array{1.0});                    // 0.8414709848078965
//   r.capabilities("abs").list_text();                        // "[numeric_f64, numeric_ball]"
//   std::string table = r.coverage_report_markdown();         // 31 lines, no final line feed
//
// Thread safety: a registry is filled by one caller and then only read, without locks.
// GLOBAL_REGISTRY is built under a one-time guard on first use.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/primitive/primitive.hpp"

namespace corvenna::primitive {

// One row of the coverage report: a copy of the name and its capabilities.
struct CoverageRow {
  std::string name;
  Capabilities capabilities;

  friend bool operator==(const CoverageRow&, const CoverageRow&) = default;
};

class PrimitiveRegistry {
 public:
  // An entry as `iter` lists it.
  struct EntryRef {
    std::string_view name;
    const Primitive& primitive;
    Capabilities capabilities;
  };

  // `PrimitiveRegistry::new`: an empty registry.
  [[nodiscard]] static PrimitiveRegistry new_empty();
  // The 29 built-ins, registered one by one in their fixed order (each probed). Also what a
  // default-constructed registry holds.
  [[nodiscard]] static PrimitiveRegistry with_builtins();
  PrimitiveRegistry();

  PrimitiveRegistry(PrimitiveRegistry&&) noexcept = default;
  PrimitiveRegistry& operator=(PrimitiveRegistry&&) noexcept = default;
  PrimitiveRegistry(const PrimitiveRegistry&) = delete;
  PrimitiveRegistry& operator=(const PrimitiveRegistry&) = delete;

  // Probes the primitive's capabilities and stores it under its name, replacing (and dropping)
  // an entry of the same name. Cannot fail.
  void register_primitive(std::unique_ptr<Primitive> primitive);

  // ---- lookups (an unknown name gives nothing, false, the empty set) ----

  [[nodiscard]] const Primitive* get(std::string_view name) const;
  [[nodiscard]] bool is_registered(std::string_view name) const;
  [[nodiscard]] Capabilities capabilities(std::string_view name) const;
  [[nodiscard]] std::size_t len() const noexcept { return entries_.size(); }

  // The primitive's own operation, whatever its capabilities say; nothing for an unknown name.
  [[nodiscard]] std::optional<double> numeric_f64(std::string_view name,
                                                  std::span<const double> args) const;
  [[nodiscard]] std::optional<ExprId> diff_forward(std::string_view name,
                                                   std::span<const ExprId> args,
                                                   ArgDerivative d_arg, ExprPool& pool) const;
  [[nodiscard]] std::optional<IdVec> diff_reverse(std::string_view name,
                                                  std::span<const ExprId> args, ExprId seed,
                                                  ExprPool& pool) const;
  [[nodiscard]] std::optional<ArbBall> numeric_ball(std::string_view name,
                                                    std::span<const ArbBall> args) const;

  // ---- listings ----

  // The entries in the map's own (meaningless) order.
  [[nodiscard]] std::vector<EntryRef> iter() const;
  // One row per entry, sorted by the bytes of the name (upper case first, a prefix first).
  [[nodiscard]] std::vector<CoverageRow> coverage_report() const;
  // The coverage table of coverage_report() as Markdown (the format is given at the definition).
  [[nodiscard]] std::string coverage_report_markdown() const;

 private:
  struct EmptyTag {};
  explicit PrimitiveRegistry(EmptyTag) {}

  struct Entry {
    std::unique_ptr<Primitive> primitive;
    Capabilities capabilities;
  };
  absl::flat_hash_map<std::string, Entry> entries_;
};

// The registration probe: the capabilities that `p` shows on the fixed probe inputs.
[[nodiscard]] Capabilities probe_capabilities(const Primitive& p);

// ---- the process-wide default registry
// -----------------------------------------------------------

// GLOBAL_REGISTRY->numeric_f64(...): the default registry, built once per process on first use
// under a one-time guard and read-only afterwards.
struct GlobalRegistry {
  [[nodiscard]] const PrimitiveRegistry& get() const;
  const PrimitiveRegistry* operator->() const { return &get(); }
  const PrimitiveRegistry& operator*() const { return get(); }
};
inline constexpr GlobalRegistry GLOBAL_REGISTRY{};

}  // namespace corvenna::primitive
