// corvenna/integrate: the kernel names the driver's source files use unqualified.
#pragma once

#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::ExprPool;
using kernel::NodeKind;
using kernel::RewriteStep;

}  // namespace corvenna::integrate
