#include "core/integrate/algebraic/trager_log.hpp"

#include <gtest/gtest.h>

namespace corvenna::integrate::algebraic {
namespace {}  // namespace
}  // namespace corvenna::integrate::algebraic
